#include "remote/server_board.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/system/wiring.h"
#include "capture/camera.h"
#include "capture/lists.h"
#include "capture/registry.h"
#include "core/global_settings.h"
#include "core/interpreter.h"
#include "core/serial_ports.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/clock.h"
#include "remote/client_board.h"
#include "remote/live_encoder.h"
#include "capture/image_buffers.h"
#include "tests/remote/login_flood.h"
#include "tests/remote/protocol_peer.h"
#include "tests/remote/sized_camera.h"
#include "tests/support/test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/pty.h"

using namespace dvrProtocol;
using dvrtest::ProtocolPeer;
using Clock = std::chrono::steady_clock;

namespace {

// A headless recorder with test boards (cameras cam1 at 352 x 288 and cam10 at 704 x 576,
// capturing), users alice (with "c_remote") and bob (without), and a server board "srv" on
// 127.0.0.1. The test thread stands in for the GUI thread: Pump runs "refresh".
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ResetQuitRequest();
    InstallSubsystems();
    dvrtest::RegisterSizedCameras();
    SystemStart();
    ASSERT_TRUE(g_registry->Boards().CreateBoard(dvrtest::kSizedFamily, "sb"));
    for (const char* line :
         {"addcard null nb", "addcamera nb 0 cam1 10", "addcamera sb 0 cam10 10", "set camera cam10 resolution int 1",
          "adduser alice", "set user alice pass string secret1", "set user alice c_remote int 1", "adduser bob",
          "set user bob pass string secret2", "addcard server srv", "set board srv maxconns int 32", "start"})
      ExecuteCommand(line);
    board_ = std::dynamic_pointer_cast<dvrServerBoard>(g_registry->FindBoard("srv"));
    ASSERT_TRUE(board_);
    board_->LoginGuard().SetLimits({5, 60000, 60000, 0});
    port_ = dvrtest::FreeLoopbackPort();
    ExecuteCommand("set board srv port int " + std::to_string(port_));
    ASSERT_EQ(board_->GetListeningPort(), port_);
  }
  void TearDown() override {
    board_.reset();
    SystemShutdown();
    dvrtest::UnregisterSizedCameras();
    ResetQuitRequest();
    std::filesystem::current_path(old_);
    unsetenv("DVR_SERVER_ADDRESS");
  }

  // Runs the main tick until done() holds (or ms passed); the result of done().
  bool Pump(const std::function<bool()>& done, int ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > end) return false;
      ExecuteCommand("refresh");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void PumpFor(int ms) {
    Pump([] { return false; }, ms);
  }
  // Waits for done() without a tick.
  static bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // A connected peer, once the board has accepted it.
  std::unique_ptr<ProtocolPeer> Peer(uint16_t port = 0, const char* source = nullptr) {
    const uint64_t before = board_->GetAcceptedCount();
    auto p = std::make_unique<ProtocolPeer>(port ? port : port_, 30000, source);
    EXPECT_TRUE(p->Connected());
    EXPECT_TRUE(Pump([&] { return board_->GetAcceptedCount() > before; }));
    return p;
  }
  std::unique_ptr<ProtocolPeer> LoggedIn(uint32_t keyFrameRate = 25, uint32_t quality = 60) {
    auto p = Peer();
    EXPECT_TRUE(p->Login("alice", "secret1", keyFrameRate, quality));
    return p;
  }
  std::shared_ptr<dvrCamera> Cam(const char* id) { return g_registry->Cameras().FindExact(id); }
  // A request runs on the connection's thread while the test thread keeps the tick going.
  template <typename F>
  auto WhilePumping(F f) {
    auto result = std::async(std::launch::async, f);
    Pump([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    return result.get();
  }

  dvrtest::TempDir dir_;
  std::filesystem::path old_;
  std::shared_ptr<dvrServerBoard> board_;
  uint16_t port_ = 0;
};

TEST_F(Server, LoginAnswersAndRefusals) {
  struct Case {
    const char* user;
    const char* password;
    uint32_t arg;
    bool ok;
    const char* text;  // of the refusal
  } cases[] = {
      {"alice", "secret1", 72, true, ""},
      {"ALICE", "secret1", 72, true, ""},  // user names ignore case throughout the recorder
      {"nobody", "secret1", 72, false, "Check the username and password!"},
      {"alice", "secret2", 72, false, "Username and password mismatch!"},
      {"bob", "secret2", 72, false, "User has no rights for remote control!"},
      {"", "", 72, false, "Check the username and password!"},
      {"alice", "secret1", 64, false, "Versions don't match!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password + "/" + std::to_string(c.arg));
    dvrtest::LogCapture log;
    auto p = Peer();
    std::string refusal;
    if (c.arg != 72) {
      StatusReply s;
      ASSERT_TRUE(p->Header(kLogin, c.arg) && p->Status(s));
      EXPECT_EQ(s.ok, 0u);
      refusal = FieldText(s.text);
    } else {
      EXPECT_EQ(p->Login(c.user, c.password, 25, 60, &refusal), c.ok);
    }
    EXPECT_EQ(refusal, c.text);
    if (c.ok) {
      EXPECT_EQ(p->Days(), 0);  // served
    } else {
      EXPECT_TRUE(p->Closed());
    }
    if (!c.ok && c.arg == 72) {
      EXPECT_TRUE(log.Contains("127.0.0.1"));
      for (const auto& line : log.Lines()) EXPECT_EQ(line.find(c.password[0] ? c.password : "\x01"), std::string::npos);
    }
  }
  // While no user exists nobody logs in from outside.
  ExecuteCommand("delusers");
  auto p = Peer();
  std::string refusal;
  EXPECT_FALSE(p->Login("alice", "secret1", 25, 60, &refusal));
  EXPECT_EQ(refusal, "Check the username and password!");
  EXPECT_TRUE(p->Closed());
}

TEST_F(Server, RepeatedRefusalsBlockTheAddressForAWhile) {
  board_->LoginGuard().SetLimits({3, 60000, 600, 200});
  for (int i = 0; i < 3; ++i) {
    auto p = Peer();
    const auto t0 = Clock::now();
    EXPECT_FALSE(p->Login("alice", "wrong"));
    // Refusals are answered late (a lower bound, never a speed measure).
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(190));
  }
  dvrtest::LogCapture log;
  {
    auto p = Peer();
    std::string refusal;
    EXPECT_FALSE(p->Login("alice", "secret1", 25, 60, &refusal));
    EXPECT_EQ(refusal, "Check the username and password!");
    EXPECT_TRUE(log.Contains("too many failed logins"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto p = Peer();
  EXPECT_TRUE(p->Login("alice", "secret1"));
}

TEST_F(Server, SimultaneousLoginsFromOneAddressGetNoMoreChecksThanTheLimit) {
  // Thirty logins wait at one instant (all may wait here); the limit is five failures a window.
  constexpr int kPeers = 30;
  board_->LoginGuard().SetLimits({5, 60000, 60000, 0, kPeers});
  std::vector<std::unique_ptr<ProtocolPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(Peer());
    ASSERT_TRUE(peers.back()->Request(kLogin, kLoginArg));
  }
  LoginRequest l;
  SetField(l.username, "alice");
  SetField(l.password, "wrong");
  const LoginBytes wrong = Encode(l);
  std::latch go(kPeers);
  std::vector<std::string> texts(kPeers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPeers; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      StatusReply s;
      if (peers[i]->Send(wrong.data(), wrong.size()) && peers[i]->Status(s) && s.ok == 0) texts[i] = FieldText(s.text);
    });
  }
  for (auto& t : threads) t.join();
  // Only a login whose password was checked is told of a mismatch; the rest were refused unchecked.
  int checked = 0;
  for (const std::string& t : texts) {
    EXPECT_TRUE(t == kTextMismatch || t == kTextNoUser) << t;
    checked += t == kTextMismatch;
  }
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 5);
  // And the right password is refused while the address is blocked.
  auto p = Peer();
  std::string refusal;
  EXPECT_FALSE(p->Login("alice", "secret1", 25, 60, &refusal));
  EXPECT_EQ(refusal, kTextNoUser);
}

TEST_F(Server, OnlyAFewConnectionsPerAddressWaitForTheirLogin) {
  std::vector<std::unique_ptr<ProtocolPeer>> waiting;
  for (int i = 0; i < 4; ++i) {
    const uint64_t before = board_->GetAcceptedCount();
    waiting.push_back(std::make_unique<ProtocolPeer>(port_, 30000, "127.0.0.2"));
    ASSERT_TRUE(waiting.back()->Connected());
    ASSERT_TRUE(Pump([&] { return board_->GetAcceptedCount() > before; }));
  }
  {
    dvrtest::LogCapture log;
    ProtocolPeer fifth(port_, 30000, "127.0.0.2");
    ASSERT_TRUE(fifth.Connected());
    EXPECT_TRUE(WhilePumping([&] { return fifth.Closed(); }));
    EXPECT_TRUE(log.Contains("127.0.0.2"));
  }
  // Another address is not held up by them; a login frees its place for the next.
  ProtocolPeer other(port_, 30000, "127.0.0.3");
  EXPECT_TRUE(WhilePumping([&] { return other.Login("alice", "secret1"); }));
  EXPECT_TRUE(WhilePumping([&] { return waiting[0]->Login("alice", "secret1"); }));
  ProtocolPeer next(port_, 30000, "127.0.0.2");
  EXPECT_TRUE(WhilePumping([&] { return next.Login("alice", "secret1"); }));
  for (size_t i = 1; i < waiting.size(); ++i) EXPECT_EQ(waiting[i]->Days(), -1);  // never logged in
}

using dvrtest::FloodKind;
using dvrtest::LoginFlood;
using dvrtest::LoopbackSources;

TEST_F(Server, AnIdleFloodFromOneAddressLeavesLoginsFromAnotherAnswered) {
  // The idle connections could otherwise keep their places for the whole test.
  board_->SetTimeouts({60000, 10000, 200});
  LoginFlood flood(port_, FloodKind::kIdle, {"127.0.0.2"}, 100);
  ASSERT_TRUE(Pump([&] { return flood.Connects() >= 100; }, 20000));
  PumpFor(300);
  EXPECT_LE(board_->GetWaitingCount("127.0.0.2"), 4);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ProtocolPeer p(port_, 10000, "127.0.0.3");
    ASSERT_TRUE(p.Connected());
    EXPECT_TRUE(WhilePumping([&] { return p.Login("alice", "secret1") && p.Days() == 0; }));
  }
}

TEST_F(Server, TheLoginBlockGetsOnlyWhatIsLeftOfTheLoginTime) {
  board_->SetTimeouts({4000, 10000, 200});
  const auto t0 = Clock::now();
  auto p = Peer();
  // The header comes late, the login block never.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ASSERT_TRUE(p->Request(kLogin, kLoginArg));
  EXPECT_TRUE(p->Closed());
  // Closed at the login time from the accept, not a whole block time-out after the header.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(6000));
}

TEST_F(Server, ASilentPeerIsClosedWhenItsLoginTimeRunsOut) {
  board_->SetTimeouts({300, 10000, 200});
  auto idle = Peer();
  auto halfLogin = Peer();
  ASSERT_TRUE(halfLogin->Request(kLogin, 72));  // and then no login body
  EXPECT_TRUE(Pump([&] { return board_->GetConnectionCount() == 0; }));
  EXPECT_TRUE(idle->Closed());
  EXPECT_TRUE(halfLogin->Closed());
}

TEST_F(Server, NothingButLoginAndDisconnectIsServedBeforeALogin) {
  const int before = Cam("cam1")->GetSettings()->GetInt("brightness");
  for (uint32_t code : {40u, 41u, 42u, 74u, 99u, 105u, 106u, 109u, 110u, 131u, 132u, 139u, 141u, 142u, 160u, 500u, 0u,
                        1024u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    auto p = Peer();
    ASSERT_TRUE(p->Header(code));
    if (code == 74) {
      const std::string line = "set camera cam1 brightness int 99";
      p->Params(Params(static_cast<uint32_t>(line.size() + 1)));
      p->Send(line.c_str(), line.size() + 1);
    }
    EXPECT_TRUE(p->Closed());  // no status: the connection just ends
  }
  PumpFor(100);
  EXPECT_EQ(Cam("cam1")->GetSettings()->GetInt("brightness"), before);
  EXPECT_TRUE(Pump([&] { return board_->GetConnectionCount() == 0; }));
}

TEST_F(Server, PeersRunOnlyCameraAndDomeLinesAndOnlyFromTheTick) {
  const std::string customer = g_globalSettings->GetString("customer");
  struct Case {
    std::string line;
    bool accepted;
  } cases[] = {
      {"set camera cam1 brightness int 77", true},
      {"dome cam1 ptz 0 0 0", true},
      {"quit", false},
      {"delcard srv", false},
      {"delcards", false},
      {"set user alice pass string hacked1", false},
      {"set global global customer string evil", false},
      {"set camera cam1 brightness int", false},
      {"addcard null nb2", false},
      {"run autoexec", false},
      {"openwindow live", false},
      // Each of these restarts capture on the server.
      {"set camera cam10 resolution int 0", false},
      {"set camera cam10 RESOLUTION int 0", false},
      {"set camera cam1 format int 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each on a connection of its own: a connection's refusals are logged once a second.
    auto p = LoggedIn();
    dvrtest::LogCapture log;
    ASSERT_TRUE(p->Command(c.line));
    EXPECT_EQ(p->Days(), 0);  // the connection goes on either way
    EXPECT_EQ(log.Contains("Refused a command line"), !c.accepted);
    for (const auto& l : log.Lines()) EXPECT_EQ(l.find("hacked1"), std::string::npos);
    // Nothing ran on the connection's thread: the accepted lines wait for the tick.
    if (c.line == cases[0].line) EXPECT_NE(Cam("cam1")->GetSettings()->GetInt("brightness"), 77);
  }
  PumpFor(100);
  EXPECT_EQ(Cam("cam1")->GetSettings()->GetInt("brightness"), 77);
  EXPECT_EQ(Cam("cam10")->GetSettings()->GetInt("resolution"), 1);
  EXPECT_FALSE(QuitRequested());
  EXPECT_TRUE(g_registry->FindBoard("srv"));
  EXPECT_FALSE(g_registry->FindBoard("nb2"));
  EXPECT_EQ(g_globalSettings->GetString("customer"), customer);
  EXPECT_TRUE(g_registry->Users().Find("alice")->CheckPassword("secret1"));
}

// A peer steers domes and tunes cameras, but what the recorder opens (a serial port and its dome
// protocol) and whom it fetches pictures from (a network camera's address) stay this recorder's
// choice. The accepted rows are lines the client forwards for its cameras' settings and domes.
TEST_F(Server, PeersChooseNoDeviceOrAddressButSteerAndTune) {
  dvrtest::Pty line, other;
  ASSERT_TRUE(line.Ok() && other.Ok());
  setenv("DVR_COM2", line.path().c_str(), 1);
  for (const char* n : {"DVR_COM3", "DVR_COM4"}) setenv(n, other.path().c_str(), 1);
  // What a local script may set: the dome on COM2 at address 3, the network cameras' addresses.
  for (const char* l : {"set global global com2 int 9600", "set global global com3 int 9600",
                        "set global global com4 int 9600", "set camera cam1 dometype int 1",
                        "set camera cam1 domecom int 2", "set camera cam1 domeaddr int 3", "addcard http hb",
                        "addcamera hb 0 ax1", "addcamera hb 1 url1", "set camera ax1 host string 127.0.0.1",
                        "set camera ax1 port string 8080", "set camera url1 url string http://127.0.0.1:9/a.jpg"})
    ExecuteCommand(l);
  auto value = [this](const std::string& id, const std::string& key, const std::string& type) {
    const dvrSettingTable* t = Cam(id.c_str())->GetSettings();
    return type == "string" ? t->GetString(key) : std::to_string(t->GetInt(key));
  };
  ASSERT_EQ(value("cam1", "domecom", "int"), "2");
  ASSERT_EQ(value("ax1", "host", "string"), "127.0.0.1");
  ASSERT_EQ(value("ax1", "port", "string"), "8080");
  ASSERT_EQ(value("url1", "url", "string"), "http://127.0.0.1:9/a.jpg");
  ASSERT_TRUE(line.Drain(200).empty());

  auto p = LoggedIn();
  struct Case {
    const char* line;  // "set camera <id> <key> <type> <value>"
    bool accepted;
  } cases[] = {
      {"set camera cam1 domecom int 3", false},
      {"set camera cam1 DomeCom int 4", false},
      {"set camera cam1 dometype int 2", false},
      {"set camera cam1 domeaddr int 9", false},
      {"set camera ax1 host string 10.1.2.3", false},
      {"set camera ax1 PORT string 22", false},
      {"set camera url1 url string http://169.254.169.254/latest", false},
      {"set camera url1 URL string file:///etc/passwd", false},
      {"set camera cam1 brightness int 61", true},
      {"set camera cam1 contrast int 62", true},
      {"set camera cam1 sharpness int 63", true},
      {"set camera cam1 color int 64", true},
      {"set camera cam1 domexspeed int 7", true},
      {"set camera cam1 domeyspeed int 2", true},
      {"set camera cam1 name string Lobby", true},
      {"set camera cam1 mot_sens1 int 9", true},
      {"set camera ax1 quality int 50", true},
      {"set camera ax1 ctype int 200", true},
      {"set camera url1 delay int 3", true},
  };
  std::vector<std::string> before;
  for (const auto& c : cases) {
    dvrCommandArgs a;
    dvrCommandInterpreter::Tokenize(c.line, a);
    before.push_back(value(a.P(1), a.P(2), a.P(3)));
  }
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    dvrtest::LogCapture log;
    ASSERT_TRUE(p->Command(c.line));
    EXPECT_EQ(p->Days(), 0);  // the connection goes on either way
    // A refused line waits for the tick too.
    if (!c.accepted) EXPECT_TRUE(Pump([&] { return board_->QueuedLineCount() == 0; }));
    // The refusal goes through the one log line of refused commands (later ones may be held back).
    if (c.accepted) {
      // Each line runs before the next is sent, as a user's changes come: a connection's lines
      // waiting for the tick are bounded, and this is no flood.
      dvrCommandArgs a;
      dvrCommandInterpreter::Tokenize(c.line, a);
      EXPECT_TRUE(Pump([&] { return value(a.P(1), a.P(2), a.P(3)) == a.P(4); }));
      EXPECT_FALSE(log.Contains("Refused a command line"));
    } else if (first) {
      EXPECT_TRUE(log.Contains("Refused a command line"));
    }
    first = first && c.accepted;
  }
  // Forwarded as the client camera sends it.
  dvrCommandArgs dome;
  dvrCommandInterpreter::Tokenize("dome A_cam1 ptz 50 0 0", dome);
  ASSERT_TRUE(p->Command(dvrClientCamera::DomeLine(dome, "cam1")));
  PumpFor(200);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    dvrCommandArgs a;
    dvrCommandInterpreter::Tokenize(cases[i].line, a);
    EXPECT_EQ(value(a.P(1), a.P(2), a.P(3)), cases[i].accepted ? std::string(a.P(4)) : before[i]);
  }
  // The dome still answers on the port this recorder chose, at its address: A0, address - 1, the pan telegram.
  const dvrtest::Bytes sent = line.Read(8);
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0], 0xA0);
  EXPECT_EQ(sent[1], 2);
  EXPECT_EQ(sent[3], 2);
  EXPECT_EQ(sent[4], 0x1F);
  EXPECT_TRUE(other.Drain(100).empty()) << "no other port was opened or written";
  // Local lines still choose the dome and the address.
  ExecuteCommand("set camera cam1 domeaddr int 4");
  ExecuteCommand("dome cam1 ptz 0 0 0");
  const dvrtest::Bytes stop = line.Read(8);
  ASSERT_EQ(stop.size(), 8u);
  EXPECT_EQ(stop[1], 3);
  ExecuteCommand("set camera url1 url string http://127.0.0.1:10/b.jpg");
  EXPECT_EQ(value("url1", "url", "string"), "http://127.0.0.1:10/b.jpg");
  if (g_serialPorts)
    for (int n : {2, 3, 4}) g_serialPorts->Disable(n);
  for (const char* n : {"DVR_COM2", "DVR_COM3", "DVR_COM4"}) unsetenv(n);
}

TEST_F(Server, CommandLengthsUpTo8191WithTheNulAreRead) {
  auto p = LoggedIn();
  struct Case {
    uint32_t len;
    bool open;
  } cases[] = {{0, true}, {8191, true}, {8192, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    ASSERT_TRUE(p->Request(kCommand));
    ASSERT_TRUE(p->Params(Params(c.len)));
    std::string line = "set camera cam1 name string ";
    line.resize(c.len ? c.len - 1 : 0, 'x');
    if (c.open) {
      ASSERT_TRUE(p->Send(line.c_str(), c.len));
      EXPECT_EQ(p->Days(), 0);
    } else {
      EXPECT_TRUE(p->Closed());
    }
  }
}

TEST_F(Server, MaxConnsOfOneKeepsTheThirdLoginWaitingBehindTwoLogins) {
  ExecuteCommand("set board srv maxconns int 1");
  auto a = Peer(0, "127.0.0.2");
  auto b = Peer(0, "127.0.0.3");
  ASSERT_TRUE(WhilePumping([&] { return a->Login("alice", "secret1") && b->Login("alice", "secret1"); }));
  ProtocolPeer c(port_, 30000, "127.0.0.4");
  ASSERT_TRUE(c.Connected());
  auto login = std::async(std::launch::async, [&] { return c.Login("alice", "secret1"); });
  PumpFor(300);
  EXPECT_EQ(login.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(board_->ConnectionTable().size(), 2u);
  const dvrServerThread* first = board_->ConnectionTable()[0];
  a->Disconnect();
  // The waiting login takes the free place.
  EXPECT_TRUE(Pump([&] { return login.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(login.get());
  auto table = board_->ConnectionTable();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_NE(table[0], first);
  EXPECT_EQ(table[1]->GetPeerAddress(), "127.0.0.4");
  EXPECT_EQ(b->Days(), 0);
  EXPECT_EQ(c.Days(), 0);
}

// Connections that have not logged in hold no place of the table: a full table of logins keeps
// its peers whatever arrives, and a login gets a free place beside a silent connection.
TEST_F(Server, ConnectionsThatHaveNotLoggedInHoldNoPlaceOfTheTable) {
  ExecuteCommand("set board srv maxconns int 1");
  board_->SetTimeouts({60000, 10000, 200});
  auto in = Peer(0, "127.0.0.2");
  ASSERT_TRUE(WhilePumping([&] { return in->Login("alice", "secret1"); }));
  auto silent = Peer(0, "127.0.0.3");
  ProtocolPeer login(port_, 10000, "127.0.0.4");
  ASSERT_TRUE(login.Connected());
  EXPECT_TRUE(WhilePumping([&] { return login.Login("alice", "secret1"); }));
  EXPECT_EQ(board_->GetWaitingCount("127.0.0.3"), 1);
  EXPECT_EQ(in->Days(), 0);
  // Both places are logged in now: a flood of silent connections waits, the two are served.
  LoginFlood flood(port_, FloodKind::kIdle, LoopbackSources(10, 8), 4);
  PumpFor(1000);
  EXPECT_EQ(board_->ConnectionTable().size(), 2u);
  EXPECT_GT(board_->GetWaitingCount(), 8);
  EXPECT_EQ(in->Days(), 0);
  EXPECT_EQ(login.Days(), 0);
}

TEST_F(Server, ConnectionsWaitingForTheirLoginEndWhenTheListenerCloses) {
  ExecuteCommand("set board srv maxconns int 1");
  board_->SetTimeouts({60000, 10000, 200});
  std::vector<std::unique_ptr<ProtocolPeer>> peers;
  for (int i = 0; i < 22; ++i) {
    const std::string source = "127.0.2." + std::to_string(i);
    peers.push_back(Peer(0, source.c_str()));
    if (i == 21) ASSERT_TRUE(peers.back()->Request(kLogin, kLoginArg));  // and one that has sent its header
  }
  auto in = LoggedIn();
  ASSERT_EQ(board_->GetWaitingCount(), 22);
  ExecuteCommand("set board srv port int 0");
  // The login that had begun is answered first.
  StatusReply s;
  ASSERT_TRUE(peers.back()->Status(s));
  EXPECT_EQ(s.ok, 0u);
  for (auto& p : peers) EXPECT_TRUE(p->Closed());
  EXPECT_TRUE(Pump([&] { return board_->GetWaitingCount() == 0; }));
  // Logged-in peers go on without a listener.
  EXPECT_EQ(in->Days(), 0);
}

// A full room: a newcomer takes the place of one that has said less, the longest waiting first,
// and a login whose header has come keeps its place while there are such.
TEST_F(Server, ANewcomerTakesThePlaceOfOneThatHasSaidLess) {
  board_->SetTimeouts({60000, 10000, 200});
  board_->SetWaitingRoom(4);
  ProtocolPeer header(port_, 10000, "127.0.3.1");
  ASSERT_TRUE(header.Connected());
  ASSERT_TRUE(header.Request(kLogin, kLoginArg));
  auto oneByte = Peer(0, "127.0.3.10");
  ASSERT_TRUE(oneByte->Send("\x0a", 1));
  std::vector<std::unique_ptr<ProtocolPeer>> silent;
  for (const char* source : {"127.0.3.11", "127.0.3.12"}) silent.push_back(Peer(0, source));
  ASSERT_TRUE(WaitFor([&] { return board_->GetWaitingCount() == 4; }));
  PumpFor(200);  // the single byte is read; none is just accepted any more
  // Newcomers that send their header at once: the two silent ones go, then the one byte.
  std::vector<std::unique_ptr<ProtocolPeer>> newcomers;
  for (int i = 0; i < 3; ++i) {
    const std::string source = "127.0.3." + std::to_string(20 + i);
    newcomers.push_back(Peer(0, source.c_str()));
    ASSERT_TRUE(newcomers.back()->Request(kLogin, kLoginArg)) << i;
    if (i < 2) EXPECT_TRUE(silent[i]->Closed()) << i;
  }
  EXPECT_TRUE(oneByte->Closed());
  EXPECT_EQ(board_->GetWaitingCount(), 4);
  // The one whose header came first is still there and logs in.
  LoginRequest l;
  SetField(l.username, "alice");
  SetField(l.password, "secret1");
  const auto block = Encode(l);
  StatusReply s;
  ASSERT_TRUE(header.Send(block.data(), block.size()) && header.Status(s));
  EXPECT_EQ(s.ok, 1u);
  EXPECT_EQ(header.Days(), 0);
}

// Logins racing a flood of newcomers into a room of four: whatever was closed, no login was
// checked and then closed, and every one answered OK is served.
TEST_F(Server, ALoginInItsCheckIsNeverClosedForANewcomer) {
  board_->SetWaitingRoom(4);
  LoginFlood flood(port_, FloodKind::kHeader, LoopbackSources(1024, 16), 1);
  dvrtest::LogCapture log;
  int answered = 0;
  for (int i = 0; i < 12; ++i) {
    const std::string source = "127.0.4." + std::to_string(i);
    ProtocolPeer p(port_, 10000, source.c_str());
    if (!p.Connected()) continue;
    const bool ok = p.Login("alice", "secret1");
    answered += ok;
    const bool checked = log.Contains("logged in from " + source + ".");
    EXPECT_EQ(ok, checked) << source;
    if (ok) {
      EXPECT_EQ(p.Days(), 0) << source;
    }
  }
  EXPECT_GE(answered, 1);
}

TEST_F(Server, MaxConnsAndPortValuesAreBounded) {
  dvrSettingTable* t = board_->GetSettings();
  for (auto [given, kept] : std::vector<std::pair<int, int>>{{100, 32}, {0, 1}, {-5, 1}, {7, 7}, {32, 32}}) {
    ExecuteCommand("set board srv maxconns int " + std::to_string(given));
    EXPECT_EQ(t->GetInt("maxconns"), kept) << given;
  }
  dvrtest::LogCapture log;
  ExecuteCommand("set board srv port int 70000");
  EXPECT_TRUE(log.Contains("[SERVER] Cannot listen on port 70000:"));
  EXPECT_EQ(board_->GetListeningPort(), 0);
  dvrListenSocket taken;
  std::string why;
  in_addr any{};
  ASSERT_TRUE(taken.Listen(any, 0, why));
  ExecuteCommand("set board srv port int " + std::to_string(taken.GetPort()));
  EXPECT_TRUE(log.Contains("[SERVER] Cannot listen on port " + std::to_string(taken.GetPort()) + ": "));
  EXPECT_EQ(board_->GetListeningPort(), 0);
  ExecuteCommand("set board srv port int 0");  // no listener, and no complaint
  EXPECT_EQ(board_->GetListeningPort(), 0);
  EXPECT_EQ(board_->Open(), 1);
}

TEST_F(Server, ANewPortMovesTheListenerAndAcceptedConnectionsGoOn) {
  auto a = LoggedIn();
  const uint16_t moved = dvrtest::FreeLoopbackPort();
  ExecuteCommand("set board srv port int " + std::to_string(moved));
  ASSERT_EQ(board_->GetListeningPort(), moved);
  dvrTcpSocket old;
  EXPECT_LT(old.Connect(dvrHostAddress("127.0.0.1", port_), 2000), 0);
  auto b = Peer(moved);
  EXPECT_TRUE(b->Login("alice", "secret1"));
  EXPECT_EQ(a->Days(), 0);
  // "reset" listens again on the same port.
  ExecuteCommand("set board srv reset int 1");
  EXPECT_EQ(board_->GetListeningPort(), moved);
  EXPECT_EQ(a->Days(), 0);
}

TEST_F(Server, AThousandConnectionsThatCloseAtOnceLeaveNothingBehind) {
  for (int i = 0; i < 1000; ++i) {
    {
      dvrTcpSocket s;
      ASSERT_EQ(s.Connect(dvrHostAddress("127.0.0.1", port_)), 0) << i;
    }
    ExecuteCommand("refresh");
  }
  EXPECT_TRUE(Pump([&] { return board_->GetConnectionCount() == 0; }, 20000));
  PumpFor(50);
  EXPECT_EQ(board_->GetConnectionCount(), 0);
  auto p = LoggedIn();
  EXPECT_EQ(p->Days(), 0);
}

TEST_F(Server, AConnectionLeavesTheMiddleOfAFullTableAndTheRestKeepTheirOrder) {
  ExecuteCommand("set board srv maxconns int 8");
  board_->LoginGuard().SetLimits({5, 60000, 60000, 0, 4, 100});
  std::vector<std::unique_ptr<ProtocolPeer>> peers;
  for (int i = 0; i < 16; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i);
    peers.push_back(Peer(0, source.c_str()));
    ASSERT_TRUE(peers.back()->Login("alice", "secret1")) << i;
  }
  ASSERT_EQ(board_->ConnectionTable().size(), 16u);
  std::vector<dvrServerThread*> table = board_->ConnectionTable();
  peers[5]->Disconnect();
  table.erase(table.begin() + 5);
  ASSERT_TRUE(Pump([&] { return board_->GetConnectionCount() == 15; }));
  EXPECT_EQ(board_->ConnectionTable(), table);
}

TEST_F(Server, LiveImagesFindTheExactCameraFirstAndOnlyCamerasOfTheAccept) {
  auto p = LoggedIn();
  ExecuteCommand("addcamera nb 2 late 25");
  ExecuteCommand("start");
  std::set<uint32_t> seen;  // widths: the first picture of each camera is a key frame
  struct Case {
    const char* id;
    uint32_t width;  // 0: {0}
  } cases[] = {{"cam1", 352}, {"cam10", 704}, {"am10", 704}, {"cam", 352}, {"", 0}, {"nosuch", 0}, {"late", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ProtocolPeer::Picture pic;
    ASSERT_TRUE(WhilePumping([&] { return p->Live(c.id, pic); }));
    EXPECT_EQ(pic.ok, c.width != 0);
    EXPECT_EQ(pic.width, c.width);
    if (pic.ok) {
      if (seen.insert(pic.width).second) {
        EXPECT_TRUE(pic.keyFrame);
      }
      EXPECT_GT(pic.bytes.size(), 0u);
    }
  }
  auto q = LoggedIn();
  ProtocolPeer::Picture pic;
  ASSERT_TRUE(WhilePumping([&] { return q->Live("late", pic); }));
  EXPECT_TRUE(pic.ok);
}

TEST_F(Server, ConnectionsWithTheSameValuesShareOneEncodePerSourcePicture) {
  std::vector<std::unique_ptr<ProtocolPeer>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(LoggedIn(5, 60));
  auto other = LoggedIn(5, 90);
  const int32_t firstTag = Cam("cam1")->GetImageRef()->GetTag();
  std::vector<std::vector<ProtocolPeer::Picture>> got(peers.size());
  WhilePumping([&] {
    std::vector<std::thread> t;
    for (size_t i = 0; i < peers.size(); ++i)
      t.emplace_back([&, i] {
        for (int k = 0; k < 12; ++k) {
          ProtocolPeer::Picture pic;
          if (!peers[i]->Live("cam1", pic) || !pic.ok) return;
          got[i].push_back(std::move(pic));
        }
      });
    for (auto& x : t) x.join();
    ProtocolPeer::Picture pic;
    return other->Live("cam1", pic) && pic.ok;
  });
  std::set<std::vector<uint8_t>> distinct;
  for (auto& pictures : got) {
    ASSERT_EQ(pictures.size(), 12u);
    EXPECT_TRUE(pictures.front().keyFrame);
    for (size_t k = 1; k < pictures.size(); ++k) EXPECT_GE(pictures[k].tag, pictures[k - 1].tag);
    for (auto& pic : pictures) distinct.insert(pic.bytes);
  }
  // The four connections were handed the same encodes: at most the twelve pictures after the
  // newest key frame (five apart) that the first of them found.
  EXPECT_LE(distinct.size(), 12u + 5u);
  EXPECT_EQ(board_->LiveChannels().Count(), 2);
  // One channel served four connections: one encode per picture they were handed, and at most the
  // one made ahead for their next request; never more than one per source picture.
  auto shared = board_->LiveChannels().Get(Cam("cam1"), "cam1", 5, 60);
  const int32_t sourcePictures = Cam("cam1")->GetImageRef()->GetTag() - firstTag + 1;
  EXPECT_LE(shared->EncodeCount(), distinct.size() + 1);
  EXPECT_LE(shared->EncodeCount(), static_cast<uint64_t>(sourcePictures));
}

// The names of this process's threads that are channel encoders.
int LiveThreads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::FILE* f = std::fopen((task.path() / "comm").c_str(), "r");
    if (!f) continue;
    char name[32] = {};
    if (std::fgets(name, sizeof name, f) && std::string(name).rfind("dvr-live", 0) == 0) ++n;
    std::fclose(f);
  }
  return n;
}

TEST_F(Server, TheNextSourcePictureIsEncodedAsItArrivesAndOnlyOneAhead) {
  auto p = LoggedIn();
  ProtocolPeer::Picture first;
  ASSERT_TRUE(WhilePumping([&] { return p->Live("cam1", first) && first.ok; }));
  auto channel = board_->LiveChannels().Get(Cam("cam1"), "cam1", 25, 60);
  // No request meanwhile: the source's next picture is encoded when it comes, ready for the next
  // request; the ones after it are not, since nobody has taken it.
  EXPECT_TRUE(Pump([&] { return channel->EncodeCount() >= 2; }, 5000)) << channel->EncodeCount();
  PumpFor(400);  // four more source pictures
  EXPECT_EQ(channel->EncodeCount(), 2u);
  ProtocolPeer::Picture next;
  ASSERT_TRUE(WhilePumping([&] { return p->Live("cam1", next) && next.ok; }));
  EXPECT_GT(next.tag, first.tag);
  EXPECT_FALSE(next.keyFrame);
  EXPECT_TRUE(Pump([&] { return channel->EncodeCount() >= 3; }, 5000)) << channel->EncodeCount();
}

TEST_F(Server, ChannelsOfEveryCameraAndQualityEndWithTheirConnections) {
  std::vector<std::unique_ptr<ProtocolPeer>> peers;
  for (uint32_t quality : {60u, 90u})
    for (int i = 0; i < 2; ++i) peers.push_back(LoggedIn(25, quality));
  WhilePumping([&] {
    for (auto& peer : peers)
      for (const char* id : {"cam1", "cam10"}) {
        ProtocolPeer::Picture pic;
        if (!peer->Live(id, pic) || !pic.ok) return false;
      }
    return true;
  });
  EXPECT_EQ(board_->LiveChannels().Count(), 4);
  EXPECT_EQ(LiveThreads(), 4);
  // Half the connections go: the channels stay for the rest.
  peers[0]->Disconnect();
  peers[2]->Disconnect();
  ASSERT_TRUE(Pump([&] { return board_->GetConnectionCount() == 2; }));
  EXPECT_EQ(board_->LiveChannels().Count(), 4);
  board_.reset();
  ExecuteCommand("delcard srv");
  for (auto& p : peers) EXPECT_TRUE(p->Closed());
  EXPECT_EQ(LiveThreads(), 0);
}

TEST_F(Server, RecordingRequestsWithinTheStoreOnly) {
  auto p = LoggedIn();
  // Playback requests before a day index end the connection.
  for (uint32_t code : {109u, 131u, 132u, 139u, 141u, 160u}) {
    SCOPED_TRACE(code);
    auto q = LoggedIn();
    ASSERT_TRUE(q->Request(code));
    EXPECT_TRUE(q->Closed());
  }
  ParamBlock w;
  // This recorder's store is passive: nothing lies within it.
  ASSERT_TRUE(p->Request(kIndexRecord) && p->Params(Params(0, 0, 0)) && p->ReadParams(w));
  EXPECT_EQ(w.word[0], 0u);
  EXPECT_EQ(w.word[1], 0u);
  ASSERT_TRUE(p->Request(kFrameData) && p->Params(Params(0, 0, 0xFFFFFFFF)) && p->ReadParams(w));
  EXPECT_EQ(w.word[0], 0u);
  // A day without recordings still sends all four blocks, zero.
  for (auto date : std::vector<ParamBlock>{Params(125, 0, 1), Params(0xFFFFFFFF, 200, 0)}) {
    ASSERT_TRUE(p->Request(kDayIndex) && p->Params(date) && p->ReadParams(w));
    ASSERT_EQ(w.word[0], kDayBlockSize);
    std::vector<uint8_t> block(kDayBlockSize + 32 + 2 * kDayCountsElement + kDayCountsHeadSize + kMinuteTableSize);
    ASSERT_TRUE(p->Receive(block.data(), kDayBlockSize) && p->ReadParams(w));
    EXPECT_EQ(w.word[0], kDayCountsElement);
    EXPECT_EQ(w.word[1], 2u);  // the camera count
    ASSERT_TRUE(p->Receive(block.data(), 2 * kDayCountsElement + kDayCountsHeadSize + kMinuteTableSize));
    for (uint8_t b : block) ASSERT_EQ(b, 0);
  }
  auto position = [&] {
    std::array<uint8_t, 12> b{};
    EXPECT_TRUE(p->Request(kGetPosition) && p->Receive(b.data(), b.size()));
    return b;
  };
  const auto start = position();
  ASSERT_TRUE(p->Request(kSeekHourMinute) && p->Params(Params(24, 0)));
  dvrPositionEntry outside;
  outside.position.drive = 99;
  const auto bytes = Encode(outside);
  ASSERT_TRUE(p->Request(kSetPosition) && p->Send(bytes.data(), bytes.size()));
  ASSERT_TRUE(p->Request(kPlaybackControl, 99) && p->Request(kSeek, 0x80000000u));
  EXPECT_EQ(position(), start);
  ASSERT_TRUE(p->Request(kPlaybackList) && p->ReadParams(w));
  EXPECT_EQ(w.word[0], 0u);
  EXPECT_EQ(w.word[1], 12u);
  EXPECT_EQ(p->Days(), 0);
}

TEST_F(Server, CameraScriptsCarryNoAddressPassword) {
  ExecuteCommand("stop");  // the address camera must not try to fetch
  ExecuteCommand("addcard http web");
  ExecuteCommand("addcamera web 1 door 1");
  ExecuteCommand("set camera door url string http://admin:s3cr3t@192.0.2.1:8080/snap.jpg?x=1");
  auto p = LoggedIn();
  ParamBlock w;
  ASSERT_TRUE(p->Request(kCameraList) && p->ReadParams(w));
  ASSERT_EQ(w.word[0], 3u);
  std::string doorScript;
  for (uint32_t i = 0; i < 3; ++i) {
    CameraBytes rb{};
    ASSERT_TRUE(p->Receive(rb.data(), rb.size()) && p->ReadParams(w));
    std::vector<char> script(w.word[0] + 1);
    ASSERT_TRUE(p->Receive(script.data(), script.size()));
    EXPECT_EQ(script.back(), 0);
    const CameraRecord r = DecodeCamera(rb.data());
    if (FieldText(r.id) == "door") doorScript = script.data();
    if (FieldText(r.id) == "cam1") {
      EXPECT_EQ(r.width, 352u);
      EXPECT_NE(std::string(script.data()).find("set camera tmpID brightness int"), std::string::npos);
    }
  }
  EXPECT_NE(doorScript.find("set camera tmpID url string http://192.0.2.1:8080/snap.jpg?x=1\n"), std::string::npos)
      << doorScript;
  EXPECT_EQ(doorScript.find("s3cr3t"), std::string::npos);
  CameraRecord r;
  SetField(r.id, "door");
  const auto rb = Encode(r);
  ASSERT_TRUE(p->Request(kCameraSettings) && p->Send(rb.data(), rb.size()) && p->ReadParams(w));
  std::vector<char> script(w.word[0] + 1);
  ASSERT_TRUE(p->Receive(script.data(), script.size()));
  EXPECT_EQ(std::string(script.data()), doorScript);
  // An identifier no camera has ends the connection.
  SetField(r.id, "nosuch");
  const auto nb = Encode(r);
  ASSERT_TRUE(p->Request(kCameraSettings) && p->Send(nb.data(), nb.size()));
  EXPECT_TRUE(p->Closed());
}

using Answer = ProtocolPeer::Answer;

// Lines of one kind the log took: at most one a second and the first.
int LinesWith(const dvrtest::LogCapture& log, const std::string& text) {
  int n = 0;
  for (const std::string& l : log.Lines()) n += l.find(text) != std::string::npos;
  return n;
}

int SecondsSince(Clock::time_point t0) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count());
}

// A user's login while a flood runs, given far more time than the goal: its answer.
Answer FloodedLogin(uint16_t port, const std::string& source, const std::string& password = "secret1",
                    std::string* refusal = nullptr) {
  ProtocolPeer p(port, 30000, source.c_str(), 30000);
  if (!p.Connected()) return Answer::kNone;
  const Answer a = p.LoginAnswer("alice", password, refusal);
  // Served too, not only answered.
  if (a == Answer::kIn && p.Days() != 0) return Answer::kNone;
  return a;
}

// Floods from many loopback addresses, each kind with the table it is worst for: the user's
// logins from an address that logged in before as him are let in while the flood lasts; from a
// new address they are let in too, except under a flood of password checks, where they may be
// refused (they look like the flood) but are answered all the same: none is closed unanswered.
TEST_F(Server, FloodsFromManyAddressesLeaveLoginsAnswered) {
  if (dvrtest::RaiseDescriptorLimit() < 4096) GTEST_SKIP() << "the floods need 4,096 descriptors";
  struct Case {
    const char* name;
    FloodKind kind;
    int addresses, each, maxconns;
    bool newAddressIn;  // a login from a new address is let in, not only answered
    int seededAs = 0;   // the flood's addresses logged in before as another user
    int burst = 0;      // logged-in peers that send refused lines meanwhile
  } cases[] = {
      {"idle", FloodKind::kIdle, 64, 4, 4, true},
      {"idle", FloodKind::kIdle, 64, 4, 32, true},
      {"idle", FloodKind::kIdle, 400, 4, 4, true},
      {"one byte", FloodKind::kOneByte, 64, 4, 4, true},
      {"header", FloodKind::kHeader, 64, 4, 32, true},
      {"byte a second", FloodKind::kByteASecond, 64, 4, 32, true},
      {"wrong passwords", FloodKind::kWrongPassword, 64, 1, 32, false},
      {"wrong passwords", FloodKind::kWrongPassword, 256, 1, 32, false},
      {"wrong passwords", FloodKind::kWrongPassword, 1024, 1, 32, false},
      {"wrong passwords from addresses that logged in as carol", FloodKind::kWrongPassword, 300, 1, 32, false, 300},
      {"wrong passwords from addresses that logged in as carol", FloodKind::kWrongPassword, 1030, 1, 32, false, 1030},
      {"failed logins", FloodKind::kFailedLogin, 256, 1, 4, true},
      {"refused lines from logged-in peers", FloodKind::kIdle, 1, 1, 32, true, 0, 6},
  };
  ExecuteCommand("adduser carol");
  ExecuteCommand("set user carol pass string secret3");
  ExecuteCommand("set user carol c_remote int 1");
  ASSERT_EQ(FloodedLogin(port_, "127.0.0.3"), Answer::kIn);
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.addresses) + " x " + std::to_string(c.each) +
                 ", maxconns " + std::to_string(c.maxconns));
    const auto rowStart = Clock::now();
    ExecuteCommand("set board srv maxconns int " + std::to_string(c.maxconns));
    // Each row's attackers from addresses of their own, so no row begins blocked.
    const std::vector<std::string> sources = LoopbackSources(256 + 1100 * row++, c.addresses);
    for (int i = 0; i < c.seededAs; ++i) {
      const uint64_t now = dvr::MonotonicMs();
      ASSERT_TRUE(board_->LoginGuard().Begin(sources[i], now));
      board_->LoginGuard().End(sources[i], now, false, "carol");
    }
    std::unique_ptr<dvrtest::RefusedLineBurst> burst;
    if (c.burst)
      burst = std::make_unique<dvrtest::RefusedLineBurst>(port_, LoopbackSources(8000 + 16 * row, c.burst), "carol",
                                                            "secret3");
    LoginFlood flood(port_, c.kind, sources, c.each, "alice", c.kind == FloodKind::kFailedLogin ? 2000 : 50);
    ASSERT_TRUE(Pump([&] { return flood.Connects() >= static_cast<int>(flood.Size()); }, 60000));
    if (burst) ASSERT_TRUE(Pump([&] { return burst->LoggedIn() == c.burst; }, 60000));
    PumpFor(300);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(WhilePumping([&] { return FloodedLogin(port_, "127.0.0.3"); }), Answer::kIn);
    }
    const std::string source = "127.0.0." + std::to_string(10 + row);
    const Answer fresh = WhilePumping([&] { return FloodedLogin(port_, source); });
    if (c.newAddressIn)
      EXPECT_EQ(fresh, Answer::kIn);
    else
      EXPECT_NE(fresh, Answer::kNone);
    std::printf("%s, %d x %d: %d s\n", c.name, c.addresses, c.each, SecondsSince(rowStart));
  }
}

// Whole logins wait for their checks behind a full table (maxconns 1, two logged in) in a room of
// four, and newcomers from one address keep coming: those that give way are answered with a
// refusal and counted as failures of their address, a login whose header was answered keeps its
// place beside the whole ones, and one from an address that logged in before as its user stays
// until it is checked.
TEST_F(Server, LoginsThatGiveWayAreAnsweredAndCountedAndAKnownOneStays) {
  ASSERT_EQ(FloodedLogin(port_, "127.0.0.3"), Answer::kIn);
  ExecuteCommand("set board srv maxconns int 1");
  board_->SetWaitingRoom(4);
  std::vector<std::unique_ptr<ProtocolPeer>> table;
  for (const char* source : {"127.0.5.1", "127.0.5.2"}) {
    table.push_back(Peer(0, source));
    ASSERT_TRUE(table.back()->Login("alice", "secret1"));
  }
  // Accepted, and its whole login read.
  auto sent = [&](const char* source, uint64_t before) {
    return WaitFor([&] { return board_->GetAcceptedCount() > before && board_->GetWaitingCount(source) == 0; });
  };
  uint64_t before = board_->GetAcceptedCount();
  auto known = std::async(std::launch::async, [&] { return FloodedLogin(port_, "127.0.0.3"); });
  ASSERT_TRUE(sent("127.0.0.3", before));
  ProtocolPeer header(port_, 30000, "127.0.6.1");
  ASSERT_TRUE(header.Request(kLogin, kLoginArg));
  std::vector<std::unique_ptr<ProtocolPeer>> newcomers;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 8; ++i) {
    before = board_->GetAcceptedCount();
    newcomers.push_back(std::make_unique<ProtocolPeer>(port_, 30000, "127.0.6.2"));
    ASSERT_TRUE(newcomers.back()->Connected());
    answers.push_back(std::async(std::launch::async, [p = newcomers.back().get()] { return p->LoginAnswer("alice", "wrong"); }));
    ASSERT_TRUE(sent("127.0.6.2", before)) << i;
  }
  // Those that gave way were answered (refused), none left unanswered; room stays for two.
  auto ready = [&] {
    int n = 0;
    for (auto& a : answers) n += a.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return ready() >= 6; }, 30000)) << ready();
  for (auto& a : answers)
    if (a.wait_for(std::chrono::seconds(0)) == std::future_status::ready) EXPECT_EQ(a.get(), Answer::kRefused);
  EXPECT_GE(board_->LoginGuard().Failures("127.0.6.2", dvr::MonotonicMs()), 4);
  EXPECT_EQ(board_->GetWaitingCount("127.0.6.1"), 1);
  // A place in the table: the known login is checked first and let in.
  table.pop_back();
  EXPECT_EQ(WhilePumping([&] { return known.get(); }), Answer::kIn);
}

// The limits of the place an address earns: it is for its user and for his password as it is
// now, and the failures of whoever shares the address block it for both.
TEST_F(Server, AKnownAddressIsCheckedFirstButNotLetInUnchecked) {
  if (dvrtest::RaiseDescriptorLimit() < 4096) GTEST_SKIP() << "the flood needs 4,096 descriptors";
  ASSERT_EQ(FloodedLogin(port_, "127.0.0.3"), Answer::kIn);
  LoginFlood flood(port_, FloodKind::kWrongPassword, LoopbackSources(4096, 256), 1, "alice");
  ASSERT_TRUE(Pump([&] { return flood.Connects() >= static_cast<int>(flood.Size()); }, 60000));
  // Alice changed her password: the old one is refused after its check, the new one lets her in.
  ExecuteCommand("set user alice pass string secret9");
  std::string refusal;
  EXPECT_EQ(WhilePumping([&] { return FloodedLogin(port_, "127.0.0.3", "secret1", &refusal); }), Answer::kRefused);
  EXPECT_EQ(refusal, kTextMismatch);
  EXPECT_EQ(WhilePumping([&] { return FloodedLogin(port_, "127.0.0.3", "secret9"); }), Answer::kIn);
  // Someone guessing from her address: his failures block it, her own logins from it too.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(WhilePumping([&] { return FloodedLogin(port_, "127.0.0.3", "guess"); }), Answer::kRefused) << i;
  EXPECT_EQ(WhilePumping([&] { return FloodedLogin(port_, "127.0.0.3", "secret9", &refusal); }), Answer::kRefused);
  EXPECT_EQ(refusal, kTextNoUser);
}

// The descriptor limit falls below what the login loop polls: the loop follows it (fewer wait)
// instead of ending, and once the limit is back logins are answered again.
TEST_F(Server, TheLoginLoopFollowsALoweredDescriptorLimit) {
  const rlim_t high = dvrtest::RaiseDescriptorLimit();
  if (high < 2048) GTEST_SKIP() << "the flood needs 2,048 descriptors";
  dvrtest::LogCapture log;
  {
    LoginFlood flood(port_, FloodKind::kIdle, LoopbackSources(4096, 300), 1);
    ASSERT_TRUE(Pump([&] { return board_->GetWaitingCount() >= 250; }, 60000));
    rlimit r{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
    r.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &r), 0);
    const bool followed = Pump([&] { return board_->GetWaitingCount() <= 16; }, 20000);
    r.rlim_cur = high;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &r), 0);
    EXPECT_TRUE(followed) << board_->GetWaitingCount();
  }
  EXPECT_TRUE(log.Contains("connections wait for their login now"));
  EXPECT_EQ(WhilePumping([&] { return FloodedLogin(port_, "127.0.0.3"); }), Answer::kIn);
  EXPECT_EQ(board_->GetListeningPort(), port_);
}

// With a descriptor limit too low for even the listener to be polled the login loop cannot go on:
// it says so and closes the listener, and once the limit is back the tick opens it again.
TEST_F(Server, ALoginLoopThatMustEndClosesTheListenerAndTheTickOpensItAgain) {
  // Every thread has begun before the limit falls (the sanitizers' checks of a starting thread
  // need descriptors): a login has been served.
  ASSERT_EQ(WhilePumping([&] { return FloodedLogin(port_, "127.0.0.3"); }), Answer::kIn);
  ASSERT_TRUE(Pump([&] { return board_->GetConnectionCount() == 0; }));
  dvrtest::LogCapture log;
  rlimit r{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
  const rlim_t high = r.rlim_cur;
  r.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &r), 0);
  // No tick meanwhile: nothing opens it again while the limit is low.
  const bool ended = WaitFor([&] { return board_->GetListeningPort() == 0; });
  r.rlim_cur = high;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &r), 0);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(log.Contains("Stopped taking logins on port " + std::to_string(port_)));
  EXPECT_EQ(LinesWith(log, "Waiting for logins failed"), 1);
  EXPECT_TRUE(Pump([&] { return board_->GetListeningPort() == port_; }));
  EXPECT_EQ(WhilePumping([&] { return FloodedLogin(port_, "127.0.0.3"); }), Answer::kIn);
}


// Refused lines as fast as a peer can send them, while the tick runs at its pace: they are read
// no faster than the tick takes them (the same bound as accepted lines) and logged once a second.
TEST_F(Server, APeersRefusedLinesAreHeldBackAndLoggedOnceASecondWithTheirCount) {
  auto p = LoggedIn();
  dvrtest::LogCapture log;
  const auto t0 = Clock::now();
  std::atomic<bool> stop{false};
  auto sender = std::async(std::launch::async, [&] {
    int sent = 0;
    while (!stop && p->Command("quit")) ++sent;
    return sent;
  });
  int ticks = 0;
  while (Clock::now() - t0 < std::chrono::milliseconds(2500)) {
    ExecuteCommand("refresh");
    ++ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  stop = true;
  const int sent = WhilePumping([&] { return sender.get(); });
  EXPECT_EQ(p->Days(), 0);
  const int seconds = SecondsSince(t0);
  p->Disconnect();
  ASSERT_TRUE(Pump([&] { return board_->GetConnectionCount() == 0; }));
  const int logged = LinesWith(log, "Refused a command line");
  std::printf("%d refused lines sent in %d s over %d ticks: %d logged\n", sent, seconds, ticks, logged);
  EXPECT_GE(sent, 1);
  // Each tick takes a connection's 8 lines, and one more may be on its way when it stops.
  EXPECT_LE(sent, static_cast<int>(dvrServerBoard::kMaxQueuedLinesPerConnection) * (ticks + 2) + 1);
  EXPECT_GE(logged, 1);
  EXPECT_LE(logged, seconds + 2);
  // The count of those left out is told, at the latest when the connection ends.
  EXPECT_TRUE(log.Contains("left out"));
  EXPECT_FALSE(QuitRequested());
}

// Without a tick a connection holds at its share of lines, refused or accepted, and the tick frees it.
TEST_F(Server, WithoutATickAConnectionHoldsAtItsShareOfLinesOfEitherKind) {
  for (const char* line : {"openwindow live", "set camera cam1 brightness int 55"}) {
    SCOPED_TRACE(line);
    auto p = LoggedIn();
    for (size_t i = 0; i <= dvrServerBoard::kMaxQueuedLinesPerConnection; ++i) ASSERT_TRUE(p->Command(line));
    ASSERT_TRUE(WaitFor([&] { return board_->QueuedLineCount() == dvrServerBoard::kMaxQueuedLinesPerConnection; }));
    auto days = std::async(std::launch::async, [&] { return p->Days(); });
    EXPECT_NE(days.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
    EXPECT_TRUE(Pump([&] { return days.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(days.get(), 0);
    p->Disconnect();
    ASSERT_TRUE(Pump([&] { return board_->GetConnectionCount() == 0 && board_->QueuedLineCount() == 0; }));
  }
}

TEST_F(Server, ConnectionsThatCloseWithoutALoginAreLoggedAFewASecondPerAddress) {
  dvrtest::LogCapture log;
  const auto t0 = Clock::now();
  const int n = WhilePumping([&] {
    int count = 0;
    for (; count < 400; ++count) {
      ProtocolPeer p(port_, 5000, "127.0.0.2");
      if (!p.Connected()) break;
    }
    return count;
  });
  EXPECT_EQ(n, 400);
  ASSERT_TRUE(Pump([&] { return board_->GetConnectionCount() == 0; }, 20000));
  PumpFor(100);
  const int seconds = SecondsSince(t0);
  const int accepted = LinesWith(log, "Accepted a connection");
  const int lost = LinesWith(log, "Connection lost");
  std::printf("%d connects and closes in %d s: %d accept, %d close and %d disconnect lines\n", n, seconds, accepted,
              lost, LinesWith(log, "IsDisconnected"));
  // A client opens two connections at once: two a second are logged whole.
  EXPECT_GE(accepted, 2);
  EXPECT_LE(accepted, 2 * (seconds + 2));
  EXPECT_EQ(lost, accepted);
  EXPECT_LE(LinesWith(log, "IsDisconnected"), accepted);
  // A logged-in peer's own lines are not held back by the flood before it.
  auto p = LoggedIn();
  p->Disconnect();
  EXPECT_TRUE(Pump([&] { return log.Contains("Client disconnecting"); }));
}

// Sends "set camera <id> brightness int N" for N = 10, 11, ... on its own thread; the lines
// answered OK.
std::future<int> Burst(ProtocolPeer& peer, const std::string& id, int lines) {
  return std::async(std::launch::async, [&peer, id, lines] {
    int ok = 0;
    for (int v = 10; v < 10 + lines; ++v) ok += peer.Command("set camera " + id + " brightness int " + std::to_string(v));
    return ok;
  });
}

TEST_F(Server, EveryLineAnsweredOkRunsAndTheLastValueWins) {
  struct Case {
    int lines;
    int holdMs;  // the main tick held this long after the burst began
    int peers;   // bursting at once, on cam1 and cam10
  } cases[] = {{9, 0, 1}, {12, 0, 1}, {20, 0, 1}, {20, 0, 2}, {20, 1000, 1}};
  std::vector<std::unique_ptr<ProtocolPeer>> peers;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    peers.push_back(Peer(0, source));
    ASSERT_TRUE(WhilePumping([&] { return peers.back()->Login("alice", "secret1"); }));
  }
  const char* ids[] = {"cam1", "cam10"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, " + std::to_string(c.peers) + " peers, held " +
                 std::to_string(c.holdMs) + " ms");
    for (const char* id : ids) ExecuteCommand(std::string("set camera ") + id + " brightness int 0");
    const uint64_t ran = board_->GetLinesRun();
    std::vector<std::future<int>> bursts;
    for (int i = 0; i < c.peers; ++i) bursts.push_back(Burst(*peers[i], ids[i], c.lines));
    auto done = [&] {
      for (auto& b : bursts)
        if (b.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
      return true;
    };
    // No tick until each burst has all its lines in, or as many waiting as a connection may have:
    // the lines arrive between two ticks.
    WaitFor([&] {
      return done() || board_->QueuedLineCount() >= c.peers * dvrServerBoard::kMaxQueuedLinesPerConnection;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
    ASSERT_TRUE(Pump(done, 20000));
    int ok = 0;
    for (auto& b : bursts) ok += b.get();
    EXPECT_EQ(ok, c.lines * c.peers);
    EXPECT_TRUE(Pump([&] { return board_->GetLinesRun() >= ran + static_cast<uint64_t>(ok); }));
    PumpFor(50);
    EXPECT_EQ(board_->GetLinesRun(), ran + static_cast<uint64_t>(ok));
    for (int i = 0; i < c.peers; ++i) EXPECT_EQ(Cam(ids[i])->GetSettings()->GetInt("brightness"), 9 + c.lines);
  }
  for (auto& p : peers) EXPECT_EQ(p->Days(), 0);
}

TEST_F(Server, AQuietPeersLinesAllRunWhileAnotherFloods) {
  auto flooder = Peer(0, "127.0.0.2");
  auto quiet = Peer(0, "127.0.0.3");
  ASSERT_TRUE(WhilePumping([&] { return flooder->Login("alice", "secret1") && quiet->Login("alice", "secret1"); }));
  const uint64_t ran0 = board_->GetLinesRun();
  std::atomic<bool> stop{false};
  std::atomic<int> flooded{0};
  std::thread flood([&] {
    while (!stop && flooder->Command("set camera cam10 brightness int 50")) ++flooded;
  });
  // The main timer's pace, so that many lines arrive between two ticks.
  auto tick = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 125; ++i) {
      if (done()) return true;
      ExecuteCommand("refresh");
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return done();
  };
  int ran = 0;
  for (int v = 10; v < 30; ++v) {
    ASSERT_TRUE(quiet->Command("set camera cam1 brightness int " + std::to_string(v)));
    ran += tick([&] { return Cam("cam1")->GetSettings()->GetInt("brightness") == v; });
  }
  stop = true;
  // The flooder's last line may wait for a tick.
  auto joined = std::async(std::launch::async, [&] { flood.join(); });
  ASSERT_TRUE(Pump([&] { return joined.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
  EXPECT_EQ(ran, 20);
  // The flooder was held back, not dropped: each of its lines answered OK ran too.
  EXPECT_GE(flooded.load(), 20);
  EXPECT_TRUE(Pump([&] { return board_->GetLinesRun() == ran0 + 20 + static_cast<uint64_t>(flooded.load()); }))
      << board_->GetLinesRun() - ran0 << " of " << 20 + flooded.load();
}

// Eight peers, each stopped somewhere inside a request; the board's end must not wait for any.
class ServerStop : public Server {
 protected:
  std::vector<std::unique_ptr<ProtocolPeer>> MidRequest() {
    board_->LoginGuard().SetLimits({5, 60000, 60000, 60000});
    board_->SetTimeouts({60000, 60000, 5000});
    ExecuteCommand("stop");  // no new source pictures: a live request waits
    std::vector<std::unique_ptr<ProtocolPeer>> v;
    v.push_back(Peer());  // connected, nothing sent
    v.push_back(Peer());
    v.back()->Request(kLogin, 72);  // login body missing
    v.push_back(Peer());
    v.back()->Request(kLogin, 72);
    LoginRequest l;
    SetField(l.username, "alice");
    SetField(l.password, "bad");
    const auto lb = Encode(l);
    v.back()->Send(lb.data(), lb.size());  // refused: its answer waits a minute
    for (uint32_t code : {kCommand, kDayIndex, kFrameData, kLiveImage}) {
      v.push_back(LoggedIn());
      v.back()->Request(code);
      if (code == kCommand) v.back()->Params(Params(100));  // and the line never comes
      if (code == kLiveImage) {
        CameraRecord r;
        SetField(r.id, "cam1");
        const auto rb = Encode(r);
        v.back()->Send(rb.data(), rb.size());
        ParamBlock w;
        v.back()->ReadParams(w);
        EXPECT_EQ(w.word[0], 1u);
        std::vector<uint8_t> skip(w.word[1]);
        v.back()->Receive(skip.data(), skip.size());
        v.back()->Request(kLiveImage);
        v.back()->Send(rb.data(), rb.size());  // the second waits for a picture that never comes
      }
    }
    v.push_back(LoggedIn());  // idle after its login
    PumpFor(100);
    EXPECT_EQ(board_->GetConnectionCount(), 8);
    return v;
  }
};

TEST_F(ServerStop, DelCardEndsEveryConnectionAtOnce) {
  auto peers = MidRequest();
  // And one whose next line waits for the tick to take the ones before it.
  peers.push_back(LoggedIn());
  auto burst = Burst(*peers.back(), "cam1", 12);
  ASSERT_TRUE(WaitFor([&] { return board_->QueuedLineCount() == dvrServerBoard::kMaxQueuedLinesPerConnection; }));
  board_.reset();
  const auto t0 = Clock::now();
  ExecuteCommand("delcard srv");
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  EXPECT_FALSE(g_registry->FindBoard("srv"));
  for (auto& p : peers) EXPECT_TRUE(p->Closed());
}

TEST_F(ServerStop, TheStopSequenceEndsEveryConnectionAtOnce) {
  auto peers = MidRequest();
  board_.reset();
  ExecuteCommand("quit");
  ASSERT_TRUE(QuitRequested());
  const auto t0 = Clock::now();
  SystemShutdown();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  for (auto& p : peers) EXPECT_TRUE(p->Closed());
}

}  // namespace
