// What the live view's window tests need from a display: the toolkit started once for the
// program, events pumped for a while, and the screen as a picture (`import -window root`).
#pragma once
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace lvtest {

class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "live_view_test";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
    ASSERT_TRUE(wxTheApp->CallOnInit());
    wxInitAllImageHandlers();
    loop_ = std::make_unique<wxGUIEventLoop>();
    wxEventLoopBase::SetActive(loop_.get());
  }
  void TearDown() override {
    Pump(100);
    wxEventLoopBase::SetActive(nullptr);
    loop_.reset();
    wxEntryCleanup();
  }

  // Runs the toolkit's events (and CallAfter work) for ms milliseconds.
  static void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      while (wxTheApp->Pending()) wxTheApp->Dispatch();
      wxTheApp->ProcessPendingEvents();
      wxTheApp->ProcessIdle();
      wxMilliSleep(5);
    } while (std::chrono::steady_clock::now() < end);
  }

 private:
  std::unique_ptr<wxGUIEventLoop> loop_;
};

inline void Pump(int ms = 150) { ToolkitEnvironment::Pump(ms); }

// The whole screen as the X server shows it.
inline wxImage Screenshot() {
  char path[] = "/tmp/lvshotXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  const std::string png = std::string(path) + ".png";
  const std::string cmd = "import -window root '" + png + "' 2>/dev/null";
  wxImage img;
  if (std::system(cmd.c_str()) == 0) img.LoadFile(png, wxBITMAP_TYPE_PNG);
  if (const char* keep = std::getenv("LV_KEEP_SHOTS"))
    std::rename(png.c_str(), (std::string(keep) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                              ".png").c_str());
  std::remove(png.c_str());
  std::remove(path);
  return img;
}

struct Rgb {
  int r, g, b;
};

inline Rgb PixelAt(const wxImage& img, wxPoint p) {
  if (!img.IsOk() || p.x < 0 || p.y < 0 || p.x >= img.GetWidth() || p.y >= img.GetHeight()) return {-1, -1, -1};
  return {img.GetRed(p.x, p.y), img.GetGreen(p.x, p.y), img.GetBlue(p.x, p.y)};
}

inline bool Near(Rgb a, Rgb b, int tolerance = 24) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// The colour seen is the one wanted, within the tolerance of drawing and capture.
inline ::testing::AssertionResult Looks(Rgb got, Rgb want, int tolerance = 24) {
  if (Near(got, want, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "saw " << got << ", wanted " << want;
}

// The screen pixel at a point of a window's client area.
inline Rgb ScreenPixel(const wxImage& shot, const wxWindow* w, wxPoint p) {
  return PixelAt(shot, w->ClientToScreen(p));
}

}  // namespace lvtest
