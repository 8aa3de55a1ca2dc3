// A recorder on the display that views itself through a client board: its server on 127.0.0.1
// serves its own test camera, the client board shows it as "A_cam1". Checked on screen: what the
// live view, the record viewer and the settings window show of a connect that the user asked for
// or that the settings made, and what a refused login tells.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/system.h"
#include "core/users.h"
#include "gui/live/camera_menus.h"
#include "gui/live/camera_window.h"
#include "gui/gui_manager.h"
#include "gui/live/live_window.h"
#include "gui/main_window.h"
#include "gui/setup/setting_panel.h"
#include "gui/setup/setup_window.h"
#include "gui/viewer/search_dialog.h"
#include "gui/viewer/viewer_window.h"
#include "platform/password_hash.h"
#include "remote/client_board.h"
#include "tests/store/store_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/test_support.h"
#include "tests/support_gui/expect_dialogs.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"
#include "tests/remote/search_today.h"

namespace {

using namespace dvrguitest;

const char* const kPassword = "Zebra-7731";
const char* const kMismatch = "Username and password mismatch!";

class RemoteViews : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
    store_.MakeDrives({{'d', 1}});
    port_ = dvrtest::FreeLoopbackPort();
  }
  void TearDown() override {
    timer_.reset();
    if (dvrViewerWindow* v = View()) v->Destroy();
    PumpUntilIdle();
    client_.reset();
    rec_.reset();
    unsetenv("DVR_SERVER_ADDRESS");
  }
  // The recorder: camera cam1 recording, served to user alice, and the client board "other" that
  // logs in as alice with `password`. Users exist, so the windows ask for rights; alice holds them.
  void Start(const std::string& password, bool autoconnect, const std::string& extra = "") {
    // Few hash rounds: an autoconnect at start gets the board's own time-outs.
    const std::string hash = dvr::HashPassword(kPassword, 1000);
    const std::string p = std::to_string(port_);
    rec_ = std::make_unique<Recorder>(
        "addcard null nb\naddcamera nb 0 cam1 10\nadduser alice\nset user alice pass string " + hash +
        "\nset user alice c_remote int 1\nset user alice c_rec int 1\nset user alice c_brdsetup int 1\n"
        "addcard server srv\nset board srv maxconns int 8\nset board srv port int " + p +
        "\nstart\naddcard client other\nset board other ident string A\nset board other host string 127.0.0.1\n"
        "set board other port int " + p + "\nset board other username string alice\nset board other password string " +
        password + "\n" + (autoconnect ? "set board other autoconnect int 1\n" : "") + extra);
    client_ = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("other"));
    ASSERT_TRUE(client_);
    if (!autoconnect) {
      dvrClientTimeouts patient;
      patient.blockMs = 40000;
      client_->SetTimeouts(patient);
    }
    g_registry->Users().SetCurrentUser(g_registry->Users().Find("alice"));
  }
  static dvrLiveWindow* Live() {
    return g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  }
  static dvrViewerWindow* View() {
    return g_guiManager ? dynamic_cast<dvrViewerWindow*>(g_guiManager->GetWindow(dvrWindowKind::Viewer)) : nullptr;
  }
  static dvrSetupWindow* SetupWindow() {
    return g_guiManager ? dynamic_cast<dvrSetupWindow*>(g_guiManager->GetWindow(dvrWindowKind::Setup)) : nullptr;
  }
  static std::shared_ptr<dvrCamera> Cam(const char* id) { return g_registry->Cameras().FindExact(id); }
  static dvrCameraWindow* WindowOf(dvrCameraParentWindow* parent, const std::string& id) {
    for (int i = 0; parent && i < parent->GetCount(); ++i)
      if (parent->GetWindowAt(i)->GetCameraId() == id) return parent->GetWindowAt(i);
    return nullptr;
  }
  static wxRect PictureOnScreen(dvrCameraWindow* w) {
    const wxRect c = w->GetContentRect();
    return wxRect(w->ClientToScreen(c.GetTopLeft()), c.GetSize());
  }
  int BoardIndex() const {
    const std::vector<std::shared_ptr<dvrBoard>> boards = g_registry->GetBoards();
    return static_cast<int>(std::find(boards.begin(), boards.end(), client_) - boards.begin());
  }
  static void Menu(wxWindow* w, int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  }
  // The message boxes shown until one has been, at most `ms`.
  static std::vector<ShownMessage> MessagesWhile(const std::function<void()>& act, int ms = 60000) {
    auto seen = std::make_shared<std::vector<ShownMessage>>();
    wxTEST_DIALOG(
        {
          act();
          PumpUntil([&] { return !seen->empty(); }, ms);
        },
        ExpectMessage(seen, wxID_OK));
    return *seen;
  }

  storetest::StoreDir store_;
  uint16_t port_ = 0;
  std::unique_ptr<Recorder> rec_;
  std::shared_ptr<dvrClientBoard> client_;
  std::unique_ptr<wxTimer> timer_;
  bool searched_ = false;
};

// The live view opened at start gets the cameras that the settings' autoconnect brings later, as
// its start would have shown them, and loses them when the board disconnects.
TEST_F(RemoteViews, AutoconnectAtStartShowsTheRemoteCamerasInTheOpenLiveView) {
  // The four-window layout at start: every picture in its own place.
  Start(kPassword, true, "set global global stmode int 4\n");
  ASSERT_TRUE(Live()) << "the start mode's live view";
  ASSERT_TRUE(PumpUntil([&] { return client_->IsConnected() && Cam("A_cam1"); }, 60000))
      << client_->GetSettings()->GetString("lastmsg") << "\n" << dvrtest::ReadFile(*rec_ / "vantor.log");
  ASSERT_TRUE(PumpUntil([&] { return WindowOf(Live(), "A_cam1") != nullptr; })) << Live()->GetCount();
  EXPECT_EQ(Live()->GetCount(), 2);
  EXPECT_NE(WindowOf(Live(), "cam1"), nullptr);
  // Arranged as at the start: the pictures apart, none iconized.
  const wxRect local = PictureOnScreen(WindowOf(Live(), "cam1")), remote = PictureOnScreen(WindowOf(Live(), "A_cam1"));
  EXPECT_FALSE(local.Intersects(remote));
  EXPECT_FALSE(WindowOf(Live(), "A_cam1")->IsIconized());
  ASSERT_TRUE(PumpUntil(
      [] {
        std::shared_ptr<dvrImageBuffers> b = Cam("A_cam1") ? Cam("A_cam1")->GetImageRef() : nullptr;
        return b && b->GetWidth() == 352;
      },
      30000));
  const Screenshot shot = ShotWhen("remote_views-autoconnect-live", [](const Screenshot& s) {
    return s.DistinctColours(PictureOnScreen(WindowOf(Live(), "A_cam1")), 64) > 8;
  });
  EXPECT_GT(shot.DistinctColours(PictureOnScreen(WindowOf(Live(), "A_cam1")), 64), 8) << "the remote picture";
  // The "&Cameras" menu lists it too.
  ASSERT_NE(Live()->GetCamerasMenu(), nullptr);
  EXPECT_NE(Live()->GetCamerasMenu()->FindItem(kCameraMenuBase + 1), nullptr);

  ExecuteCommand("set board other disconnect int 1");
  EXPECT_TRUE(PumpUntil([] { return Live()->GetCount() == 1 && !WindowOf(Live(), "A_cam1"); }));
  TakeScreenshot("remote_views-autoconnect-disconnected");
}

// The main window's Remote item opens the viewer once the connect has built the cameras: the
// first remote playback after a start plays the remote camera.
TEST_F(RemoteViews, TheFirstRemotePlaybackHasTheRemoteCameras) {
  Start(kPassword, false);
  ASSERT_TRUE(PumpUntil([] { return Cam("cam1")->GetStatistics().stored.load() >= 20; }, 30000));
  auto* main = dynamic_cast<dvrMainWindow*>(g_guiManager->GetWindow(dvrWindowKind::Main));
  ASSERT_NE(main, nullptr);
  ASSERT_NE(main->GetRemoteMenu()->FindItem(20480 + BoardIndex()), nullptr);
  timer_ = SearchTodayWhenAsked(searched_);
  Menu(main, 20480 + BoardIndex());
  ASSERT_TRUE(PumpUntil([&] { return searched_ && View() && View()->IsReady(); }, 60000))
      << client_->GetSettings()->GetString("lastmsg");
  dvrViewerWindow* v = View();
  ASSERT_EQ(v->GetCount(), 1) << "the remote camera's window";
  EXPECT_EQ(v->GetWindowAt(0)->GetCameraId(), "A_cam1");
  v->PlaybackButton(105);  // play
  const wxRect picture = PictureOnScreen(v->GetWindowAt(0));
  const Screenshot shot = ShotWhen("remote_views-first-playback",
                                  [&](const Screenshot& s) { return s.DistinctColours(picture, 64) > 8; });
  EXPECT_GT(shot.DistinctColours(picture, 64), 8) << "a recorded picture plays";
}

// A refused login is told, with the server's own text, through each of the three ways to ask for
// a connect: the settings window's Connect, the main window's Remote item, the live view's.
TEST_F(RemoteViews, AWrongPasswordIsToldThroughEachWayToConnect) {
  Start("not-the-password", false);
  ASSERT_TRUE(Live());

  // The settings window: its Connect button, then the message and the whole text in its box.
  ExecuteCommand("openwindow setup");
  ASSERT_TRUE(PumpUntil([] { return SetupWindow() != nullptr; }));
  dvrSetupWindow* setup = SetupWindow();
  setup->GetNotebook()->ChangeSelection(dvrSetupWindow::kHardwarePage);
  for (long row = 0; row < setup->GetBoardsList()->GetItemCount() && setup->GetSelectedBoard() != client_; ++row)
    setup->SelectBoard(row);
  ASSERT_EQ(setup->GetSelectedBoard(), client_);
  dvrSettingPanel* panel = setup->GetBoardPanel();
  ASSERT_NE(panel, nullptr);
  const int connect = client_->GetSettings()->FindKey("connect");
  const int lastmsg = client_->GetSettings()->FindKey("lastmsg");
  auto* button = dynamic_cast<wxButton*>(panel->FindWindow(dvrSettingPanel::kButtonBase + connect));
  auto* box = dynamic_cast<wxTextCtrl*>(panel->FindWindow(dvrSettingPanel::kTextBase + lastmsg));
  ASSERT_TRUE(button && box);
  std::vector<ShownMessage> seen = MessagesWhile([&] {
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
  });
  ASSERT_EQ(seen.size(), 1u) << "settings window";
  EXPECT_NE(seen[0].message.find(kMismatch), std::string::npos) << seen[0].message;
  EXPECT_TRUE(PumpUntil([&] { return box->GetValue() == kMismatch; })) << box->GetValue();
  ASSERT_NE(box->GetToolTip(), nullptr);
  EXPECT_EQ(box->GetToolTip()->GetTip(), kMismatch);
  EXPECT_GE(box->GetSize().x, box->GetTextExtent(kMismatch).x + 12) << "the box holds the whole text";
  TakeScreenshot("remote_views-refused-settings");
  SetupWindow()->Close(true);
  PumpUntil([] { return SetupWindow() == nullptr; });
  PumpUntilIdle();

  // The main window's Remote item.
  auto* main = dynamic_cast<dvrMainWindow*>(g_guiManager->GetWindow(dvrWindowKind::Main));
  ASSERT_NE(main, nullptr);
  seen = MessagesWhile([&] { Menu(main, 20480 + BoardIndex()); });
  ASSERT_EQ(seen.size(), 1u) << "main window";
  EXPECT_NE(seen[0].message.find(kMismatch), std::string::npos) << seen[0].message;
  EXPECT_EQ(seen[0].message.find("Please check network connections"), std::string::npos) << seen[0].message;
  EXPECT_EQ(View(), nullptr);

  // The live view's Remote item.
  ASSERT_TRUE(PumpUntil([] { return Live() != nullptr; }));
  ASSERT_NE(Live()->GetRemoteMenu(), nullptr);
  seen = MessagesWhile([&] { Menu(Live(), dvrCameraParentWindow::kRemoteMenuBase + BoardIndex()); });
  ASSERT_EQ(seen.size(), 1u) << "live view";
  EXPECT_NE(seen[0].message.find(kMismatch), std::string::npos) << seen[0].message;
  EXPECT_EQ(Live()->GetCount(), 1);
  EXPECT_FALSE(client_->IsConnected());
}

}  // namespace
