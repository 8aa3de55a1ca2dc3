// The pointer's dome control on a clock of its own: the pan and tilt a drag asks for, the
// countdowns of clicks and wheel notches as time, and the mask brush.
#include "gui/live/ptz_control.h"

#include <gtest/gtest.h>

#include <optional>

#include "gui/live/camera_tick.h"

namespace {

using M = dvrPtzMove;

TEST(PtzControl, AxisValues) {
  struct Row {
    int position, size, speed, expect;
  } const rows[] = {
      {200, 400, 5, 0},      // the middle column
      {300, 400, 5, 144},    // three quarters across: (75 - 50) x 5 / 10 = 12
      {399, 400, 5, 576},    // the right edge: 99 -> 24
      {0, 400, 5, -625},     // the left edge: -25
      {399, 400, 10, 2401},  // full speed
      {0, 400, 10, -2500},
      {52, 100, 5, 1},       // (52 - 50) x 5 / 10 = 1
      {49, 100, 5, 0},       // -1 x 5 / 10 truncates toward zero
      {0, 0, 5, -625},       // no client size: counted as 1 pixel, never a division by zero
      {5, 0, 5, -625},
      {-300, 400, 5, -625},  // grabbed outside the view: as from its edge
      {5000, 400, 5, 576},
  };
  for (const Row& r : rows)
    EXPECT_EQ(PtzAxis(r.position, r.size, r.speed), r.expect) << r.position << " / " << r.size << " at " << r.speed;
  for (int bad : {0, 11, -3, 100}) EXPECT_EQ(PtzSpeed(bad), 5) << bad;
  for (int good : {1, 7, 10}) EXPECT_EQ(PtzSpeed(good), good);
  EXPECT_EQ(PtzLine("dome1", {144, -625, 0}), "dome dome1 ptz 144 -625 0");
}

// A window's PTZ state on a clock the test moves.
class PtzClock : public ::testing::Test {
 protected:
  dvrPtzState state_{[this] { return now_; }};
  uint64_t now_ = 10'000;

  // Live ticks every 40 ms for up to ms; the time after `from` at which the stop came, if it came.
  std::optional<uint64_t> StopWithin(uint64_t ms) {
    const uint64_t from = now_;
    for (uint64_t end = now_ + ms; now_ <= end; now_ += dvrPtzState::kTickMs)
      if (state_.StopDue()) return now_ - from;
    return std::nullopt;
  }
};

TEST_F(PtzClock, CountdownStopsOnTime) {
  // Countdown N: the stop N - 1 ticks of 40 ms after the step that set it.
  state_.Wheel(120, false);
  state_.Wheel(120, false);
  EXPECT_EQ(state_.Step(100, 100, 5, 5), (std::vector<M>{{0, 0, 2}}));
  EXPECT_EQ(state_.countdown(), 8);
  EXPECT_EQ(StopWithin(2000), 7 * 40u);
  EXPECT_EQ(StopWithin(2000), std::nullopt);  // once
}

TEST_F(PtzClock, ClickCountdownOfOneAndZero) {
  state_.Press(52, 50);
  EXPECT_EQ(state_.Step(100, 100, 5, 5), (std::vector<M>{{1, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(state_.countdown(), 1);
  EXPECT_FALSE(state_.stopPending());
  // The pointer exactly in the middle: the line with zeros on every tick, no separate stop.
  state_.Press(50, 50);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(state_.Step(100, 100, 5, 5), (std::vector<M>{{0, 0, 0}}));
    now_ += 40;
  }
  EXPECT_FALSE(state_.EndDrag());
  EXPECT_EQ(StopWithin(5000), std::nullopt);
}

TEST_F(PtzClock, WheelNotches) {
  struct Row {
    bool ctrl;
    int rotation, zoom, countdown;
  } const rows[] = {
      {false, 120, 3, 12},   // the stop 11 ticks later
      {true, 120, 15, 60},   // the stop 59 ticks later
      {false, 0, 3, 12},     // rotation 0 counts as forward
      {false, -120, -3, 12},
      {true, -120, -15, 60},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.ctrl << " " << r.rotation);
    for (int i = 0; i < 3; ++i) state_.Wheel(r.rotation, r.ctrl);
    EXPECT_EQ(state_.zoom(), r.zoom);
    EXPECT_EQ(state_.Step(352, 288, 5, 5), (std::vector<M>{{0, 0, r.zoom}}));
    EXPECT_EQ(state_.zoom(), 0);
    EXPECT_EQ(state_.countdown(), r.countdown);
    EXPECT_EQ(StopWithin(10'000), static_cast<uint64_t>(r.countdown - 1) * 40);
  }
  // However long the wheel turns, the line and its time stay within what the dome does.
  for (int i = 0; i < 40; ++i) state_.Wheel(120, true);
  EXPECT_EQ(state_.Step(352, 288, 5, 5), (std::vector<M>{{0, 0, 100}}));
  EXPECT_EQ(state_.countdown(), 400);
}

TEST_F(PtzClock, NotchesWaitWhileDragging) {
  state_.Wheel(120, false);
  state_.Press(300, 100);
  EXPECT_EQ(state_.Step(400, 400, 5, 5), (std::vector<M>{{144, -144, 0}}));
  EXPECT_EQ(state_.zoom(), 1);
  state_.Motion(200, 200);
  EXPECT_TRUE(state_.EndDrag());
  EXPECT_EQ(state_.Step(400, 400, 5, 5), (std::vector<M>{{0, 0, 1}}));
}

TEST_F(PtzClock, ReleaseAfterDragStopsAtOnceAfterClickRunsOn) {
  // Drag: the release's stop goes out at once and nothing is left to come.
  state_.Press(300, 200);
  EXPECT_EQ(state_.Step(400, 400, 5, 5), (std::vector<M>{{144, 0, 0}}));
  state_.Motion(399, 200);
  now_ += 40;
  EXPECT_EQ(state_.Step(400, 400, 5, 5), (std::vector<M>{{576, 0, 0}}));
  EXPECT_TRUE(state_.moved());
  EXPECT_TRUE(state_.EndDrag());
  EXPECT_FALSE(state_.stopPending());
  EXPECT_EQ(StopWithin(10'000), std::nullopt);
  // Click: the release says nothing; the countdown (144 capped at 100) stops the dome later.
  state_.Press(300, 200);
  EXPECT_EQ(state_.Step(400, 400, 5, 5), (std::vector<M>{{144, 0, 0}}));
  EXPECT_EQ(state_.countdown(), 100);
  EXPECT_FALSE(state_.EndDrag());
  EXPECT_EQ(StopWithin(10'000), 99 * 40u);
}

TEST_F(PtzClock, HeldButtonIsNotStoppedBetweenItsLines) {
  // A slow camera steps once a second; the live ticks between must not stop a held click.
  state_.Press(52, 52);  // countdown 2
  EXPECT_EQ(state_.Step(100, 100, 5, 5), (std::vector<M>{{1, 1, 0}}));
  EXPECT_EQ(StopWithin(1000), std::nullopt);
  EXPECT_EQ(state_.Step(100, 100, 5, 5), (std::vector<M>{{1, 1, 0}}));
  state_.EndDrag();
  EXPECT_EQ(StopWithin(1000), 40u);
}

TEST_F(PtzClock, MiddlePressDuringACountdown) {
  state_.Press(0, 0);
  state_.Step(400, 400, 5, 5);
  state_.EndDrag();
  ASSERT_TRUE(state_.stopPending());
  state_.CancelCountdown();  // the window sends the stop itself
  EXPECT_EQ(state_.countdown(), 0);
  EXPECT_EQ(StopWithin(10'000), std::nullopt);
}

TEST_F(PtzClock, LeavingEndsTheDragUntilTheNextPress) {
  state_.Press(100, 100);
  state_.Motion(120, 100);
  EXPECT_TRUE(state_.EndDrag());
  // The grab goes on reporting motion outside the window: it starts nothing.
  state_.Motion(500, 100);
  EXPECT_FALSE(state_.dragging());
  EXPECT_EQ(state_.Step(400, 400, 5, 5), (std::vector<M>{}));
  EXPECT_FALSE(state_.EndDrag());
}

// The live view's ticks: every 40 ms the stop check, and the window's step when its frame is due.
uint64_t CornerClickStopsAfter(int framerate, int speed) {
  uint64_t now = 0;
  dvrPtzState state([&] { return now; });
  uint64_t lastTick = 0;
  bool due = true;  // a press marks the frame due
  state.Press(0, 0);
  uint64_t released = 0;
  int steps = 0;
  for (; now < 4'000'000; now += dvrPtzState::kTickMs) {
    if (state.StopDue()) return now - released;
    if (due || IsFrameDue(framerate, now, lastTick)) {
      due = false;
      lastTick = now;
      const std::vector<M> moves = state.Step(352, 300, speed, speed);
      if (moves.size() == 2) return now - released;
      if (++steps == 3) {
        state.EndDrag();  // held for three frames, released without motion
        released = now;
      }
    }
  }
  return now;
}

TEST(PtzControl, CornerClickStopsWithinEightSeconds) {
  for (int framerate : {1, 25})
    for (int speed : {5, 10}) {
      SCOPED_TRACE(::testing::Message() << "framerate " << framerate << " speed " << speed);
      const uint64_t after = CornerClickStopsAfter(framerate, speed);
      EXPECT_LE(after, 8000u);
      EXPECT_GE(after, 7900u);  // 200 ticks: both axes at the dome's full speed
    }
}

TEST(PtzControl, MaskBrush) {
  auto square = [](int c0, int r0, int c1, int r1) {
    std::vector<dvrMaskCell> v;
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) v.push_back({c, r});
    return v;
  };
  // The window's top-left corner: cells (0, 0) to (2, 2) only.
  EXPECT_EQ(MaskBrushCells(0, 0, 352, 288, 44, 36), square(0, 0, 2, 2));
  EXPECT_EQ(MaskBrushCells(351, 287, 352, 288, 44, 36), square(41, 33, 43, 35));
  // Inside: the whole 5 x 5 brush around cell (12, 10).
  EXPECT_EQ(MaskBrushCells(100, 80, 352, 288, 44, 36), square(10, 8, 14, 12));
  // A maximized window's view of 800 x 600: scaled by the view, not by the client area.
  EXPECT_EQ(MaskBrushCells(799, 599, 800, 600, 44, 36), square(41, 33, 43, 35));
  // Just outside the view (a held button's grab) the brush is clipped, far outside nothing.
  EXPECT_EQ(MaskBrushCells(-5, 0, 352, 288, 44, 36), square(0, 0, 1, 2));
  EXPECT_TRUE(MaskBrushCells(-400, 0, 352, 288, 44, 36).empty());
  EXPECT_TRUE(MaskBrushCells(2000, 100, 352, 288, 44, 36).empty());
  // No client size: counted as one pixel.
  EXPECT_EQ(MaskBrushCells(0, 0, 0, 0, 44, 36), square(0, 0, 2, 2));
  EXPECT_TRUE(MaskBrushCells(10, 10, 352, 288, 0, 0).empty());
}

}  // namespace
