// Colour checks of the live view's window tests on the harness's screenshots.
#pragma once
#include <gtest/gtest.h>
#include <wx/window.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support_gui/gui_test_support.h"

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

// A screenshot named after the running test and numbered within it.
inline dvrguitest::Screenshot Shot() {
  static std::string test;
  static int n = 0;
  const std::string t = TestName();
  if (t != test) test = t, n = 0;
  return dvrguitest::TakeScreenshot(t + "-" + std::to_string(++n));
}

}  // namespace lvtest
