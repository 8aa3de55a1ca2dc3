// Two recorders of this build on one machine: A, the headless program, records two test-board
// cameras and serves them on 127.0.0.1; B, in this process on the display, records a camera of
// its own and views A through a client board that connects by itself. Checked on screen: A's
// cameras live in B's live window, A's recordings in B's record viewer; and in B's files: its own
// camera recorded on across the connects, the password nowhere in clear.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/system.h"
#include "gui/live/camera_window.h"
#include "gui/gui_manager.h"
#include "gui/live/live_window.h"
#include "gui/viewer/search_dialog.h"
#include "gui/viewer/viewer_window.h"
#include "platform/clock.h"
#include "remote/client_board.h"
#include "store/file_system.h"
#include "tests/store/store_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"
#include "tests/remote/search_today.h"
#include "tests/support/free_port.h"

namespace {

using namespace dvrguitest;

const char* const kPassword = "Zebra-7731";

// Recorder A: the headless program in a data directory of its own, fed its lines on standard input.
class HeadlessRecorder {
 public:
  HeadlessRecorder(const std::string& dir, const std::string& drives) : dir_(dir) {
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("DVR_DRIVES", drives.c_str(), 1);
      setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
      unsetenv("DISPLAY");
      execl(DVR_CONSOLE_PATH, DVR_CONSOLE_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
  }
  ~HeadlessRecorder() { Stop(); }
  std::string Log() const { return dvrtest::ReadFile(dir_ + "/vantor.log"); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  // "quit", then its end (killed after 20 s); its exit status, or -1.
  int Stop() {
    if (pid_ <= 0) return -1;
    const char quit[] = "quit\n";
    if (write(input_, quit, sizeof quit - 1) < 0) {
    }
    close(input_);
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = 0;
  int input_ = -1;
};

// Pixels of rect that differ between two screenshots by more than a few levels.
int ChangedPixels(const Screenshot& a, const Screenshot& b, const wxRect& rect) { return DifferingPixels(a, b, rect); }

wxRect PictureOnScreen(dvrCameraWindow* w) {
  const wxRect c = w->GetContentRect();
  return wxRect(w->ClientToScreen(c.GetTopLeft()), c.GetSize());
}

// The gaps (ms) between consecutive stored frames of a camera in B's store, by their ticks.
std::vector<int> FrameGaps(const char tail[4], int& frames) {
  std::vector<int> gaps;
  frames = 0;
  bool have = false;
  uint16_t last = 0;
  dvrIndexRecord r;
  for (uint32_t i = 0; g_fileSystem && g_fileSystem->ReadIndexRecord(r, 0, 0, i) && r.width; ++i) {
    if (std::memcmp(r.idTail, tail, 4) != 0) continue;
    if (have) gaps.push_back(static_cast<uint16_t>(r.tick - last));
    last = r.tick;
    have = true;
    ++frames;
  }
  return gaps;
}

class TwoRecorders : public ::testing::Test {
 protected:
  static dvrLiveWindow* Live() {
    return g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  }
  static dvrViewerWindow* View() {
    return g_guiManager ? dynamic_cast<dvrViewerWindow*>(g_guiManager->GetWindow(dvrWindowKind::Viewer)) : nullptr;
  }
  // The four-window layout, so that no picture covers another: until no two windows overlap.
  static void Four(dvrCameraParentWindow* w) {
    wxCommandEvent e(wxEVT_TOOL, dvrCameraParentWindow::kToolFour);
    e.SetEventObject(w->GetToolBar());
    w->GetEventHandler()->ProcessEvent(e);
    EXPECT_TRUE(PumpUntil([w] {
      for (int i = 0; i < w->GetCount(); ++i)
        for (int j = i + 1; j < w->GetCount(); ++j)
          if (w->GetWindowAt(i)->GetScreenRect().Intersects(w->GetWindowAt(j)->GetScreenRect())) return false;
      return true;
    })) << "the four-window layout";
  }
  static std::shared_ptr<dvrCamera> Cam(const char* id) { return g_registry->Cameras().FindExact(id); }
  static bool Showing(const char* id) {
    std::shared_ptr<dvrCamera> c = Cam(id);
    std::shared_ptr<dvrImageBuffers> b = c ? c->GetImageRef() : nullptr;
    return b && b->GetWidth() == 352;
  }

  std::unique_ptr<wxTimer> timer_;
  bool searched_ = false;
};

TEST_F(TwoRecorders, BShowsAndPlaysBackAsCamerasWhileItsOwnCameraRecords) {
  storetest::StoreDir aStore;
  aStore.MakeDrives({{'d', 1}});
  const std::string aDir = aStore.root() + "/..";
  storetest::StoreDir bStore;  // B's drives: this process's DVR_DRIVES from here on
  bStore.MakeDrives({{'d', 1}});
  const uint16_t port = dvrtest::FreeLoopbackPort();

  dvrtest::WriteFile(aDir + "/autoexec.vtd",
                     "addcard null nb\naddcamera nb 0 cam1 10\naddcamera nb 1 cam2 10\n"
                     "adduser alice\nset user alice pass string " + std::string(kPassword) +
                         "\nset user alice c_remote int 1\naddcard server srv\nset board srv maxconns int 4\nset board srv port int " +
                         std::to_string(port) + "\nstart\nfrobnicate served\n");
  HeadlessRecorder a(aDir, aStore.root());
  for (int i = 0; i < 3000 && !a.Logged("Unknown command: frobnicate"); ++i) usleep(10000);
  ASSERT_TRUE(a.Logged("Unknown command: frobnicate")) << a.Log();
  const auto aRecords = std::chrono::steady_clock::now();  // A's "start" came before that line

  auto rec = std::make_unique<Recorder>(
      "addcard null nb\naddcamera nb 0 local 10\nstart\naddcard client other\nset board other ident string A\n"
      "set board other host string 127.0.0.1\nset board other port int " + std::to_string(port) +
      "\nset board other username string alice\nset board other password string " + kPassword +
      "\nset board other autoconnect int 1\n");
  if (wxWindow* main = g_guiManager->GetMainFrame()) main->Hide();
  auto client = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("other"));
  ASSERT_TRUE(client);
  // A login (password hashing in a sanitized build) on a loaded machine can take longer than the
  // usual block time-out: the connects from here on wait longer, and an autoconnect that ran out
  // of time before is repeated as a user would, with "connect".
  dvrClientTimeouts patient;
  patient.blockMs = 40000;
  client->SetTimeouts(patient);
  auto connected = [&] { return client->IsConnected() && Cam("A_cam1") && Cam("A_cam2"); };
  PumpUntil([&] { return connected() || (!client->IsConnecting() && !client->IsConnected()); }, 60000);
  EXPECT_NE(dvrtest::ReadFile(*rec / "vantor.log").find("[CLIENT] Opened connection to 127.0.0.1:"), std::string::npos)
      << "autoconnect";
  if (!client->IsConnected() && !client->IsConnecting()) ExecuteCommand("set board other connect int 1");
  ASSERT_TRUE(PumpUntil(connected, 60000)) << client->GetSettings()->GetString("lastmsg") << "\nA:\n" << a.Log()
                                           << "\nB:\n" << dvrtest::ReadFile(*rec / "vantor.log");

  // Live: A's two cameras beside B's own, their test patterns moving.
  ExecuteCommand("openwindow live");
  ASSERT_TRUE(PumpUntil([] { return Live() && Live()->IsReady(); }));
  // A live window open from the start shows the cameras it had; this one is new, but a user's
  // "openwindow camera *" gives every camera its window either way.
  ExecuteCommand("openwindow camera *");
  ASSERT_TRUE(PumpUntil([] { return Live()->GetCount() == 3; })) << Live()->GetCount();
  Four(Live());
  ASSERT_TRUE(PumpUntil([] { return Showing("A_cam1") && Showing("A_cam2"); }, 30000));
  std::vector<dvrCameraWindow*> remote;
  for (int i = 0; i < Live()->GetCount(); ++i)
    if (Live()->GetWindowAt(i)->GetCameraId().rfind("A_", 0) == 0) remote.push_back(Live()->GetWindowAt(i));
  ASSERT_EQ(remote.size(), 2u);
  const Screenshot live1 = ShotWhen("two_recorders-live-1", [&](const Screenshot& s) {
    return s.DistinctColours(PictureOnScreen(remote[0]), 64) > 8 && s.DistinctColours(PictureOnScreen(remote[1]), 64) > 8;
  });
  // A's pattern moves with A's own capture, which a loaded machine slows: a second at least,
  // more while it has hardly moved.
  Screenshot live2;
  auto moved = [&](dvrCameraWindow* w) {
    const wxRect r = PictureOnScreen(w);
    return ChangedPixels(live1, live2, r) > r.width * r.height / 100;
  };
  ShotWhen("two_recorders-live-2", [&](const Screenshot& s) {
    live2 = s;
    return moved(remote[0]) && moved(remote[1]);
  });
  for (dvrCameraWindow* w : remote) {
    SCOPED_TRACE(w->GetCameraId() + " " + live1.Path());
    EXPECT_GT(live1.DistinctColours(PictureOnScreen(w), 64), 8) << "a picture, not a plain fill";
    EXPECT_TRUE(moved(w)) << "the pattern moved";
  }

  // The record viewer over the board: A's recording plays, its time advancing. The playback steps
  // once per tick, faster than A records, and stops at the last frame the search found: with only
  // a few seconds recorded it could be over before the first look.
  ASSERT_TRUE(PumpUntil([&] { return std::chrono::steady_clock::now() - aRecords > std::chrono::seconds(12); }, 20000));
  timer_ = SearchTodayWhenAsked(searched_);
  ExecuteCommand("openwindow viewer other");
  ASSERT_TRUE(PumpUntil([&] { return searched_ && View() && View()->IsReady(); }, 40000));
  dvrViewerWindow* v = View();
  EXPECT_EQ(v->GetCount(), 2);
  Four(v);
  const wxString shownBefore = v->GetTimeBox()->GetLabel();
  v->PlaybackButton(105);  // play
  ASSERT_TRUE(PumpUntil([&] { return v->GetTimeBox()->GetLabel() != shownBefore; }, 20000)) << "a first frame shown";
  const Screenshot play1 = TakeScreenshot("two_recorders-viewer-1");
  const wxString t1 = v->GetTimeBox()->GetLabel();
  // Over the network a loaded machine may take a while for the next second of playback.
  PumpUntil([&] { return v->GetTimeBox()->GetLabel() > t1; }, 20000);
  const wxRect timeBox(v->GetTimeBox()->GetScreenPosition(), v->GetTimeBox()->GetSize());
  const Screenshot play2 = ShotWhen("two_recorders-viewer-2", [&](const Screenshot& s) { return ChangedPixels(play1, s, timeBox) > 0; });
  const wxString t2 = v->GetTimeBox()->GetLabel();
  EXPECT_GT(t2, t1) << t1 << " -> " << t2;
  EXPECT_GT(ChangedPixels(play1, play2, timeBox), 0);
  for (int i = 0; i < v->GetCount(); ++i) {
    dvrCameraWindow* w = v->GetWindowAt(i);
    const wxRect r = PictureOnScreen(w);
    SCOPED_TRACE(w->GetCameraId() + " " + play1.Path());
    EXPECT_GT(play2.DistinctColours(r, 64), 8) << "a recorded picture, not a plain fill";
    // The pattern band at the top moves a little from second to second.
    EXPECT_GT(ChangedPixels(play1, play2, r), 200) << "the recording plays";
  }
  // A second connect while B records and the viewer plays: B's own camera goes on, and the
  // viewer's requests, begun on the first connection, leave the new one alone.
  const uint64_t before = Cam("local")->GetStatistics().stored.load();
  // A capture thread counts its pictures from 0: a restart would show as a smaller count.
  const int64_t pictures = Cam("local")->GetImageRef()->GetTag();
  ExecuteCommand("set board other connect int 1");
  ASSERT_TRUE(PumpUntil([&] { return !client->IsConnecting() && client->IsConnected() && Showing("A_cam1"); }, 60000))
      << client->GetSettings()->GetString("lastmsg") << "\nA:\n" << a.Log() << "\nB:\n" << dvrtest::ReadFile(*rec / "vantor.log");
  // Its count goes on from where it was, never from 0 again.
  int64_t lowest = INT64_MAX;
  EXPECT_TRUE(PumpUntil([&] {
    const int64_t tag = Cam("local")->GetImageRef()->GetTag();
    lowest = std::min(lowest, tag);
    return tag > pictures + 5;
  })) << "B's own camera goes on";
  EXPECT_GE(lowest, pictures) << "B's own camera was not restarted";
  EXPECT_TRUE(client->IsConnected());
  EXPECT_FALSE(client->IsLost());
  EXPECT_GE(before, 20u);
  // And its frames reach the store across the connect.
  int frames = 0;
  std::vector<int> gaps;
  EXPECT_TRUE(PumpUntil([&] {
    gaps = FrameGaps("ocal", frames);
    return frames > static_cast<int>(before) + 10;
  })) << frames << " frames stored, " << before << " before the connect";
  int longest = 0;
  for (int g : gaps) longest = std::max(longest, g);
  EXPECT_LT(longest, 1500) << "B's own camera, frames " << frames;

  // The viewer closed, the live view is back: its "&Remote" item connects the board anew, in the
  // background, and gives every camera its window, A's once the connect has built them.
  v->Close();
  ASSERT_TRUE(PumpUntil([] { return !View() && Live() && Live()->IsReady(); }, 20000));
  const std::vector<std::shared_ptr<dvrBoard>> boards = g_registry->GetBoards();
  const int board = static_cast<int>(std::find(boards.begin(), boards.end(), client) - boards.begin());
  ASSERT_LT(board, static_cast<int>(boards.size()));
  ASSERT_NE(Live()->GetRemoteMenu(), nullptr);
  ASSERT_NE(Live()->GetRemoteMenu()->FindItem(dvrCameraParentWindow::kRemoteMenuBase + board), nullptr);
  wxCommandEvent item(wxEVT_MENU, dvrCameraParentWindow::kRemoteMenuBase + board);
  item.SetEventObject(Live());
  Live()->GetEventHandler()->ProcessEvent(item);
  auto remoteCount = [] {
    int n = 0;
    for (int i = 0; i < Live()->GetCount(); ++i) n += Live()->GetWindowAt(i)->GetCameraId().rfind("A_", 0) == 0;
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return Live()->GetCount() == 3 && remoteCount() == 2; }, 60000))
      << Live()->GetCount() << " windows; " << client->GetSettings()->GetString("lastmsg");

  ExecuteCommand("savesettings settings.vtd");
  rec->Stop();
  const std::string settings = dvrtest::ReadFile(*rec / "settings.vtd");
  EXPECT_NE(settings.find("set board other password string enc1:"), std::string::npos) << settings;
  EXPECT_EQ(settings.find(kPassword), std::string::npos) << settings;
  const std::string log = dvrtest::ReadFile(*rec / "vantor.log");
  EXPECT_NE(log.find("[CLIENT] Login successful!"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  rec.reset();
  EXPECT_EQ(a.Stop(), 0) << a.Log();
}

}  // namespace
