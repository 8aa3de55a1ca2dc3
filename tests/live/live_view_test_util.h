// Colour checks of the live view's window tests on the harness's screenshots.
#pragma once
#include <gtest/gtest.h>
#include <wx/window.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "gui/live/live_window.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace lvtest {

inline std::string Hex(uint32_t rgb) {
  char b[16];
  std::snprintf(b, sizeof b, "#%06X", rgb & 0xFFFFFFu);
  return b;
}

inline bool Near(uint32_t a, uint32_t b, int tolerance = 24) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// The pixel of the screenshot at a point of a window's client area looks like `want`.
inline ::testing::AssertionResult Looks(const dvrguitest::Screenshot& shot, const wxWindow* w, wxPoint p,
                                        uint32_t want, int tolerance = 24) {
  const wxPoint s = w->ClientToScreen(p);
  const uint32_t got = shot.Pixel(s.x, s.y);
  if (Near(got, want, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at (" << p.x << "," << p.y << ") saw " << Hex(got) << ", wanted "
                                       << Hex(want) << " (" << shot.Path() << ")";
}

inline uint32_t PixelIn(const dvrguitest::Screenshot& shot, const wxWindow* w, wxPoint p) {
  const wxPoint s = w->ClientToScreen(p);
  return shot.Pixel(s.x, s.y);
}

inline std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string n = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  return n;
}

struct Uyvy {
  uint8_t u, y, v;
};
// One colour per camera, far apart from each other, from black and from the window decorations.
inline const Uyvy kColours[] = {{90, 82, 240}, {54, 145, 34}, {240, 41, 110}, {16, 210, 146}, {202, 107, 222}};

// Fills the camera's current picture (UYVY) with one colour; *rgb: the colour a view draws of it.
inline void PaintCamera(const std::shared_ptr<dvrCamera>& cam, Uyvy c, uint32_t* rgb) {
  if (!cam->GetImageRef()) cam->Setup();
  std::shared_ptr<dvrImageBuffers> b = cam->GetImageRef();
  ASSERT_TRUE(b);
  std::lock_guard<std::recursive_mutex> lock(b->Mutex());
  uint8_t* p = b->GetBuffer(DVR_BUF_CURRENT);
  ASSERT_EQ(b->GetFormat(), DVR_PIXEL_UYVY);
  for (size_t k = 0; k + 3 < b->GetPictureBytes(); k += 4) {
    p[k] = c.u;
    p[k + 1] = c.y;
    p[k + 2] = c.v;
    p[k + 3] = c.y;
  }
  const uint8_t* out = b->Convert(DVR_PIXEL_RGB24);
  ASSERT_NE(out, nullptr);
  *rgb = (uint32_t(out[0]) << 16) | (uint32_t(out[1]) << 8) | out[2];
  cam->GetStatistics().newFrame = 0;
}

// A recorder started on an autoexec script with its live view open, the main window out of the
// way of the pictures.
class LiveViewFixture : public ::testing::Test {
 protected:
  void StartLive(const std::string& autoexec, const std::string& settings = "") {
    rec_ = std::make_unique<dvrguitest::Recorder>(autoexec, settings);
    ExecuteCommand("openwindow live");
    ASSERT_TRUE(dvrguitest::PumpUntil([&] { return Live() && Live()->IsReady(); }));
    if (wxWindow* main = g_guiManager->GetMainFrame()) main->Hide();
  }
  void TearDown() override {
    rec_.reset();
    dvrguitest::PumpUntilIdle();
  }
  dvrLiveWindow* Live() const {
    return g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  }

  std::unique_ptr<dvrguitest::Recorder> rec_;
};

// A screenshot's name after the running test, numbered within it.
inline std::string NextShotName() {
  static std::string test;
  static int n = 0;
  const std::string t = TestName();
  if (t != test) test = t, n = 0;
  return t + "-" + std::to_string(++n);
}

inline dvrguitest::Screenshot Shot() { return dvrguitest::TakeScreenshot(NextShotName()); }

// A screenshot taken again until `shown` holds of it (a loaded machine draws late).
inline dvrguitest::Screenshot ShotWhen(const std::function<bool(const dvrguitest::Screenshot&)>& shown,
                                       int timeoutMs = 30000) {
  return dvrguitest::ShotWhen(NextShotName(), shown, timeoutMs);
}

}  // namespace lvtest
