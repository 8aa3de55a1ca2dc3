// The pointer's dome control and motion-mask brush of a camera window, without the toolkit:
// what the left button, the wheel and the middle button do to a window's PTZ state, the pan and
// tilt a drag step asks for, when the dome is told to stop, and the cells a brush stroke covers.
// The window turns the moves into "dome" command lines.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The one lock of every camera window's PTZ state and pointer fields. Whoever executes a command
// line while holding it takes it before the command interpreter's lock, never after.
std::mutex& PtzLock();

// One "dome %s ptz %d %d %d" line's values.
struct dvrPtzMove {
  int pan = 0, tilt = 0, zoom = 0;
  bool operator==(const dvrPtzMove&) const = default;
};

// The "dome <camera> ptz <pan> <tilt> <zoom>" line.
std::string PtzLine(const std::string& cameraId, const dvrPtzMove& move);

// "domexspeed" / "domeyspeed": a value outside 1..10 counts as 5.
int PtzSpeed(int setting);
// One axis of a drag step: ((position x 100) / size - 50) x speed / 10 (integer divisions),
// squared keeping its sign. The size counts as at least 1 and the position is held to the view
// (a pointer grabbed outside it turns the dome as from the edge).
int PtzAxis(int position, int size, int speed);

class dvrPtzState {
 public:
  using Clock = std::function<uint64_t()>;
  // A countdown of N stops the dome (N - 1) x kTickMs after it was set: on the same step when N
  // is 1, never when it is 0.
  static constexpr uint64_t kTickMs = 40;
  // Each countdown term and the wheel's sum are held to what the dome can do with them.
  static constexpr int kCap = 100;
  static constexpr int kCtrlStep = 5;

  // clock: monotonic milliseconds (the steady clock when empty).
  explicit dvrPtzState(Clock clock = {});

  // Left button held at (x, y): a press starts a drag, a motion continues the drag a press began
  // (after a release or the pointer leaving, motion alone starts nothing).
  void Press(int x, int y);
  void Motion(int x, int y);
  // Release, the pointer leaving, the window iconized: the drag ends. True when the stop line
  // goes out at once (the pointer had moved); the countdown is then cancelled, else it runs on.
  bool EndDrag();

  // The wheel: rotation < 0 zooms back, anything else (0 too) forward; Ctrl steps by 5.
  void Wheel(int rotation, bool ctrl);
  // The middle button: the stop goes out at once (by the caller), nothing more is due.
  void CancelCountdown();

  // The PTZ step of a window's tick: the moves it sends, in order (the drag's or the zoom's
  // line, then the stop when it is due). viewWidth/viewHeight: the size the pointer positions
  // are measured in; xspeed/yspeed: the camera's speed settings.
  std::vector<dvrPtzMove> Step(int viewWidth, int viewHeight, int xspeed, int yspeed);
  // Every live tick, whatever the window's frame rate: true when the stop is due now (once).
  // A held button re-sends its line on each step, so the stop waits for the drag to end.
  bool StopDue();

  int zoom() const { return zoom_; }
  // The countdown last set (in 40 ms ticks) and whether its stop is still to come.
  int countdown() const { return countdown_; }
  bool stopPending() const { return stopPending_; }
  uint64_t stopDueMs() const { return stopDueMs_; }
  bool dragging() const { return dragging_; }
  bool moved() const { return moved_; }
  int x() const { return x_; }
  int y() const { return y_; }

 private:
  uint64_t Now() const;
  void SetCountdown(int n);

  Clock clock_;
  int zoom_ = 0;
  int countdown_ = 0;
  bool stopPending_ = false;
  uint64_t stopDueMs_ = 0;
  int x_ = 0, y_ = 0;
  bool dragging_ = false;
  bool moved_ = false;
  bool pressed_ = false;  // a press in this window began the held button
};

// The motion mask's brush: the cells of a 5 x 5 square around the grid cell under (x, y), in a
// view of the given size (at least 1), within the grid.
struct dvrMaskCell {
  int column = 0, row = 0;
  bool operator==(const dvrMaskCell&) const = default;
};
std::vector<dvrMaskCell> MaskBrushCells(int x, int y, int viewWidth, int viewHeight, int gridWidth, int gridHeight);
