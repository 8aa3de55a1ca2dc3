// The client board against a server written from the protocol's tables with hostile replies:
// each ends in the Part's text or a clean failure, the ticks go on, nothing hangs or crashes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/system/wiring.h"
#include "capture/camera.h"
#include "capture/registry.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "remote/client_board.h"
#include "tests/support/test_support.h"

using Clock = std::chrono::steady_clock;

namespace {

// fake_server.py in one mode, stopped by its pid.
class FakeServer {
 public:
  explicit FakeServer(const std::string& mode) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string script = std::string(DVR_SOURCE_DIR) + "/tests/remote/fake_server.py";
      execlp("python3", "python3", script.c_str(), mode.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toServer_ = fdopen(in[1], "w");
    fromServer_ = fdopen(out[0], "r");
    port_ = std::stoi(Line());
  }
  ~FakeServer() {
    if (toServer_) fclose(toServer_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fromServer_) fclose(fromServer_);
  }
  int Port() const { return port_; }
  // The command lines the server received, joined by '|'.
  std::string Lines() {
    fputs("?\n", toServer_);
    fflush(toServer_);
    return Line();
  }

 private:
  std::string Line() {
    char buf[4096] = {};
    if (!fgets(buf, sizeof buf, fromServer_)) return "0";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  FILE* toServer_ = nullptr;
  FILE* fromServer_ = nullptr;
  int port_ = 0;
};

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ResetQuitRequest();
    InstallSubsystems();
    SystemStart();
    for (const char* line : {"addcard null nb", "addcamera nb 0 local1 10", "start", "addcard client cl",
                             "set board cl ident string A", "set board cl host string 127.0.0.1",
                             "set board cl username string alice", "set board cl password string pw"})
      ExecuteCommand(line);
    client_ = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("cl"));
    ASSERT_TRUE(client_);
    dvrClientTimeouts t;
    t.connectMs = 1000;
    t.blockMs = 1000;
    t.emptyRetryMs = 100;
    client_->SetTimeouts(t);
  }
  void TearDown() override {
    client_.reset();
    SystemShutdown();
    ResetQuitRequest();
    std::filesystem::current_path(old_);
  }
  bool Pump(const std::function<bool()>& done, int ms = 8000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > end) return false;
      ExecuteCommand("refresh");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void PumpFor(int ms) { Pump([] { return false; }, ms); }
  // Connects to the server; true when the board came up with its cameras.
  bool Connect(FakeServer& s) {
    ExecuteCommand("set board cl port int " + std::to_string(s.Port()));
    ExecuteCommand("set board cl connect int 1");
    Pump([&] { return !client_->IsConnecting(); });
    ExecuteCommand("refresh");
    return client_->IsConnected();
  }
  std::shared_ptr<dvrCamera> Cam(const char* id) { return g_registry->Cameras().FindExact(id); }

  dvrtest::TempDir dir_;
  std::filesystem::path old_;
  std::shared_ptr<dvrClientBoard> client_;
};

// Each hostile mode gets its own server process. The connect must fail and leave no camera from
// the server's list. It must also leave a non-empty "lastmsg" on the board, and the local camera
// local1 must still be running.
TEST_F(Hostile, CameraListsBeyondTheirBoundsFailTheConnect) {
  for (const char* mode : {"cameras257", "script_huge", "silent"}) {
    SCOPED_TRACE(mode);
    FakeServer s(mode);
    EXPECT_FALSE(Connect(s));
    EXPECT_FALSE(Cam("A_cam1"));
    EXPECT_FALSE(client_->GetSettings()->GetString("lastmsg").empty());
    EXPECT_TRUE(Cam("local1")->IsRunning());
  }
}

// In same_tail mode the server lists two cameras whose names both end in "cam1". The client names
// the first A_cam1 and the second A_2_cam1, keeping each full remote name for forwarding. Settings
// lines from the server may set camera values such as brightness 41, but the global com1 must stay
// as it was.
TEST_F(Hostile, SameTailsGetTheirOwnIdentifiersAndOnlyCameraLinesRun) {
  FakeServer s("same_tail");
  const int com1 = g_globalSettings->GetInt("com1");
  ASSERT_TRUE(Connect(s));
  auto front = std::dynamic_pointer_cast<dvrClientCamera>(Cam("A_cam1"));
  auto back = std::dynamic_pointer_cast<dvrClientCamera>(Cam("A_2_cam1"));
  ASSERT_TRUE(front && back);
  EXPECT_EQ(front->GetRemoteId(), "front_cam1");
  EXPECT_EQ(back->GetRemoteId(), "back_cam1");
  EXPECT_EQ(front->GetSettings()->GetInt("brightness"), 41);
  EXPECT_EQ(g_globalSettings->GetInt("com1"), com1);
  EXPECT_FALSE(client_->IsLost());
  // Forwarded lines carry the full remote identifier.
  ExecuteCommand("set camera A_2_cam1 contrast int 12");
  ExecuteCommand("dome A_cam1 left 3");
  // The fake server writes down a line when it has read it, a moment after the send returns.
  const std::string want = "set camera back_cam1 contrast int 12|dome front_cam1 left 3";
  // Polls the server's log up to 500 times, 10 ms apart, so the final check does not race the
  // server's read of the second command.
  for (int i = 0; i < 500 && s.Lines() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.Lines(), want);
}

// For each mode the receiver thread marks the board lost on its own. This loop only sleeps and
// does not tick, so the cameras are still registered until a refresh runs Poll.
TEST_F(Hostile, LivePicturesOutOfBoundsLoseTheBoardAndPollDisconnectsIt) {
  for (const char* mode : {"size_big", "wide", "close42"}) {
    SCOPED_TRACE(mode);
    FakeServer s(mode);
    ASSERT_TRUE(Connect(s));
    ASSERT_TRUE(Cam("A_cam1"));
    // The receiver gives up on its own thread; the cameras go only in the GUI thread's Poll.
    const auto end = Clock::now() + std::chrono::seconds(8);
    while (!client_->IsLost() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Capture threads subscribe by themselves; the test thread does not tick meanwhile.
    ASSERT_TRUE(client_->IsLost());
    // No refresh has run since the loss, so the remote camera is still in the registry here.
    EXPECT_TRUE(Cam("A_cam1"));
    // This single refresh runs Poll, which must disconnect the board and remove A_cam1 while
    // leaving local1 running.
    ExecuteCommand("refresh");
    EXPECT_FALSE(client_->IsConnected());
    EXPECT_FALSE(Cam("A_cam1"));
    EXPECT_TRUE(Cam("local1")->IsRunning());
  }
}

// The pump lasts 2.5 s, many times the 100 ms emptyRetryMs. Repeated empty replies for one camera
// must neither lose nor disconnect the board.
TEST_F(Hostile, OneCameraWithoutPicturesKeepsTheBoardConnected) {
  FakeServer s("empty_one");
  ASSERT_TRUE(Connect(s));
  PumpFor(2500);
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_FALSE(client_->IsLost());
}

// Each case pairs a server mode with the playback call it breaks. It also records whether the
// client logs the version-mismatch line, which only idx24 expects.
TEST_F(Hostile, PlaybackRepliesOutOfBoundsFailTheRequest) {
  struct Case {
    const char* mode;
    std::function<int(dvrClientBoard&)> request;
    bool mismatch;  // "[CLIENT] Version mismatch!"
  } cases[] = {
      {"idx24", [](dvrClientBoard& b) { dvrIndexRecord r; return b.ReadIndexRecord(r, 0, 0, 0); }, true},
      {"days257", [](dvrClientBoard& b) { dvrDateSlot d[256]; int n = 0; return b.ListRecordedDays(d, n); }, false},
      {"list9", [](dvrClientBoard& b) { dvrPositionEntry l[8]; uint32_t n = 0; return b.ListPlaybackItems(l, n); },
       false},
      {"day_n257",
       [](dvrClientBoard& b) {
         auto block = std::make_unique<dvrDayBlock>();
         dvrDayCounts counts;
         std::vector<dvrDayCounts> inputs(256);
         // Gives LoadDayIndex room for 256 per-input count records, all held by the vector for the
         // duration of the call.
         return b.LoadDayIndex(dvrRecordDate{126, 11, 16}, *block, counts, inputs.data());
       },
       false},
      {"frame_big",
       [](dvrClientBoard& b) {
         std::vector<uint8_t> buf(0x20000);
         uint32_t n = 0;
         // The buffer's own size is passed as the last argument, so the reply can be judged
         // against the space given.
         return b.ReadFrameData(buf.data(), n, 0, 0, 0, buf.size());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeServer s(c.mode);
    ASSERT_TRUE(Connect(s));
    // The capture starts after Connect, so only log lines from the request itself are checked for
    // the mismatch text.
    dvrtest::LogCapture log;
    EXPECT_EQ(c.request(*client_), 0);
    EXPECT_EQ(log.Contains("[CLIENT] Version mismatch!"), c.mismatch);
    // The connection is out of step: the board is lost, and the next request fails at once.
    EXPECT_TRUE(client_->IsLost());
    // Once the board is lost, a further playback command must return 0 without waiting on the
    // socket.
    EXPECT_EQ(client_->PlaybackCommand(4), 0);
    ExecuteCommand("refresh");
    EXPECT_FALSE(client_->IsConnected());
  }
}

// silent42 connects and then stalls. Deleting the card must still finish within 1.5 s, and the
// time counted covers both delcard and dropping the test's reference.
TEST_F(Hostile, DelCardWhileALivePictureStalls) {
  FakeServer s("silent42");
  ASSERT_TRUE(Connect(s));
  PumpFor(100);
  const auto t0 = Clock::now();
  ExecuteCommand("delcard cl");
  client_.reset();
  EXPECT_FALSE(Cam("A_cam1"));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
}

}  // namespace
