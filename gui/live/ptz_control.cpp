/*
 * Implements the toolkit-free PTZ and mask-brush logic. The free functions turn a pointer position
 * into a signed, squared pan or tilt value and a move into a command line. dvrPtzState records
 * press, motion and wheel input, and Step turns that input into the moves of one tick; each move
 * also re-arms a countdown whose stop line Step or StopDue reports once its due time passes. Time
 * comes from the injected clock or, when it is empty, the monotonic one.
 */
#include "gui/live/ptz_control.h"

#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"

std::mutex& PtzLock() {
  static std::mutex lock;
  return lock;
}

std::string PtzLine(const std::string& cameraId, const dvrPtzMove& move) {
  return "dome " + cameraId + " ptz " + std::to_string(move.pan) + " " + std::to_string(move.tilt) + " " +
         std::to_string(move.zoom);
}

int PtzSpeed(int setting) { return (setting < 1 || setting > 10) ? 5 : setting; }

int PtzAxis(int position, int size, int speed) {
  size = std::max(size, 1);
  position = std::clamp(position, 0, size - 1);
  // Example: position 0 in a view 200 wide at speed 5 gives (0 - 50) * 5 / 10 = -25, returned as
  // -625; position 199 gives 99 - 50 = 49, then 245 / 10 = 24, returned as 576.
  const int v = ((position * 100) / size - 50) * speed / 10;
  return v < 0 ? -(v * v) : v * v;
}

dvrPtzState::dvrPtzState(Clock clock) : clock_(std::move(clock)) {}

uint64_t dvrPtzState::Now() const { return clock_ ? clock_() : dvr::MonotonicMs(); }

void dvrPtzState::SetCountdown(int n) {
  countdown_ = n;
  stopPending_ = n > 0;
  // The due time is n - 1 ticks ahead, so n = 1 is due at once; n <= 0 only clears the pending
  // stop.
  if (stopPending_) stopDueMs_ = Now() + static_cast<uint64_t>(n - 1) * kTickMs;
}

void dvrPtzState::Press(int x, int y) {
  x_ = x;
  y_ = y;
  dragging_ = true;
  pressed_ = true;
}

void dvrPtzState::Motion(int x, int y) {
  // Motion after a release or without a press changes nothing.
  if (!pressed_) return;
  moved_ = true;
  x_ = x;
  y_ = y;
  dragging_ = true;
}

bool dvrPtzState::EndDrag() {
  dragging_ = false;
  pressed_ = false;
  // A press with no motion leaves the countdown that Step last set running, so the stop comes
  // later from Step or StopDue.
  if (!moved_) return false;
  moved_ = false;
  SetCountdown(0);
  return true;
}

void dvrPtzState::Wheel(int rotation, bool ctrl) {
  const int step = ctrl ? kCtrlStep : 1;
  // Example: zoom 98 with Ctrl steps to 103 and is clamped to 100.
  zoom_ = std::clamp(rotation < 0 ? zoom_ - step : zoom_ + step, -kCap, kCap);
}

void dvrPtzState::CancelCountdown() { SetCountdown(0); }

std::vector<dvrPtzMove> dvrPtzState::Step(int viewWidth, int viewHeight, int xspeed, int yspeed) {
  std::vector<dvrPtzMove> out;
  if (dragging_) {
    // While dragging, wheel zoom is not sent; it stays in zoom_ until a step after the drag ends.
    const dvrPtzMove m{PtzAxis(x_, viewWidth, PtzSpeed(xspeed)), PtzAxis(y_, viewHeight, PtzSpeed(yspeed)), 0};
    out.push_back(m);
    // The line keeps the squares (the dome limits them); the time they run is held to the
    // dome's full speed on each axis.
    SetCountdown(std::min(std::abs(m.pan), kCap) + std::min(std::abs(m.tilt), kCap));
  } else if (zoom_ != 0) {
    out.push_back({0, 0, zoom_});
    // Four ticks per zoom unit: zoom 3 gives 12 ticks, so the stop is due 11 * 40 = 440 ms later.
    SetCountdown(4 * std::abs(zoom_));
    zoom_ = 0;
  }
  // Checked after the countdown was just set, so a countdown of 1 puts the stop in the same step,
  // after its move.
  if (stopPending_ && Now() >= stopDueMs_) {
    stopPending_ = false;
    out.push_back({});
  }
  return out;
}

bool dvrPtzState::StopDue() {
  if (!stopPending_ || dragging_ || Now() < stopDueMs_) return false;
  stopPending_ = false;
  return true;
}

namespace {
// Rounds toward negative infinity, so a pointer left of or above the view maps to a negative cell;
// for example -1 / 4 gives -((1 + 3) / 4) = -1. The callers pass b of at least 1.
int FloorDiv(long long a, long long b) { return static_cast<int>(a >= 0 ? a / b : -((-a + b - 1) / b)); }
}  // namespace

std::vector<dvrMaskCell> MaskBrushCells(int x, int y, int viewWidth, int viewHeight, int gridWidth, int gridHeight) {
  std::vector<dvrMaskCell> cells;
  const int gx = FloorDiv(static_cast<long long>(x) * gridWidth, std::max(viewWidth, 1));
  const int gy = FloorDiv(static_cast<long long>(y) * gridHeight, std::max(viewHeight, 1));
  // Cells outside the grid are dropped, so a brush near an edge covers fewer than 25 cells, and a
  // point two or more cells outside the grid covers none.
  for (int cy = gy - 2; cy <= gy + 2; ++cy)
    for (int cx = gx - 2; cx <= gx + 2; ++cx)
      if (cx >= 0 && cx < gridWidth && cy >= 0 && cy < gridHeight) cells.push_back({cx, cy});
  return cells;
}
