// What floods of peers add to the log: connects that close at once, requests to disconnect,
// refused logins and a logged-in peer's failing lines, from many loopback addresses. Whatever
// comes, the log takes no more than the peers' budget of bytes, says how many lines it left
// out, and keeps the lines written before the flood.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "platform/log.h"
#include "remote/server_board.h"
#include "tests/remote/protocol_peer.h"
#include "tests/support/free_port.h"
#include "tests/support/headless.h"
#include "tests/support/test_support.h"

using namespace dvrProtocol;
using dvrtest::ProtocolPeer;
using Clock = std::chrono::steady_clock;

namespace {

// The test's budget for the lines peers cause: small, so that a short flood exceeds it.
constexpr uint64_t kBudgetPerSecond = 256;
constexpr uint64_t kBudgetBurst = 4096;
// One line saying how many were left out, at most once a second.
constexpr uint64_t kReportBytes = 120;
constexpr uint64_t kLogBound = 32 * 1024;
const char* const kBefore = "Program started.";

std::string Source(int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }

// A headless recorder with a camera cam1, a user alice who may log in from outside, a server
// board and its log in the test's folder.
class ServerLog : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder_ = std::make_unique<dvrtest::HeadlessRecorder>(dir_.path());
    for (const char* line : {"addcard null nb", "addcamera nb 0 cam1 10", "adduser alice",
                             "set user alice pass string secret1", "set user alice c_remote int 1",
                             "addcard server srv", "set board srv maxconns int 32"})
      ExecuteCommand(line);
    board_ = std::dynamic_pointer_cast<dvrServerBoard>(g_registry->FindBoard("srv"));
    ASSERT_TRUE(board_);
    board_->LoginGuard().SetLimits({5, 60000, 60000, 0});
    board_->PeerLog().SetBudget(kBudgetPerSecond, kBudgetBurst);
    port_ = dvrtest::FreeLoopbackPort();
    ExecuteCommand("set board srv port int " + std::to_string(port_));
    ASSERT_EQ(board_->GetListeningPort(), port_);
    ASSERT_TRUE(dvr::LogOpen(dir_ / "vantor.log"));
    dvr::LogSetMaxBytes(kLogBound);
  }
  void TearDown() override {
    dvr::LogClose();
    dvr::LogSetMaxBytes(dvr::kLogMaxBytes);
    board_.reset();
    recorder_.reset();
  }

  bool Pump(const std::function<bool()>& done, int ms = 20000) { return dvrtest::PumpUntil(done, ms); }
  template <typename F>
  auto WhilePumping(F f) {
    auto result = std::async(std::launch::async, f);
    Pump([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000);
    return result.get();
  }
  // The log's lines from the last one written before a flood on, both files; empty when it is
  // gone.
  std::vector<std::string> LinesSinceBefore() {
    std::vector<std::string> lines;
    for (const char* name : {"vantor.log.1", "vantor.log"}) {
      if (!std::filesystem::exists(dir_ / name)) continue;
      std::istringstream in(dvrtest::ReadFile(dir_ / name));
      for (std::string line; std::getline(in, line);) {
        if (line.find(kBefore) != std::string::npos) lines.clear();
        if (!lines.empty() || line.find(kBefore) != std::string::npos) lines.push_back(line);
      }
    }
    return lines;
  }

  dvrtest::TempDir dir_;
  std::unique_ptr<dvrtest::HeadlessRecorder> recorder_;
  std::shared_ptr<dvrServerBoard> board_;
  uint16_t port_ = 0;
};

// Connects from the address, sends what is given (if anything) and closes.
bool ConnectAndClose(uint16_t port, const std::string& source, const std::vector<uint8_t>& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const bool ok = fd >= 0 && ProtocolPeer::BindTo(fd, source.c_str()) &&
                  ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                  (bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                        static_cast<ssize_t>(bytes.size()));
  if (fd >= 0) ::close(fd);
  return ok;
}

std::vector<uint8_t> Bytes(const HeaderBytes& b) { return {b.begin(), b.end()}; }

TEST_F(ServerLog, AFloodAddsNoMoreThanThePeersBudgetAndSaysWhatItLeftOut) {
  // A line break or tab would end the line or the value before the setting sees it.
  const std::string controls = [] {
    std::string s;
    for (char c = 1; c < 32; ++c)
      if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
    return s + "\x7f";
  }();
  struct Case {
    const char* name;
    int events;
    // Sends event i; false when it could not.
    std::function<bool(int, ProtocolPeer*)> send;
    bool loggedIn;  // the events come from one peer logged in from 127.0.0.1
  };
  const Case cases[] = {
      {"connects that close without a byte, 1,000 from 250 addresses", 1000,
       [&](int i, ProtocolPeer*) { return ConnectAndClose(port_, Source(i % 250), {}); }, false},
      {"connects that ask to disconnect, 1,000 from 250 addresses", 1000,
       [&](int i, ProtocolPeer*) {
         return ConnectAndClose(port_, Source(i % 250), Bytes(Encode(RequestHeader{kDisconnect, 0})));
       },
       false},
      {"connects that send a login's header and close, 1,000 from 250 addresses", 1000,
       [&](int i, ProtocolPeer*) {
         return ConnectAndClose(port_, Source(i % 250), Bytes(Encode(RequestHeader{kLogin, kLoginArg})));
       },
       false},
      {"refused logins with a name of control characters, 500 from 250 addresses", 500,
       [&](int i, ProtocolPeer*) {
         ProtocolPeer p(port_, 10000, Source(i % 250).c_str());
         std::string refusal;
         return p.Connected() && !p.Login(controls, "wrong", 25, 60, &refusal) && !refusal.empty();
       },
       false},
      {"a logged-in peer's dome lines without their parameters", 2000,
       [&](int, ProtocolPeer* p) { return p->Command("dome x"); }, true},
      {"a logged-in peer's values with control characters", 2000,
       [&](int, ProtocolPeer* p) { return p->Command("set camera cam1 name string a" + controls + "b"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvr::LogWrite(kBefore);
    std::unique_ptr<ProtocolPeer> peer;
    if (c.loggedIn) {
      peer = std::make_unique<ProtocolPeer>(port_, 30000);
      ASSERT_TRUE(WhilePumping([&] { return peer->Connected() && peer->Login("alice", "secret1"); }));
    }
    const size_t before = LinesSinceBefore().size();
    const auto t0 = Clock::now();
    const int sent = WhilePumping([&] {
      int n = 0;
      while (n < c.events && c.send(n, peer.get())) ++n;
      // The last line of the peer is answered once every line before it was read.
      if (peer && peer->Days() < 0) return -1;
      return n;
    });
    ASSERT_EQ(sent, c.events);
    ASSERT_TRUE(Pump([&] { return board_->GetConnectionCount() == (peer ? 1 : 0); }));
    // The count of those left out is said within a second or so of the last.
    EXPECT_TRUE(Pump([&] {
      for (const std::string& l : LinesSinceBefore())
        if (l.find("left out") != std::string::npos) return true;
      return false;
    })) << "no count of the lines left out";
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::vector<std::string> lines = LinesSinceBefore();
    EXPECT_FALSE(lines.empty()) << "the lines before the flood are gone";
    uint64_t added = 0;
    for (size_t i = before; i < lines.size(); ++i) {
      added += lines[i].size() + 1;
      for (unsigned char ch : lines[i]) ASSERT_GE(ch, 0x20) << lines[i];
    }
    const uint64_t bound =
        kBudgetBurst + static_cast<uint64_t>((kBudgetPerSecond + kReportBytes) * (seconds + 2));
    std::printf("%s: %d events in %.1f s added %llu bytes in %zu lines (bound %llu)\n", c.name, sent, seconds,
                static_cast<unsigned long long>(added), lines.size() - std::min(before, lines.size()),
                static_cast<unsigned long long>(bound));
    EXPECT_LE(added, bound);
    // The budget is the peers': the recorder's own lines and a user's login are logged whatever
    // it holds.
    ExecuteCommand("DOME");
    ProtocolPeer user(port_, 30000, "127.0.200.1");
    ASSERT_TRUE(WhilePumping([&] { return user.Connected() && user.Login("alice", "secret1"); }));
    user.Disconnect();
    const auto has = [&](const std::string& text) {
      const std::vector<std::string> now = LinesSinceBefore();
      return std::any_of(now.begin(), now.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("DOME: not enough parameters."));
    EXPECT_TRUE(has("User \"alice\" logged in from 127.0.200.1."));
    if (peer) peer->Disconnect();
    ASSERT_TRUE(Pump([&] { return board_->GetConnectionCount() == 0; }));
    // The next flood starts with a full budget.
    board_->PeerLog().SetBudget(kBudgetPerSecond, kBudgetBurst);
  }
}

}  // namespace
