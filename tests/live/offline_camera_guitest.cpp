// A network camera that gives no picture shows the idle picture with the reason in its window,
// until pictures come again, in the user's language.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture/camera.h"
#include "capture/registry.h"
#include "core/system.h"
#include "gui/draw/camera_panel.h"
#include "gui/gui_manager.h"
#include "gui/live/camera_window.h"
#include "gui/live/live_window.h"
#include "tests/capture/http_server_fixture.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

constexpr uint32_t kReasonColour = 0xFFD94D;  // (1.0, 0.85, 0.3), the idle picture's text
constexpr uint32_t kIdleBackground = 0x1A1A33;
constexpr uint32_t kRed = 0xFE0000;            // small.jpg

class OfflineCamera : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(server_.Show("small.jpg"));
    // The web camera is first pointed at a local port where nothing listens, so its connection is
    // refused and it gets a no-picture reason.
    const std::string closed = "http://127.0.0.1:" + std::to_string(dvrhttptest::ClosedPort()) + "/cam.jpg";
    const std::string language = GetParam();
    // Two cards with one camera each, cam1 on the Null card and web on the http card; the locale
    // line is only sent when the parameter is non-empty.
    rec_ = std::make_unique<Recorder>(
        "addcard Null nb\naddcamera nb 0 cam1 25\naddcard http hb\naddcamera hb 1 web 5\n"
        "set camera web url string " + closed + "\nset camera web enable int 1\nstart\n",
        language.empty() ? "" : "set locale " + language + " a b c\n");
    ExecuteCommand("openwindow live");
    ASSERT_TRUE(PumpUntil([&] { return Live() && Live()->IsReady() && Live()->GetCount() == 2; }, 20000));
    // The main frame is hidden, so it does not cover the live window in the screenshots.
    if (wxWindow* main = g_guiManager->GetMainFrame()) main->Hide();
    Live()->Arrange(0, 0, 2);  // four cells: both windows in view
    // The web camera's window is found by its id, so the test does not depend on which cell it
    // got.
    for (int i = 0; i < 2; ++i)
      if (Live()->GetWindowAt(i)->GetCameraId() == "web") window_ = Live()->GetWindowAt(i);
    ASSERT_NE(window_, nullptr);
    web_ = g_registry->FindCamera("web");
    ASSERT_TRUE(web_);
  }
  void TearDown() override {
    web_.reset();
    rec_.reset();
    PumpUntilIdle();
  }
  dvrLiveWindow* Live() const {
    return g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  }
  wxRect View() const { return ClientScreenRect(window_->GetView()); }

  dvrhttptest::CameraServer server_;
  std::unique_ptr<Recorder> rec_;
  dvrCameraWindow* window_ = nullptr;
  std::shared_ptr<dvrCamera> web_;
};

TEST_P(OfflineCamera, ItsWindowSaysWhyUntilPicturesCome) {
  // Any non-empty parameter counts as Finnish; the suite only runs "" and "fi_FI".
  const bool finnish = *GetParam() != '\0';
  ASSERT_TRUE(PumpUntil([&] { return !web_->GetNoPictureReason().empty(); }, 30000));
  const std::string reason = web_->GetNoPictureReason();
  EXPECT_EQ(reason, finnish ? "Ei kuvaa: ei yhteyttä (yhteys torjuttiin)." :
                              "No picture: no connection (the connection was refused).");
  // Drawn: the idle picture with the reason over it, not a black picture with its figures.
  ASSERT_TRUE(PumpUntil([&] {
    Screenshot shot = TakeScreenshot(std::string("offline_") + (finnish ? "fi" : "en"));
    // Both tests must hold at once: over 60 pixels of reason text, and over a quarter of the view
    // in the idle background, e.g. more than 30000 pixels of a 400 x 300 view.
    return shot.Ok() && shot.CountNear(View(), kReasonColour, 24) > 60 &&
           shot.CountNear(View(), kIdleBackground, 6) > View().width * View().height / 4;
  }, 20000));
  // The other camera's window shows its picture, without a reason.
  dvrCameraWindow* other = Live()->GetWindowAt(0) == window_ ? Live()->GetWindowAt(1) : Live()->GetWindowAt(0);
  {
    Screenshot shot = TakeScreenshot(std::string("offline_other_") + (finnish ? "fi" : "en"));
    // A single pixel near the reason colour in the other camera's view fails this.
    EXPECT_EQ(shot.CountNear(ClientScreenRect(other->GetView()), kReasonColour, 24), 0) << shot.Path();
  }
  // The address answers now: the picture replaces the reason.
  ExecuteCommand("set camera web url string " + server_.Url("/cam"));
  ASSERT_TRUE(PumpUntil([&] { return web_->GetNoPictureReason().empty(); }, 30000));
  ASSERT_TRUE(PumpUntil([&] {
    // Online means no reason text left and over half the view near small.jpg's red.
    Screenshot shot = TakeScreenshot(std::string("online_") + (finnish ? "fi" : "en"));
    return shot.Ok() && shot.CountNear(View(), kReasonColour, 24) == 0 &&
           shot.CountNear(View(), kRed, 24) > View().width * View().height / 2;
  }, 20000));
}

// The empty parameter is the default English run, and fi_FI is the Finnish one.
INSTANTIATE_TEST_SUITE_P(Languages, OfflineCamera, ::testing::Values("", "fi_FI"));

}  // namespace
