// A camera window's tick: when its frame is due and what it draws.
#include "gui/live/camera_tick.h"

#include <gtest/gtest.h>

namespace {

// The rows agree with due when now − last ≥ 1000 / framerate − 20, a framerate under 1 counting as
// 1: at 25 the interval is 40, so 20 ms is due and 19 not; at 2000 it is 0, so any time is due.
TEST(CameraTick, FrameDue) {
  struct Row {
    int framerate;
    uint64_t now, last;
    bool due;
  } const rows[] = {
      // Half a 40 ms tick early still counts: timer jitter must not skip every other frame.
      {0, 980, 0, true},    {0, 979, 0, false},   // 0 counts as 1 frame a second
      {-4, 979, 0, false},  {1, 1000, 0, true},   {1, 1979, 1000, false},
      {25, 40, 0, true},    {25, 20, 0, true},    {25, 19, 0, false},   {25, 10'039, 10'000, true},
      {12, 80, 0, true},    {12, 40, 0, false},   // 83 ms: every second 40 ms tick, not every third
      {30, 13, 0, true},    {30, 12, 0, false},   // 1000 / 30 = 33
      {2000, 0, 0, true},                         // faster than the clock: always due
  };
  for (const Row& r : rows)
    EXPECT_EQ(IsFrameDue(r.framerate, r.now, r.last), r.due) << r.framerate << " " << r.now << " " << r.last;
}

TEST(CameraTick, DrawDecisions) {
  using D = dvrDrawChoice;
  // Each row gives the tick state, what the signal and picture callbacks would answer, the
  // countdown before and after, and which callbacks get called.
  struct Row {
    const char* what;
    dvrCameraTickState state;
    bool signal, fresh;
    int countdownBefore;
    D expect;
    // Each tick counts down by one; reaching 0, from 1 or already at 0, forces a redraw and
    // restarts at 10, while 5 only becomes 4, even in rows that draw nothing.
    int countdownAfter;
    // The callbacks are asked lazily: a closing, iconized, viewless, boardless or out-of-range
    // window asks neither, a camera-less one shows idle without asking, no signal skips the
    // picture question, and playback skips the signal question.
    bool asksSignal, asksPicture;
  } const rows[] = {
      {"new picture", {}, true, true, 5, D::Picture, 4, true, true},
      {"no new picture, countdown running", {}, true, false, 5, D::Nothing, 4, true, true},
      {"no new picture, countdown ran out: forced redraw", {}, true, false, 1, D::Picture, 10, true, true},
      {"first tick draws (countdown starts at 0)", {}, true, false, 0, D::Picture, 10, true, true},
      {"no signal: idle picture", {}, false, true, 5, D::Idle, 4, true, false},
      {"closing window", {.alive = false}, true, true, 5, D::Nothing, 4, false, false},
      {"iconized", {.iconized = true}, true, true, 5, D::Nothing, 4, false, false},
      {"no view", {.hasView = false}, true, true, 5, D::Nothing, 4, false, false},
      {"no camera: idle", {.hasCamera = false}, true, true, 5, D::Idle, 4, false, false},
      {"no board", {.hasBoard = false}, true, true, 5, D::Nothing, 4, false, false},
      {"input -1", {.input = -1}, true, true, 5, D::Nothing, 4, false, false},
      {"input 256", {.input = 256}, true, true, 5, D::Nothing, 4, false, false},
      // Record-viewer windows show a virtual camera without board input: they must still draw.
      {"playback, no board, input -1", {.playback = true, .hasBoard = false, .input = -1}, false, true, 5, D::Picture,
       4, false, true},
      {"playback forced redraw", {.playback = true, .hasBoard = false, .input = -1}, false, false, 0, D::Picture, 10,
       false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    int countdown = r.countdownBefore;
    bool askedSignal = false, askedPicture = false;
    const D got = DecideCameraDraw(
        r.state, countdown, [&] { return askedSignal = true, r.signal; }, [&] { return askedPicture = true, r.fresh; });
    EXPECT_EQ(got, r.expect);
    EXPECT_EQ(countdown, r.countdownAfter);
    EXPECT_EQ(askedSignal, r.asksSignal);
    EXPECT_EQ(askedPicture, r.asksPicture);
  }
}

TEST(CameraTick, ANewPictureOnceAndTheLastOneEveryTenthTick) {
  // The countdown starts at 0, so the very first tick draws.
  int countdown = 0, draws = 0;
  // The signal is always present but there is never a new picture, so only the countdown makes it
  // draw.
  for (int tick = 0; tick < 30; ++tick)
    if (DecideCameraDraw({}, countdown, [] { return true; }, [] { return false; }) == dvrDrawChoice::Picture) ++draws;
  EXPECT_EQ(draws, 3);  // ticks 0, 10, 20
}

TEST(CameraTick, Titles) {
  // With the third argument true, the window index is shown from 1 in brackets; the row with index
  // -1 shows the bare name.
  EXPECT_EQ(CameraWindowTitle("Gate", 2, true, false), "[3] Gate");
  EXPECT_EQ(CameraWindowTitle("Gate", 2, false, false), "Gate");
  EXPECT_EQ(CameraWindowTitle("Gate", -1, true, true), "Gate");
  const std::string longName(300, 'x');
  // Titles are cut to 255 characters.
  EXPECT_EQ(CameraWindowTitle(longName, 0, true, false).size(), 255u);
}

}  // namespace
