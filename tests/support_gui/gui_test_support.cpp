/*
 * Helpers for the window tests: event pumping, handing work to the GUI thread, whole-screen
 * captures read back by pixel, window rectangles on screen, and simulated wheel clicks. PumpUntil
 * and Pump both loop over PumpOnce, which drains the active event loop and then the application's
 * posted calls and idle work. PumpUntilIdle and PointerAt are PumpUntil with a fixed condition.
 * TakeScreenshot pumps, writes a PNG with the external `import` tool into ScreenshotDir() and
 * loads it into a Screenshot; ShotWhen repeats that, pumping between shots, until its predicate
 * holds. WheelClicks finds the X functions by name at run time instead of linking them.
 */
#include "tests/support_gui/gui_test_support.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

namespace dvrguitest {
namespace {

using Clock = std::chrono::steady_clock;

// Dispatches what is pending, past `deadline` by a bounded time at most: on a loaded machine a
// tick can take longer than the timer's period, and the events would then never run out.
void PumpOnce(int waitMs, Clock::time_point deadline) {
  // The cut-off is two seconds past the later of `deadline` and now, so a call made after the
  // deadline still gets a short drain: with the deadline 1 s gone, events stop at now + 2 s.
  const Clock::time_point until = std::max(deadline, Clock::now()) + std::chrono::seconds(2);
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
    // Waits up to waitMs for one event, so an idle loop sleeps here instead of spinning.
    loop->DispatchTimeout(static_cast<unsigned long>(waitMs));
    // At most 1000 further events per round, and none once `until` has passed.
    for (int i = 0; i < 1000 && Clock::now() < until && loop->Pending(); ++i) loop->Dispatch();
  }
  if (wxTheApp) {
    // Runs calls queued with CallAfter (PostToGui) and other pending handlers; idle processing
    // then runs idle handlers and the toolkit's deferred deletions.
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
}

// Accepts only a non-empty run of ASCII letters, digits, '_' and '-': the name is placed inside a
// single-quoted shell argument and a file path.
bool SafeName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

}  // namespace

bool PumpUntil(const std::function<bool()>& cond, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // Checked before any pumping, so a condition that already holds returns at once without
    // dispatching anything.
    if (cond()) return true;
    // One last check at the deadline lets a change made by the final pump count; timeoutMs 0 just
    // evaluates cond twice.
    if (Clock::now() >= deadline) return cond();
    PumpOnce(5, deadline);
  }
}

void Pump(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // do-while: at least one round even when ms is zero or negative.
  do {
    PumpOnce(5, deadline);
  } while (Clock::now() < deadline);
}

void Settle(int ms) { Pump(ms); }

bool PumpUntilIdle(int timeoutMs) {
  // Idle means no object waiting in wxPendingDelete and no pending event on the application.
  return PumpUntil([] { return wxPendingDelete.IsEmpty() && !(wxTheApp && wxTheApp->HasPendingEvents()); }, timeoutMs);
}

void PostToGui(std::function<void()> fn) {
  // Without an application object fn is not queued and never runs.
  if (wxTheApp) wxTheApp->CallAfter([fn = std::move(fn)]() { fn(); });
}

void RunOnGuiThread(const std::function<void()>& fn) {
  if (wxThread::IsMain()) {
    fn();
    return;
  }
  // The promise is shared so the queued lambda's copy keeps it alive after this frame waits on the
  // future.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  PostToGui([fn, done]() {
    fn();
    done->set_value();
  });
  f.wait();
}

uint32_t Screenshot::Pixel(int x, int y) const {
  if (!image_.IsOk() || x < 0 || y < 0 || x >= image_.GetWidth() || y >= image_.GetHeight()) return 0;
  // Packs the channels as 0xRRGGBB: red 255, green 128, blue 0 gives 0xFF8000.
  return (uint32_t(image_.GetRed(x, y)) << 16) | (uint32_t(image_.GetGreen(x, y)) << 8) | image_.GetBlue(x, y);
}

int Screenshot::CountNear(const wxRect& rect, uint32_t rgb, int tolerance) const {
  if (!image_.IsOk()) return 0;
  // Clipping to the image means a rect wholly outside the picture gives an empty loop and a count
  // of 0.
  wxRect r = rect.Intersect(wxRect(image_.GetSize()));
  const int R = (rgb >> 16) & 0xFF, G = (rgb >> 8) & 0xFF, B = rgb & 0xFF;
  int n = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      if (std::abs(image_.GetRed(x, y) - R) <= tolerance && std::abs(image_.GetGreen(x, y) - G) <= tolerance &&
          std::abs(image_.GetBlue(x, y) - B) <= tolerance)
        ++n;
  return n;
}

int Screenshot::DistinctColours(const wxRect& rect, int limit) const {
  if (!image_.IsOk()) return 0;
  wxRect r = rect.Intersect(wxRect(image_.GetSize()));
  std::set<uint32_t> seen;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width && static_cast<int>(seen.size()) < limit; ++x) seen.insert(Pixel(x, y));
  return static_cast<int>(seen.size());
}

std::string ScreenshotDir() {
  const char* env = std::getenv("DVR_SCREENSHOT_DIR");
  std::string dir;
  if (env && *env) {
    dir = env;
  } else {
    std::error_code ec;
    // The file name of the running executable; on a read error it is empty and "guitest" is used.
    std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    dir = std::string(DVR_BUILD_DIR) + "/screenshots/" + (program.empty() ? "guitest" : program);
    // A folder's window tests share one program and run side by side: each test has its own
    // folder, so two tests' shots of the same name never overwrite each other.
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
      std::string name = std::string(test->test_suite_name()) + "." + test->name();
      std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests' names
      dir += "/" + name;
    }
  }
  std::error_code ec;
  // Errors are ignored: the path is returned even when it could not be created, and a later write
  // there fails instead.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

Screenshot TakeScreenshot(const std::string& name) {
  Screenshot shot;
  // An unacceptable name gives a Screenshot with no image and no path.
  if (!SafeName(name)) return shot;
  Settle(300);
  shot.path_ = ScreenshotDir() + "/" + name + ".png";
  // `-window root` grabs the whole screen; stderr is discarded, and a non-zero exit returns a shot
  // that has its path but no image, so Ok() is false.
  std::string cmd = "import -window root '" + shot.path_ + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return shot;
  shot.image_.LoadFile(wxString::FromUTF8(shot.path_), wxBITMAP_TYPE_PNG);
  return shot;
}

Screenshot ShotWhen(const std::string& name, const std::function<bool(const Screenshot&)>& shown, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Always at least one shot; each retry writes the same file, so the PNG left behind is the last
  // one taken.
  Screenshot shot = TakeScreenshot(name);
  while (!(shot.Ok() && shown(shot)) && Clock::now() < deadline) {
    Pump(100);
    shot = TakeScreenshot(name);
  }
  return shot;
}

wxRect FrameScreenRect(wxTopLevelWindow* window) { return window ? window->GetScreenRect() : wxRect(); }

wxRect ClientScreenRect(wxWindow* window) {
  if (!window) return {};
  // The client area's top-left corner in screen coordinates, paired with the client size.
  wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
  return wxRect(origin, window->GetClientSize());
}

wxTopLevelWindow* FindTopLevel(const wxString& title) {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* tlw = dynamic_cast<wxTopLevelWindow*>(w);
    // Hidden windows are skipped, and the first exact title match in wxTopLevelWindows order wins.
    if (tlw && tlw->IsShown() && tlw->GetTitle() == title) return tlw;
  }
  return nullptr;
}

std::string BuildDataDir() { return std::string(DVR_BUILD_DIR) + "/data"; }

int DifferingPixels(const Screenshot& a, const Screenshot& b, const wxRect& rect, int tolerance) {
  int n = 0;
  for (int y = rect.y; y < rect.GetBottom(); ++y)
    for (int x = rect.x; x < rect.GetRight(); ++x) {
      // A point outside either picture reads as black (0) there.
      const uint32_t p = a.Pixel(x, y), q = b.Pixel(x, y);
      for (int shift : {16, 8, 0})
        if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > tolerance) {
          ++n;
          break;
        }
    }
  return n;
}

bool PointerAt(const wxPoint& at, int timeoutMs) {
  // Exact equality with the pointer position the toolkit reports.
  return PumpUntil([&] { return wxGetMousePosition() == at; }, timeoutMs);
}

bool WheelClicks(unsigned button, int count) {
  using OpenFn = void* (*)(const char*);
  using ButtonFn = int (*)(void*, unsigned, int, unsigned long);
  using DisplayFn = int (*)(void*);
  // RTLD_DEFAULT finds only symbols already loaded in the process; if any of the four is absent
  // the call returns false without touching the display.
  auto open = reinterpret_cast<OpenFn>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
  auto button_ = reinterpret_cast<ButtonFn>(dlsym(RTLD_DEFAULT, "XTestFakeButtonEvent"));
  auto flush = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "XFlush"));
  auto close = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
  if (!open || !button_ || !flush || !close) return false;
  // A null name opens the default display named by $DISPLAY.
  void* display = open(nullptr);
  if (!display) return false;
  for (int i = 0; i < count; ++i) {
    // Each notch is a press (1) followed by a release (0) of the same button, with no delay.
    button_(display, button, 1, 0);
    button_(display, button, 0, 0);
  }
  // Sends the queued fake events to the server before the connection closes.
  flush(display);
  close(display);
  return true;
}

}  // namespace dvrguitest
