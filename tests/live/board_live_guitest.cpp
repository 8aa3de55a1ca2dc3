// The live view with cameras on simulated capture boards, read off the screen by the marks the
// simulation draws into each input's pictures: a timed alarm on a HiCap input shows that input
// full screen whatever place its window has, and a timed signal loss on an XeCap input turns that
// window alone to the idle picture while the other cameras go on recording, until it comes back.
#include <wx/toolbar.h>

#include <memory>
#include <string>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/system.h"
#include "gui/draw/camera_panel.h"
#include "gui/live/camera_window.h"
#include "gui/live/live_window.h"
#include "platform/board_sim.h"
#include "tests/live/live_view_test_util.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

// The idle picture's background and the simulation's picture background (luma 96).
constexpr uint32_t kIdle = 0x1A1A33;
constexpr uint32_t kGrey = 0x606060;

class BoardLiveView : public ::testing::Test {
 protected:
  void Start(const std::string& boards, const std::string& autoexec) {
    dvrsim::Reset();
    ASSERT_EQ(dvrsim::LoadText("boards.sim", boards), 0);
    rec_ = std::make_unique<Recorder>(autoexec);
    ExecuteCommand("openwindow live");
    ASSERT_TRUE(PumpUntil([&] { return Live() && Live()->IsReady(); }));
    if (wxWindow* main = g_guiManager->GetMainFrame()) main->Hide();
    Tool(dvrCameraParentWindow::kToolNine);
    // Every window shows pictures before anything happens.
    ASSERT_TRUE(PumpUntil([&] {
      for (const auto& c : g_registry->GetCameras())
        if (c->GetStatistics().encoded.load() < 2) return false;
      return true;
    }, 15000));
    ASSERT_TRUE(PumpUntil([&] {
      for (int i = 0; i < Live()->GetCount(); ++i)
        if (!Live()->GetWindowAt(i)->GetView()->IsShownOnScreen()) return false;
      return true;
    }));
  }
  // Timed events, read once the windows show: their times count from now.
  void Events(const std::string& events) {
    log_ = std::make_unique<dvrtest::LogCapture>();
    ASSERT_EQ(dvrsim::LoadText("events.sim", events), 0);
  }
  void TearDown() override {
    log_.reset();
    rec_.reset();
    PumpUntilIdle();
    dvrsim::Reset();
  }
  dvrLiveWindow* Live() const {
    return g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  }
  void Tool(int id) {
    wxCommandEvent e(wxEVT_TOOL, id);
    e.SetEventObject(Live()->GetToolBar());
    Live()->GetEventHandler()->ProcessEvent(e);
  }
  dvrCameraWindow* WindowOf(const std::string& id) const {
    for (int i = 0; i < Live()->GetCount(); ++i)
      if (Live()->GetWindowAt(i)->GetCameraId() == id) return Live()->GetWindowAt(i);
    return nullptr;
  }
  static std::shared_ptr<dvrCamera> Camera(const std::string& id) {
    for (const auto& c : g_registry->GetCameras())
      if (c->GetId() == id) return c;
    return nullptr;
  }

  // The mark word of the picture a view shows stretched over `r` on screen: the cells' middles.
  static int MarkOnScreen(const Screenshot& shot, const wxRect& r, int pictureWidth, int pictureHeight) {
    int word = 0;
    for (int c = 0; c < dvrsim::kMarkBits; ++c) {
      const int x = r.x + (c * dvrsim::kMarkCellSize + dvrsim::kMarkCellSize / 2) * r.width / pictureWidth;
      const int y = r.y + (dvrsim::kMarkCellSize / 2) * r.height / pictureHeight;
      word = (word << 1) | (((shot.Pixel(x, y) >> 8) & 0xFF) > 128 ? 1 : 0);
    }
    return word;
  }
  static int MarkIn(const Screenshot& shot, dvrCameraPanel* view, const std::string& camera) {
    const std::shared_ptr<dvrImageBuffers> b = Camera(camera)->GetImageRef();
    return MarkOnScreen(shot, ClientScreenRect(view), b->GetWidth(), b->GetHeight());
  }
  // The share of a rectangle below the mark that shows the pictures' background (the moving
  // block covers about 1 % of a picture).
  static double GreyShare(const Screenshot& shot, wxRect r) {
    r.y += r.height / 4;
    r.height -= r.height / 4;
    return double(shot.CountNear(r, kGrey, 16)) / (double(r.width) * r.height);
  }

  std::unique_ptr<Recorder> rec_;
  // From just before the timed events are read.
  std::unique_ptr<dvrtest::LogCapture> log_;
};

TEST_F(BoardLiveView, HiCapAlarmInputFillsTheScreenWithItsInputAfterASwapAndItsFallEndsIt) {
  std::string autoexec = "addallcards\n";
  for (int i = 0; i < 6; ++i) autoexec += "addcamera HiCap " + std::to_string(i) + " hc" + std::to_string(i) + " 5\n";
  autoexec += "set board HiCap IOenable int 1\nset global global ioact int 1\nstart\n";
  Start("hicap 3\n", autoexec);
  dvrLiveWindow* live = Live();
  // Input 5's window goes first, and window 5 now shows input 0: the alarm must follow the input.
  live->SwapWithFirst(WindowOf("hc5"));
  ASSERT_TRUE(PumpUntil([&] { return live->GetWindowAt(0)->GetCameraId() == "hc5"; }));
  ASSERT_EQ(live->GetWindowAt(5)->GetCameraId(), "hc0");
  const auto swappedShown = [&](const Screenshot& shot) {
    return MarkIn(shot, live->GetWindowAt(0)->GetView(), "hc5") == dvrsim::MarkWord(1, 0, 5) &&
           MarkIn(shot, live->GetWindowAt(5)->GetView(), "hc0") == dvrsim::MarkWord(1, 0, 0);
  };
  {
    const Screenshot shot = lvtest::ShotWhen(swappedShown);
    EXPECT_EQ(MarkIn(shot, live->GetWindowAt(0)->GetView(), "hc5"), dvrsim::MarkWord(1, 0, 5));
    EXPECT_EQ(MarkIn(shot, live->GetWindowAt(5)->GetView(), "hc0"), dvrsim::MarkWord(1, 0, 0));
  }
  Events("at 0.5 alarm hicap 0 5 on\nat 2 alarm hicap 0 5 off\n");
  ASSERT_TRUE(PumpUntil([&] {
    return live->GetFullScreenFrame() && live->GetFullScreenFrame()->GetClientSize() == wxGetDisplaySize();
  }, 5000));
  EXPECT_TRUE(log_->Contains("Board simulation: HiCap board 0 alarm input 5: active."));
  EXPECT_EQ(live->GetEnlargedWindow(), WindowOf("hc5"));
  {
    // The whole screen is input 5's picture: its mark along the top, its background to the corners.
    const wxRect screen(wxPoint(0, 0), wxGetDisplaySize());
    const Screenshot shot = lvtest::ShotWhen([&](const Screenshot& s) {
      return MarkOnScreen(s, screen, 352, 288) == dvrsim::MarkWord(1, 0, 5) && GreyShare(s, screen) > 0.95;
    });
    EXPECT_EQ(MarkOnScreen(shot, screen, 352, 288), dvrsim::MarkWord(1, 0, 5)) << shot.Path();
    EXPECT_GT(GreyShare(shot, screen), 0.95);
  }
  // The fall releases it; it leaves once the board's 4 seconds from the rise have passed.
  ASSERT_TRUE(PumpUntil([&] { return live->GetFullScreenFrame() == nullptr; }));
  EXPECT_TRUE(log_->Contains("Board simulation: HiCap board 0 alarm input 5: quiet."));
  EXPECT_EQ(live->GetEnlargedWindow(), nullptr);
  const Screenshot shot = lvtest::ShotWhen(swappedShown);
  EXPECT_EQ(MarkIn(shot, live->GetWindowAt(0)->GetView(), "hc5"), dvrsim::MarkWord(1, 0, 5));
  EXPECT_EQ(MarkIn(shot, live->GetWindowAt(5)->GetView(), "hc0"), dvrsim::MarkWord(1, 0, 0));
  EXPECT_EQ(FindTopLevel(WindowOf("hc5")->GetTitle()), nullptr) << "no camera is left full screen";
}

TEST_F(BoardLiveView, XeCapSignalLossShowsTheIdlePictureInThatWindowAlone) {
  std::string autoexec = "addallcards\n";
  for (int i = 0; i < 3; ++i) autoexec += "addcamera XeCap " + std::to_string(i) + " xe" + std::to_string(i) + " 5\n";
  Start("xecap 3 8\n", autoexec + "start\n");
  dvrLiveWindow* live = Live();
  Events("at 0.5 signal xecap 0 1 off\n");
  ASSERT_TRUE(PumpUntil([&] { return log_->Contains("Board simulation: XeCap board 0 input 1: signal lost."); }));
  int before[3];
  for (int i = 0; i < 3; ++i) before[i] = Camera("xe" + std::to_string(i))->GetStatistics().encoded.load();
  // The others record on.
  PumpUntil([&] {
    return Camera("xe0")->GetStatistics().encoded.load() >= before[0] + 3 &&
           Camera("xe2")->GetStatistics().encoded.load() >= before[2] + 3;
  });
  // The idle picture's background in the corners (its logo turns in the middle), no mark.
  const wxRect r = ClientScreenRect(WindowOf("xe1")->GetView());
  const auto corners = {wxPoint(r.x + 4, r.y + 4), wxPoint(r.GetRight() - 4, r.y + 4), wxPoint(r.x + 4, r.GetBottom() - 4),
                        wxPoint(r.GetRight() - 4, r.GetBottom() - 4)};
  const Screenshot shot = lvtest::ShotWhen([&](const Screenshot& s) {
    for (wxPoint p : corners)
      if (!lvtest::Near(s.Pixel(p.x, p.y), kIdle, 2)) return false;
    for (int i : {0, 2})
      if (MarkIn(s, WindowOf("xe" + std::to_string(i))->GetView(), "xe" + std::to_string(i)) != dvrsim::MarkWord(2, 0, i))
        return false;
    return true;
  });
  for (wxPoint p : corners)
    EXPECT_TRUE(lvtest::Near(shot.Pixel(p.x, p.y), kIdle, 2)) << lvtest::Hex(shot.Pixel(p.x, p.y)) << " " << shot.Path();
  for (int i : {0, 2}) {
    const std::string id = "xe" + std::to_string(i);
    dvrCameraPanel* view = WindowOf(id)->GetView();
    EXPECT_EQ(MarkIn(shot, view, id), dvrsim::MarkWord(2, 0, i)) << id << " " << shot.Path();
    EXPECT_GT(GreyShare(shot, ClientScreenRect(view)), 0.95) << id;
    EXPECT_GE(Camera(id)->GetStatistics().encoded.load(), before[i] + 3) << id << " records on";
  }
  EXPECT_EQ(live->GetCount(), 3);
  // The signal comes back, and so does the picture.
  Events("at 0.5 signal xecap 0 1 on\n");
  ASSERT_TRUE(PumpUntil([&] { return log_->Contains("Board simulation: XeCap board 0 input 1: signal back."); }));
  const Screenshot back = lvtest::ShotWhen([&](const Screenshot& s) {
    return MarkIn(s, WindowOf("xe1")->GetView(), "xe1") == dvrsim::MarkWord(2, 0, 1) &&
           GreyShare(s, ClientScreenRect(WindowOf("xe1")->GetView())) > 0.95;
  });
  EXPECT_EQ(MarkIn(back, WindowOf("xe1")->GetView(), "xe1"), dvrsim::MarkWord(2, 0, 1)) << back.Path();
  EXPECT_GT(GreyShare(back, ClientScreenRect(WindowOf("xe1")->GetView())), 0.95);
}

}  // namespace
