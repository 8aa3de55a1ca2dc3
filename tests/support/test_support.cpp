/*
 * Implements the shared test fixtures: a self-removing temporary directory, whole-file I/O, shell
 * and child-process runners with a timeout, a log listener and a translation switch. Only
 * LogCapture holds state, a mutex-guarded line list shared with the listener.
 */
#include "tests/support/test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <wx/intl.h>
#include <wx/translation.h>

#include "core/system.h"
#include "platform/log.h"

namespace dvrtest {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/dvrtest.XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place in base's buffer, and path_ is set only after it
  // succeeds.
  if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

TempDir::~TempDir() {
  // The error_code overload keeps removal failures from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  // command -v is a shell builtin, so the check runs through system(); a zero status means found.
  return std::system(cmd.c_str()) == 0;
}

std::string CaptureOutput(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

int RunProgram(const std::string& dir, const std::vector<std::string>& argv, const std::string& input,
               const std::vector<std::string>& env, int timeoutSeconds) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  // In the child, the pipe's read end becomes standard input, both original ends are closed, and
  // 127 is returned if chdir or execv fails.
  if (pid == 0) {
    dup2(pipefd[0], 0);
    close(pipefd[0]);
    close(pipefd[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path to the program.
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipefd[0]);
  if (!input.empty()) {
    ssize_t ignored = write(pipefd[1], input.data(), input.size());
    (void)ignored;
  }
  close(pipefd[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  // Polls every 10 ms; past the deadline the child is killed and reaped, and -2 reports the
  // timeout.
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 yields 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  std::shared_ptr<State> s = state_;
  id_ = dvr::AddLogListener([s](const std::string& line) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->lines.push_back(line);
  });
}

LogCapture::~LogCapture() { dvr::RemoveLogListener(id_); }

// Returns a copy taken under the lock, so Text and Contains iterate without holding it.
std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

std::string LogCapture::Text() const {
  std::string all;
  for (const auto& l : Lines()) all += l + "\n";
  return all;
}

bool LogCapture::Contains(const std::string& text) const {
  for (const auto& l : Lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

bool UseLanguage(const std::string& language) {
  if (language.empty()) {
    // An empty language installs no translations object at all, so strings pass through
    // untranslated.
    ReplaceTranslations([] { wxTranslations::Set(nullptr); });
    return true;
  }
  wxLocale::AddCatalogLookupPathPrefix(DVR_BUILD_DIR "/data/languages");
  bool loaded = false;
  ReplaceTranslations([&] {
    // The new object is handed to wxTranslations::Set, which takes ownership; the result is
    // whether the catalogue loaded.
    auto* t = new wxTranslations;
    wxTranslations::Set(t);
    t->SetLanguage(language);
    loaded = t->AddCatalog("vantor");
  });
  return loaded;
}

}  // namespace dvrtest
