// Remote playback (mode 9) through the client board against a server of this build shows the
// same frames at the same steps as the local viewer (mode 0) on the same store.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/system/wiring.h"
#include "capture/camera.h"
#include "capture/registry.h"
#include "core/system.h"
#include "platform/tcp_socket.h"
#include "remote/client_board.h"
#include "remote/server_board.h"
#include "store/file_system.h"
#include "store/playback.h"
#include "tests/store/store_fixture.h"
#include "tests/support/free_port.h"

using namespace storetest;
using Clock = std::chrono::steady_clock;

namespace {

// kDay is seconds per day. D is a point two days past zero, used as the recorded day in both
// tests.
const long kDay = 86400;
const long D = 2 * kDay;

struct Frame {
  int page;
  long second;
  int input;
};

// Logs the camera and time of each frame shown, whichever way it came.
class TimeSink : public dvrPlaybackWindow {
 public:
  // Several sinks can share one log string, so the local pair writes to one log and the remote
  // pair to another.
  TimeSink(std::string id, std::string* log) : id_(std::move(id)), log_(log) {}
  std::string CameraIdentifier() const override { return id_; }
  // Local playback passes a drive, page and frame, so the record is read from the local store. If
  // there is no file system or the read fails, the method returns 0 and logs nothing.
  int ShowRecordedFrame(int drive, int page, uint32_t frame) override {
    dvrIndexRecord r;
    if (!g_fileSystem || !g_fileSystem->ReadIndexRecord(r, drive, page, frame)) return 0;
    Log(page, r);
    return 1;
  }
  // Remote playback passes the record it already fetched, so nothing is read here.
  int FetchRecordedFrame(int drive, int page, const dvrIndexRecord& r) override {
    Log(page, r);
    return 1;
  }

 private:
  // Appends " <id after its first three characters><page>@h:m:s" with fields left unpadded. For
  // example, camA on page 0 at 10:00:01 gives " A0@10:0:1".
  void Log(int page, const dvrIndexRecord& r) {
    *log_ += " " + id_.substr(3) + std::to_string(page) + "@" + std::to_string(r.hour) + ":" +
             std::to_string(r.minute) + ":" + std::to_string(r.second);
  }
  std::string id_;
  std::string* log_;
};

// A recorder on dir's store that serves it and views it through the client board "cl"
// (identifier "R"), connected once Start returns true; lines run before the boards are made.
class RemotePair {
 public:
  // started_ is set before any check, so the destructor shuts the system down even when Start
  // returns false partway through.
  bool Start(const StoreDir& dir, const std::vector<std::string>& lines = {}) {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.root() + "/..");
    setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
    ResetQuitRequest();
    InstallSubsystems();
    SystemStart();
    started_ = true;
    if (!g_fileSystem) return false;
    // Comparing the server board's listening port with the chosen free port confirms the server
    // actually bound where the client will connect.
    const uint16_t port = dvrtest::FreeLoopbackPort();
    std::vector<std::string> all = lines;
    for (const std::string& line :
         {std::string("adduser alice"), std::string("set user alice pass string pw"),
          std::string("set user alice c_remote int 1"), std::string("addcard server srv"),
          std::string("set board srv maxconns int 8"), "set board srv port int " + std::to_string(port),
          std::string("addcard client cl"), std::string("set board cl ident string R"),
          std::string("set board cl host string 127.0.0.1"), "set board cl port int " + std::to_string(port),
          std::string("set board cl username string alice"), std::string("set board cl password string pw"),
          std::string("set board cl connect int 1")})
      all.push_back(line);
    // The caller's lines run first, so any cameras they add exist before the server and client
    // boards are created.
    for (const std::string& line : all) ExecuteCommand(line);
    auto srv = std::dynamic_pointer_cast<dvrServerBoard>(g_registry->FindBoard("srv"));
    if (!srv || srv->GetListeningPort() != port) return false;
    client = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("cl"));
    if (!client) return false;
    return Pump([&] { return !client->IsConnecting() && client->IsConnected(); });
  }
  // Runs the main tick until done() holds; the result of done().
  bool Pump(const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < until) {
      ExecuteCommand("refresh");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  ~RemotePair() {
    if (!started_) return;
    client.reset();
    SystemShutdown();
    ResetQuitRequest();
    unsetenv("DVR_SERVER_ADDRESS");
    std::filesystem::current_path(old_);
  }

  std::shared_ptr<dvrClientBoard> client;

 private:
  std::filesystem::path old_;
  bool started_ = false;
};

// Marks every window shown, loads day D and seeks to the hour. "play" or "back" set the direction,
// and any other string leaves it unchanged. Each step writes " |" before ReadNext, so the log
// shows which step produced which frames.
std::string Steps(dvrPlayback& pb, int hour, const std::string& control, int steps, std::string& log) {
  for (int i = 0; i < dvrPlayback::kMaxCameras; ++i) pb.windowShown[i] = 1;
  EXPECT_EQ(pb.LoadDay(RecordAt(D).date), 1);
  EXPECT_EQ(pb.SeekHour(hour), 1);
  if (control == "play") pb.PlayForward();
  if (control == "back") pb.PlayBackward();
  for (int i = 0; i < steps; ++i) {
    log += " |";
    pb.ReadNext();
  }
  return log;
}

// Each case builds a one-drive store and replays it twice, first through local playback and then
// through the client board. The two logs must match exactly.
TEST(RemotePlayback, ModeNineShowsWhatModeZeroShows) {
  const long h8 = D + 8 * 3600, h10 = D + 10 * 3600;
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    int hour;
    const char* control;
    int steps;
  } cases[] = {
      {"two alternating cameras",
       {{0, h10, 0}, {0, h10 + 1, 1}, {0, h10 + 2, 0}, {0, h10 + 3, 1}, {0, h10 + 4, 0}, {0, h10 + 5, 1}}, 0, "play",
       4},
      {"backward across hours", {{0, h8, 0}, {0, h8 + 1, 0}, {0, h10, 0}, {0, h10 + 1, 0}, {0, h10 + 2, 0}}, 10,
       "back", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreDir dir;
    dir.MakeDrives({{'c', 1}});
    std::vector<dvrIndexRecord> recs;
    for (const Frame& f : c.frames) {
      // Input 0 maps to camA and input 1 to camB, matching the two TimeSinks registered for each
      // run.
      std::string id = std::string("cam") + static_cast<char>('A' + f.input);
      recs.push_back(RecordAt(f.second, f.input, id.c_str()));
    }
    // CraftFrames returns the end offset that WritePosition needs. The counters and the position
    // both hold the frame count.
    const uint32_t end = dir.CraftFrames('c', 0, 0, 0, recs);
    dir.WriteCounters('c', {static_cast<uint32_t>(recs.size())});
    dir.WritePosition(0, 0, static_cast<uint32_t>(recs.size()), end);

    RemotePair pair;
    ASSERT_TRUE(pair.Start(dir));
    auto& client = pair.client;

    std::string local, remote;
    TimeSink la("camA", &local), lb("camB", &local), ra("camA", &remote), rb("camB", &remote);
    dvrPlaybackWindow* list[2];
    int count = 2;
    // The same two-slot array serves both runs, with its entries swapped between blocks. The
    // globals are cleared afterwards so they do not point at this stack frame.
    ViewerCameraWindows = list;
    ViewerCameraWindowCount = &count;
    {
      list[0] = &la;
      list[1] = &lb;
      dvrPlayback pb(0);
      Steps(pb, c.hour, c.control, c.steps, local);
    }
    {
      list[0] = &ra;
      list[1] = &rb;
      // The requests run on this thread while the server's tick runs on another.
      std::atomic<bool> done{false};
      std::thread tick([&] {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
      dvrPlayback pb(client.get());
      Steps(pb, c.hour, c.control, c.steps, remote);
      done = true;
      tick.join();
      // After playback the same connection must still answer a day listing, which reports exactly
      // the one recorded day.
      dvrDateSlot days[256];
      int n = 0;
      EXPECT_EQ(client->ListDays(days, n), 1);
      EXPECT_EQ(n, 1);
    }
    ViewerCameraWindows = nullptr;
    ViewerCameraWindowCount = nullptr;
    // The local log must contain at least one frame, so the equality check below cannot pass on
    // two empty logs.
    EXPECT_NE(local.find('@'), std::string::npos);
    EXPECT_EQ(remote, local);
  }
}

TEST(RemotePlayback, EachCameraGetsItsOwnCountsWhateverTheServersInputOrder) {
  const long h8 = D + 8 * 3600, h10 = D + 10 * 3600;
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  // camA on board input 0 recorded at 10:00, camB on input 1 at 8:00.
  const std::vector<dvrIndexRecord> recs = {RecordAt(h8, 1, "camB"), RecordAt(h10, 0, "camA"),
                                            RecordAt(h10 + 1, 0, "camA")};
  const uint32_t end = dir.CraftFrames('c', 0, 0, 0, recs);
  dir.WriteCounters('c', {static_cast<uint32_t>(recs.size())});
  dir.WritePosition(0, 0, static_cast<uint32_t>(recs.size()), end);
  RemotePair pair;
  // The server lists camB before camA, so the client numbers them the other way round.
  ASSERT_TRUE(pair.Start(dir, {"addcard null nb", "addcamera nb 1 camB 10", "addcamera nb 0 camA 10"}));
  std::shared_ptr<dvrCamera> a, b;
  // Ticks until both remote cameras, R_camA and R_camB, are registered on the client.
  ASSERT_TRUE(pair.Pump([&] {
    a = g_registry->Cameras().FindExact("R_camA");
    b = g_registry->Cameras().FindExact("R_camB");
    return a && b;
  }));
  // These are the inputs the client itself assigned. They must differ, or the counts could not be
  // told apart.
  const int ia = a->GetInput().input.load(), ib = b->GetInput().input.load();
  ASSERT_NE(ia, ib);
  dvrPlayback pb(pair.client.get());
  ASSERT_EQ(pb.LoadDay(RecordAt(D).date), 1);
  // camA's two frames at 10:00:00 and 10:00:01 must land under its own input: 2 in hour 10, 0 in
  // hour 8, and 2 at minute index 600 (10*60). camB's single 8:00 frame gives 1 in hour 8. The
  // day's hour-10 total is also 2, since only camA recorded then.
  EXPECT_EQ(pb.inputCounts[ia].hourFrames[10], 2u);
  EXPECT_EQ(pb.inputCounts[ia].hourFrames[8], 0u);
  EXPECT_EQ(pb.inputCounts[ib].hourFrames[8], 1u);
  EXPECT_EQ(pb.inputCounts[ib].hourFrames[10], 0u);
  EXPECT_EQ(pb.inputCounts[ia].minuteFrames[10 * 60], 2u);
  EXPECT_EQ(pb.dayCounts.hourFrames[10], 2u);
}

}  // namespace
