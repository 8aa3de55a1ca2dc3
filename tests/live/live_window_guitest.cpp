// The live view on a real display with test-board cameras, each filling its picture with a colour
// of its own: layouts seen on screen, the window list and its combo, swaps, the full-screen
// enlargement (by window number and by board input), "&Cameras", closing windows of a deleted
// camera from another thread, the 257th window, and still pictures.
#include "gui/live/live_window.h"

#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/textdlg.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <fstream>
#include <thread>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/live/camera_menus.h"
#include "gui/live/camera_window.h"
#include "gui/live/mdi_area.h"
#include "tests/live/live_view_test_util.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;
using lvtest::Looks;

std::string Autoexec(int cameras, const std::string& extra = "") {
  std::string s = "addcard Null nb\n";
  for (int i = 0; i < cameras; ++i)
    s += "addcamera nb " + std::to_string(i) + " cam" + std::to_string(i + 1) + " 25\n";
  return s + extra;
}

class LiveView : public lvtest::LiveViewFixture {
 protected:
  void Start(int cameras, const std::string& extra = "") {
    StartLive(Autoexec(cameras, extra));
    for (int i = 0; i < cameras; ++i) Paint(i);
    ASSERT_TRUE(PumpUntil([&] {
      for (int i = 0; i < Live()->GetCount(); ++i)
        if (!Live()->GetWindowAt(i)->IsShownOnScreen()) return false;
      return true;
    }));
  }
  std::shared_ptr<dvrCamera> Camera(int i) const { return g_registry->GetCameras().at(i); }

  // Fills camera i's picture with its colour and notes the colour the view draws of it.
  void Paint(int i) { lvtest::PaintCamera(Camera(i), lvtest::kColours[i % 5], &expected_[i]); }
  uint32_t Colour(int camera) const { return expected_.at(camera); }
  // The camera index a window shows.
  int CameraOf(dvrCameraWindow* w) const {
    const auto cams = g_registry->GetCameras();
    for (size_t i = 0; i < cams.size(); ++i)
      if (cams[i]->GetId() == w->GetCameraId()) return static_cast<int>(i);
    return -1;
  }
  void Tool(int id) {
    wxCommandEvent e(wxEVT_TOOL, id);
    e.SetEventObject(Live()->GetToolBar());
    Live()->GetEventHandler()->ProcessEvent(e);
  }
  // Pumps until the window's middle on screen shows camera `camera`'s colour; that shot.
  Screenshot ShotShowing(wxWindow* w, wxPoint at, int camera) {
    return lvtest::ShotWhen([&](const Screenshot& s) { return bool(Looks(s, w, at, Colour(camera), 12)); });
  }
  // The middle of a window's picture, in the window's coordinates.
  static wxPoint Middle(dvrCameraWindow* w) {
    const wxRect c = w->GetContentRect();
    return wxPoint(c.x + c.width / 2, c.y + c.height / 2);
  }
  std::vector<std::string> ComboEntries() const {
    std::vector<std::string> out;
    for (unsigned i = 0; i < Live()->GetWindowCombo()->GetCount(); ++i)
      out.push_back(Live()->GetWindowCombo()->GetString(i).utf8_string());
    return out;
  }

  std::map<int, uint32_t> expected_;
};

TEST_F(LiveView, FiveCamerasInFourShowTheirColoursAndABar) {
  Start(5);
  dvrLiveWindow* live = Live();
  ASSERT_EQ(live->GetCount(), 5);
  Tool(dvrCameraParentWindow::kToolFour);
  const auto inGrid = [&] {
    for (int i = 0; i < 4; ++i) {
      dvrCameraWindow* w = live->GetWindowAt(i);
      if (w->GetPosition() != wxPoint((i % 2) * (w->GetSize().x + 2), (i / 2) * (w->GetSize().y + 2))) return false;
    }
    return live->GetWindowAt(4)->IsIconized();
  };
  ASSERT_TRUE(PumpUntil(inGrid));
  const Screenshot shot = lvtest::ShotWhen([&](const Screenshot& s) {
    for (int i = 0; i < 4; ++i)
      if (!Looks(s, live->GetWindowAt(i), Middle(live->GetWindowAt(i)), Colour(i), 12)) return false;
    return true;
  });
  dvrMdiArea* area = live->GetArea();
  const wxSize s = area->GetClientSize();
  for (int i = 0; i < 4; ++i) {
    dvrCameraWindow* w = live->GetWindowAt(i);
    EXPECT_FALSE(w->IsIconized()) << i;
    // The window's cell of the 2 x 2 grid, and the camera's colour in it.
    EXPECT_EQ(w->GetPosition(), wxPoint((i % 2) * (w->GetSize().x + 2), (i / 2) * (w->GetSize().y + 2))) << i;
    EXPECT_TRUE(Looks(shot, w, Middle(w), Colour(i), 12)) << "window " << i;
    const wxRect c = w->GetContentRect();
    EXPECT_TRUE(Looks(shot, w, c.GetTopLeft() + wxPoint(4, 4), Colour(i), 12)) << "window " << i;
    EXPECT_TRUE(Looks(shot, w, c.GetBottomRight() - wxPoint(4, 4), Colour(i), 12)) << "window " << i;
  }
  dvrCameraWindow* fifth = live->GetWindowAt(4);
  EXPECT_TRUE(fifth->IsIconized());
  const wxRect bar = fifth->GetRect();
  EXPECT_EQ(bar.GetBottom(), s.y - 1) << "docked at the bottom";
  // The bar shows a caption, and the fifth camera's colour is nowhere in the area.
  EXPECT_FALSE(lvtest::Near(lvtest::PixelIn(shot, fifth, wxPoint(bar.width / 2, 10)), 0, 8));
  EXPECT_EQ(shot.CountNear(ClientScreenRect(area), Colour(4), 10), 0);
}

TEST_F(LiveView, WindowListComboAndSwapWithFirst) {
  Start(5);
  dvrLiveWindow* live = Live();
  Tool(dvrCameraParentWindow::kToolSixteen);
  EXPECT_EQ(ComboEntries(), (std::vector<std::string>{"1 cam1", "2 cam2", "3 cam3", "4 cam4", "5 cam5"}));
  dvrCameraWindow* w3 = live->GetWindowAt(3);
  dvrCameraWindow* w0 = live->GetWindowAt(0);
  const wxRect r0 = w0->GetRect(), r3 = w3->GetRect();
  // A double click on window 3's picture: it becomes window 0 in window 0's place, exactly.
  wxUIActionSimulator sim;
  sim.MouseMove(w3->ClientToScreen(Middle(w3)));
  PointerAt(w3->ClientToScreen(Middle(w3)));
  sim.MouseDblClick();
  PumpUntil([&] { return live->GetWindowAt(0) == w3 && w3->GetRect() == r0 && w0->GetRect() == r3; });
  EXPECT_EQ(live->GetWindowAt(0), w3);
  EXPECT_EQ(live->GetWindowAt(3), w0);
  EXPECT_EQ(w3->GetRect(), r0);
  EXPECT_EQ(w0->GetRect(), r3);
  EXPECT_EQ(live->GetActiveWindow(), w3);
  EXPECT_EQ(ComboEntries(), (std::vector<std::string>{"1 cam4", "2 cam2", "3 cam3", "4 cam1", "5 cam5"}));
  const Screenshot shot = lvtest::ShotWhen([&](const Screenshot& s) {
    return Looks(s, w3, Middle(w3), Colour(3), 12) && Looks(s, w0, Middle(w0), Colour(0), 12);
  });
  EXPECT_TRUE(Looks(shot, w3, Middle(w3), Colour(3), 12));
  EXPECT_TRUE(Looks(shot, w0, Middle(w0), Colour(0), 12));

  // Closing windows refills the combo; a selection left over from the longer list does nothing.
  live->GetWindowAt(4)->Close();
  live->GetWindowAt(1)->Close();
  PumpUntil([&] { return live->GetCount() == 3 && ComboEntries().size() == 3; });
  EXPECT_EQ(ComboEntries(), (std::vector<std::string>{"1 cam4", "2 cam3", "3 cam1"}));
  const wxRect before = live->GetWindowAt(2)->GetRect();
  wxCommandEvent stale(wxEVT_COMBOBOX, dvrCameraParentWindow::kWindowCombo);
  stale.SetInt(4);
  live->GetEventHandler()->ProcessEvent(stale);
  Pump(100);  // a moment in which a wrong move would show
  EXPECT_EQ(live->GetWindowAt(2)->GetRect(), before);
  // "Select camera." entry 2: that window alone, the others iconized.
  wxCommandEvent pick(wxEVT_COMBOBOX, dvrCameraParentWindow::kWindowCombo);
  pick.SetInt(2);
  live->GetEventHandler()->ProcessEvent(pick);
  PumpUntil([&] {
    return !live->GetWindowAt(2)->IsIconized() && live->GetWindowAt(0)->IsIconized() && live->GetWindowAt(1)->IsIconized();
  });
  EXPECT_FALSE(live->GetWindowAt(2)->IsIconized());
  EXPECT_TRUE(live->GetWindowAt(0)->IsIconized());
  EXPECT_TRUE(live->GetWindowAt(1)->IsIconized());
  EXPECT_TRUE(Looks(ShotShowing(live->GetArea(), wxPoint(300, 300), 0), live->GetArea(), wxPoint(300, 300), Colour(0), 12));
}

TEST_F(LiveView, ClosingAWindowThatIsNotActiveKeepsTheActiveOne) {
  Start(3);
  dvrLiveWindow* live = Live();
  dvrCameraWindow* active = live->GetWindowAt(0);
  live->SetActiveWindow(active);
  live->GetWindowAt(2)->Close();
  PumpUntil([&] { return live->GetCount() == 2; });
  EXPECT_EQ(live->GetActiveWindow(), active);
  EXPECT_TRUE(live->HasAviSource());
  active->Close();
  PumpUntil([&] { return live->GetCount() == 1; });
  EXPECT_EQ(live->GetActiveWindow(), nullptr);
  EXPECT_FALSE(live->HasAviSource()) << "an export would stop at the next tick";
}

TEST_F(LiveView, EnlargementFollowsTheWindowNotItsPlace) {
  Start(4);
  dvrLiveWindow* live = Live();
  Tool(dvrCameraParentWindow::kToolFour);
  dvrCameraWindow* third = live->GetWindowAt(2);
  ExecuteCommand("enlargewindow 2 0");
  ASSERT_TRUE(PumpUntil([&] {
    return live->GetFullScreenFrame() && live->GetFullScreenFrame()->GetClientSize() == wxGetDisplaySize();
  }));
  EXPECT_EQ(live->GetEnlargedWindow(), third);
  wxWindow* full = live->GetFullScreenFrame();
  const wxPoint middle(full->GetClientSize().x / 2, full->GetClientSize().y / 2);
  EXPECT_TRUE(Looks(ShotShowing(full, middle, 2), full, middle, Colour(2), 12));
  // Window 0 closes: the enlarged camera is now window 1, and stays the enlarged one.
  live->GetWindowAt(0)->Close();
  PumpUntil([&] { return live->GetCount() == 3; });
  EXPECT_EQ(live->GetEnlargedWindow(), third);
  ExecuteCommand("deenlargewindow 0");
  ASSERT_TRUE(PumpUntil([&] { return live->GetFullScreenFrame() == nullptr; }));
  EXPECT_EQ(live->GetEnlargedWindow(), nullptr);
  PumpUntilIdle();
  EXPECT_EQ(FindTopLevel(third->GetTitle()), nullptr) << "no camera is left full screen";
  // Closing the enlarged window ends its enlargement.
  ExecuteCommand("enlargewindow 1 60");
  PumpUntil([&] { return live->GetEnlargedWindow() == third; });
  ASSERT_EQ(live->GetEnlargedWindow(), third);
  third->Close();
  PumpUntil([&] { return live->GetFullScreenFrame() == nullptr && live->GetEnlargedWindow() == nullptr; });
  EXPECT_EQ(live->GetFullScreenFrame(), nullptr);
  EXPECT_EQ(live->GetEnlargedWindow(), nullptr);
  // A number past the list: nothing.
  ExecuteCommand("enlargewindow 40 5");
  Pump(100);  // a moment in which a wrong enlargement would begin
  EXPECT_EQ(live->GetFullScreenFrame(), nullptr);
}

TEST_F(LiveView, AlarmLineNamesTheBoardInputWhateverTheSwapsAndEscEndsIt) {
  Start(5);
  dvrLiveWindow* live = Live();
  Tool(dvrCameraParentWindow::kToolSixteen);
  live->SwapWithFirst(live->GetWindowAt(3));
  live->SwapWithFirst(live->GetWindowAt(2));
  ASSERT_NE(CameraOf(live->GetWindowAt(3)), 3);
  ExecuteCommand("enlargewindow 3 4 nb");
  ASSERT_TRUE(PumpUntil([&] {
    return live->GetFullScreenFrame() && live->GetFullScreenFrame()->GetClientSize() == wxGetDisplaySize();
  }));
  EXPECT_EQ(CameraOf(live->GetEnlargedWindow()), 3);
  wxWindow* full = live->GetFullScreenFrame();
  const wxPoint far(full->GetClientSize().x - 10, full->GetClientSize().y - 10);
  const Screenshot shot = lvtest::ShotWhen([&](const Screenshot& s) {
    return Looks(s, full, wxPoint(10, 10), Colour(3), 12) && Looks(s, full, far, Colour(3), 12);
  });
  // The whole screen shows input 3's colour.
  EXPECT_TRUE(Looks(shot, full, wxPoint(10, 10), Colour(3), 12));
  EXPECT_TRUE(Looks(shot, full, wxPoint(full->GetClientSize().x - 10, full->GetClientSize().y - 10), Colour(3), 12));
  // An input without a window, and an unknown board: nothing changes.
  ExecuteCommand("enlargewindow 9 4 nb");
  ExecuteCommand("enlargewindow 1 4 noboard");
  Pump(100);  // a moment in which a wrong enlargement would begin
  EXPECT_EQ(CameraOf(live->GetEnlargedWindow()), 3);
  dvrtest::LogCapture log;
  wxUIActionSimulator sim;
  full->Raise();
  PumpUntil([&] { return wxWindow::FindFocus() && wxGetTopLevelParent(wxWindow::FindFocus()) == full; }, 5000);
  sim.Char(WXK_ESCAPE);
  ASSERT_TRUE(PumpUntil([&] { return live->GetFullScreenFrame() == nullptr; }));
  EXPECT_TRUE(log.Contains("Full-screen enlargement ended (Esc)."));
  EXPECT_EQ(live->GetEnlargedWindow(), nullptr);
}

TEST_F(LiveView, CamerasMenuRestoresOrOpens) {
  Start(3);
  dvrLiveWindow* live = Live();
  dvrCameraWindow* w = live->GetWindowAt(1);
  w->Iconize();
  live->GetWindowAt(2)->Close();
  ASSERT_TRUE(PumpUntil([&] { return live->GetCount() == 2; }));
  auto menu = [&](int camera) {
    wxCommandEvent e(wxEVT_MENU, kCameraMenuBase + camera);
    live->GetEventHandler()->ProcessEvent(e);
  };
  menu(1);
  PumpUntil([&] { return !w->IsIconized(); });
  EXPECT_FALSE(w->IsIconized());
  EXPECT_EQ(live->GetCount(), 2);
  menu(2);
  PumpUntil([&] { return live->GetCount() == 3; });
  ASSERT_EQ(live->GetCount(), 3);
  EXPECT_EQ(live->GetWindowAt(2)->GetCameraId(), "cam3");
  menu(7);  // no such camera
  Pump(300);  // a moment in which a wrong window would open
  EXPECT_EQ(live->GetCount(), 3);
  EXPECT_EQ(live->GetCamerasMenu()->GetMenuItemCount(), 5u) << "three cameras, a separator, All cameras";
}

TEST_F(LiveView, DeletingACameraFromAnotherThreadClosesAllItsWindows) {
  Start(2);
  dvrLiveWindow* live = Live();
  ExecuteCommand("openwindow camera cam1");
  ASSERT_TRUE(PumpUntil([&] { return live->GetCount() == 3; }));
  std::weak_ptr<dvrCamera> gone = Camera(0);
  std::atomic<bool> done{false};
  std::thread t([&] {
    ExecuteCommand("delcamera cam1");
    done = true;
  });
  // The views keep drawing meanwhile; the windows go on the GUI thread.
  ASSERT_TRUE(PumpUntil([&] { return done.load() && live->GetCount() == 1; }, 10000));
  t.join();
  PumpUntil([&] { return gone.expired(); });
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(live->GetWindowAt(0)->GetCameraId(), "cam2");
  EXPECT_EQ(ComboEntries(), (std::vector<std::string>{"1 cam2"}));
}

TEST_F(LiveView, The257thWindowIsNotMade) {
  Start(1, "set global global drawmode int 1\n");
  dvrLiveWindow* live = Live();
  dvrCameraWindowRequest r;
  r.camera = Camera(0);
  for (int i = live->GetCount(); i < dvrCameraParentWindow::kMaxWindows; ++i) ASSERT_EQ(live->OpenCameraWindow(r), 1);
  const size_t children = live->GetArea()->GetChildFrames().size();
  dvrtest::LogCapture log;
  EXPECT_EQ(live->OpenCameraWindow(r), 0);
  EXPECT_EQ(live->GetCount(), 256);
  EXPECT_EQ(live->GetArea()->GetChildFrames().size(), children) << "no unregistered window exists";
  Tool(dvrCameraParentWindow::kToolFitAll);
  PumpUntil([&] {
    return live->GetWindowAt(255)->GetSize().x == live->GetWindowAt(0)->GetSize().x && !live->GetWindowAt(255)->IsIconized();
  });
  EXPECT_EQ(live->GetWindowAt(255)->GetSize().x, live->GetWindowAt(0)->GetSize().x);
  EXPECT_FALSE(live->GetWindowAt(255)->IsIconized());
}

TEST_F(LiveView, StillPictureTakesTheFormatOfItsFilter) {
  Start(1, "set global global avires int 1\nset global global customer string A/B\n");
  dvrLiveWindow* live = Live();
  dvrCameraWindow* w = live->GetWindowAt(0);
  // The title holds the recorder's name: the proposed file name must stay one path component.
  w->SetTitle(live->GetTitle());
  EXPECT_EQ(w->ProposedStillName().find('/'), std::string::npos) << w->ProposedStillName();
  const wxImage picture = w->TakeStill();
  ASSERT_TRUE(picture.IsOk());
  EXPECT_EQ(picture.GetSize(), wxSize(704, 576));
  const std::string dir = rec_->Dir() + "/Gallery";
  std::filesystem::create_directories(dir);
  wxString written;
  ASSERT_TRUE(dvrCameraWindow::WriteStill(picture, wxString::FromUTF8(dir + "/x.png"), 0, false, &written));
  EXPECT_EQ(written.utf8_string(), dir + "/x.jpg");
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.png"));
  std::ifstream f(dir + "/x.jpg", std::ios::binary);
  unsigned char magic[3] = {};
  f.read(reinterpret_cast<char*>(magic), 3);
  EXPECT_EQ(magic[0], 0xFF);
  EXPECT_EQ(magic[1], 0xD8);
  EXPECT_EQ(magic[2], 0xFF);
  wxImage back(wxString::FromUTF8(dir + "/x.jpg"), wxBITMAP_TYPE_JPEG);
  ASSERT_TRUE(back.IsOk());
  EXPECT_EQ(back.GetSize(), wxSize(704, 576));
  // The camera's colour came through.
  const uint32_t c = Colour(0);
  EXPECT_NEAR(back.GetRed(350, 280), int(c >> 16), 12);
  EXPECT_NEAR(back.GetGreen(350, 280), int((c >> 8) & 0xFF), 12);
  EXPECT_NEAR(back.GetBlue(350, 280), int(c & 0xFF), 12);
}

}  // namespace
