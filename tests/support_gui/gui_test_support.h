// The harness of the in-process window tests (*_guitest and *_gltest files): a test main that
// starts the toolkit on the test thread (which is then the GUI thread), event pumping, work
// handed to the GUI thread, screenshots read back by pixel, and window rectangles on screen.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

class wxTopLevelWindow;
class wxWindow;

namespace dvrguitest {

// Processes the toolkit's events, posted calls, timers, idle work and deferred destructions
// until cond() holds or timeoutMs have passed. True when cond() held. GUI thread only.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 30000);
// Processes events for ms milliseconds (at least one round).
void Pump(int ms = 50);
// Pumps until no posted call and no deferred deletion (the toolkit deletes top-level windows in
// idle time) is left, or timeoutMs have passed. True when none is.
bool PumpUntilIdle(int timeoutMs = 30000);
// Lets windows draw: a few rounds of events and a flush of the X connection.
void Settle(int ms = 200);

// Runs fn on the GUI thread and returns when it has run. On the GUI thread fn runs at once;
// from another thread the GUI thread must be pumping (PumpUntil) meanwhile.
void RunOnGuiThread(const std::function<void()>& fn);
// Hands fn to the GUI thread without waiting.
void PostToGui(std::function<void()> fn);

// A screenshot of the whole screen (the root window), read back by pixel.
class Screenshot {
 public:
  bool Ok() const { return image_.IsOk(); }
  const wxImage& Image() const { return image_; }
  const std::string& Path() const { return path_; }
  wxSize Size() const { return image_.IsOk() ? image_.GetSize() : wxSize(); }
  // RGB at (x, y); black outside the picture.
  uint32_t Pixel(int x, int y) const;  // 0xRRGGBB
  // Pixels within `tolerance` per channel of rgb inside rect (clipped to the picture).
  int CountNear(const wxRect& rect, uint32_t rgb, int tolerance = 8) const;
  // Distinct colours inside rect (clipped), at most `limit` counted.
  int DistinctColours(const wxRect& rect, int limit = 1 << 20) const;

 private:
  friend Screenshot TakeScreenshot(const std::string& name);
  wxImage image_;
  std::string path_;
};

// Pixels of rect that differ between two screenshots by more than tolerance in some channel.
int DifferingPixels(const Screenshot& a, const Screenshot& b, const wxRect& rect, int tolerance = 24);

// Settles the windows, then `import -window root` into <ScreenshotDir()>/<name>.png (kept for
// looking at) and loads it. name: letters, digits, '_' and '-'; a test's name is a good one.
Screenshot TakeScreenshot(const std::string& name);
// A screenshot taken again, with events pumped between, until `shown` holds of it: a loaded
// machine maps and draws windows late. The last one when it never does within timeoutMs.
Screenshot ShotWhen(const std::string& name, const std::function<bool(const Screenshot&)>& shown,
                    int timeoutMs = 30000);
// Where screenshots go: $DVR_SCREENSHOT_DIR, else <build>/screenshots/<test program>/<Suite.Test>.
std::string ScreenshotDir();

// The window's outer rectangle on screen (decorations included, as the window manager placed
// it), and its client area on screen.
wxRect FrameScreenRect(wxTopLevelWindow* window);
wxRect ClientScreenRect(wxWindow* window);
// The shown top-level window with this title; null when none.
wxTopLevelWindow* FindTopLevel(const wxString& title);

// Pumps until the X server has the pointer at `at` (after a simulated move); true when it has.
bool PointerAt(const wxPoint& at, int timeoutMs = 30000);

// Wheel notches as the X server sends them (buttons 4 and 5 up and down, 6 and 7 sideways), at
// the pointer: the toolkit then hands them through its windows as it does for a real wheel.
// False when the X test extension cannot be reached.
bool WheelClicks(unsigned button, int count);

// The data directory of the build (resources, help, catalogues): <build>/data.
std::string BuildDataDir();

}  // namespace dvrguitest
