// The local snapshot camera of the HTTP camera tests: http_camera_server.py on 127.0.0.1, a port
// the system chooses, started and ended by the test, serving pictures that ffmpeg made.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_fetch.h"
#include "tests/support/test_support.h"

#ifndef DVR_PYTHON
#define DVR_PYTHON "/usr/bin/python3"
#endif

extern char** environ;

namespace dvrhttptest {

// The pictures the server offers: colour, size and file.
struct Picture {
  const char* file;
  const char* colour;
  int width;
  int height;
};
inline const Picture kPictures[] = {
    {"small.jpg", "red", 320, 240},
    {"large.jpg", "blue", 640, 480},
    {"huge.jpg", "green", 4112, 16},
    {"giant.jpg", "yellow", 4096, 4096},
};

class CameraServer {
 public:
  CameraServer() {
    // Requests to the test server never go through a proxy the environment may name.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    for (const Picture& p : kPictures) {
      const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
      const int rc = dvrtest::RunProgram(dir_.path(),
                                         {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          std::string("color=c=") + p.colour + ":s=" + size, "-frames:v", "1",
                                          "-q:v", "2", p.file});
      if (rc != 0) return;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = std::string(DVR_SOURCE_DIR) + "/tests/capture/http_camera_server.py";
    std::vector<std::string> args = {DVR_PYTHON, script, dir_.path()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, DVR_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toServer_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    // The first line is the port; a server that does not start within half a minute failed.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }

  ~CameraServer() {
    if (toServer_ >= 0) close(toServer_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  int port() const { return port_; }
  bool ok() const { return port_ > 0; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& folder() const { return dir_.path(); }

  // A control request's answer ("" when it failed).
  std::string Control(const std::string& what) const {
    dvr::HttpFetchResult r = dvr::HttpGet(Url("/control/" + what), dvr::HttpFetchLimits{});
    if (r.status != dvr::HttpFetchStatus::kOk) return "";
    return std::string(r.body.begin(), r.body.end());
  }
  // The request lines served so far, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    const std::string text = Control("log");
    size_t p = 0;
    while (p < text.size()) {
      size_t q = text.find('\n', p);
      if (q == std::string::npos) q = text.size();
      if (q > p) out.push_back(text.substr(p, q - p));
      p = q + 1;
    }
    return out;
  }
  int SlowRequestsBegun() const { return std::atoi(Control("slow").c_str()); }
  bool Show(const std::string& file) const { return Control("show?file=" + file) == "ok"; }

 private:
  dvrtest::TempDir dir_;
  pid_t pid_ = -1;
  int toServer_ = -1;
  int port_ = 0;
};

// One camera server per test suite, started before its first test and stopped after its last.
class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new CameraServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << "the test camera server did not start"; }

  static inline CameraServer* server_ = nullptr;
};

// A port on 127.0.0.1 where nothing listens (bound, then let go).
inline int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace dvrhttptest
