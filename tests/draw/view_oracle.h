// What the camera-view window tests share: the global settings the view reads, and what they
// compare the screen with, a test-board camera's current picture as ffmpeg converts and scales it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "core/global_settings.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "tests/draw/test_board_camera.h"
#include "tests/support/test_support.h"
#include "tests/support_gui/gui_test_support.h"

namespace dvrviewtest {

using dvrguitest::Screenshot;

// The global settings the view reads ("showcamrec"); made once for the program.
inline dvrSettingTable& Globals() {
  static dvrSettingTable* table = [] {
    auto* t = new dvrSettingTable;
    t->SetScope("global");
    RegisterGlobalSettings(*t);
    return t;
  }();
  g_globalSettings = table;
  return *table;
}

struct Rgb {
  int r, g, b;
};
inline Rgb Split(uint32_t p) { return {int(p >> 16) & 0xFF, int(p >> 8) & 0xFF, int(p) & 0xFF}; }
inline bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
inline std::string Show(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

inline void GrabOne(dvrCamera& camera) {
  std::shared_ptr<dvrImageBuffers> b = camera.GetImageRef();
  ASSERT_TRUE(b);
  std::lock_guard<std::recursive_mutex> lock(b->Mutex());
  ASSERT_EQ(camera.Grab(), 1);
}

// The camera's current picture as ffmpeg converts and scales it (RGB24, rows top first).
inline std::vector<uint8_t> OracleOfCurrent(dvrCamera& camera, int viewW, int viewH, const std::string& scaler) {
  std::shared_ptr<dvrImageBuffers> b = camera.GetImageRef();
  dvrtest::TempDir dir;
  int w, h;
  {
    std::lock_guard<std::recursive_mutex> lock(b->Mutex());
    w = b->GetWidth();
    h = b->GetHeight();
    const uint8_t* p = b->GetBuffer(DVR_BUF_CURRENT);
    dvrtest::WriteFile(dir / "in.uyvy", std::string(reinterpret_cast<const char*>(p), size_t(w) * h * 2));
  }
  const int rc = dvrtest::RunProgram(
      dir.path(), {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s",
                   std::to_string(w) + "x" + std::to_string(h), "-i", "in.uyvy", "-vf",
                   "scale=" + std::to_string(viewW) + ":" + std::to_string(viewH) + ":flags=" + scaler, "-f",
                   "rawvideo", "-pix_fmt", "rgb24", "out.rgb"});
  EXPECT_EQ(rc, 0);
  const std::string out = dvrtest::ReadFile(dir / "out.rgb");
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Pixels of the screen inside the view against the oracle, where the oracle is flat around them
// (so that filtering differences between the two scalers do not count). Returns the samples.
inline int ExpectMatchesOracle(const Screenshot& shot, const wxRect& view, const std::vector<uint8_t>& oracle,
                        int tolerance, int flatness, const char* what) {
  const int W = view.width, H = view.height;
  if (oracle.size() != size_t(W) * H * 3) {
    ADD_FAILURE() << what << ": oracle of " << oracle.size() << " bytes";
    return 0;
  }
  auto at = [&](int x, int y) {
    const uint8_t* p = &oracle[(size_t(y) * W + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  };
  int samples = 0, bad = 0;
  for (int y = 3; y < H - 3; y += 7) {
    for (int x = 3; x < W - 3; x += 5) {
      const Rgb want = at(x, y);
      bool flat = true;
      for (int dy = -2; dy <= 2 && flat; ++dy)
        for (int dx = -2; dx <= 2 && flat; ++dx) flat = Near(at(x + dx, y + dy), want, flatness);
      if (!flat) continue;
      ++samples;
      const Rgb got = Split(shot.Pixel(view.x + x, view.y + y));
      if (!Near(got, want, tolerance) && ++bad <= 5) {
        ADD_FAILURE() << what << " at " << x << "," << y << ": " << Show(got) << " want " << Show(want);
      }
    }
  }
  EXPECT_EQ(bad, 0) << what << ": of " << samples << " samples";
  return samples;
}

}  // namespace dvrviewtest
