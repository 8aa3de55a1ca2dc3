// The AVI export's clock: 4 frames a second of recorded time whatever the camera's rate and the
// ticks' regularity, the newest picture each time.
#include "gui/export/avi_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A camera grabbing at a fixed rate and an export recording which picture each frame holds.
struct FakeExport : dvrAviSink {
  int cameraFps = 25;
  uint64_t now = 0;
  bool source = true;
  int refuseAfter = -1;
  int stops = 0;
  std::vector<int64_t> pictures;  // picture number of each frame written

  bool HasAviSource() override { return source; }
  int AddAviFrame() override {
    if (refuseAfter >= 0 && static_cast<int>(pictures.size()) >= refuseAfter) return 0;
    pictures.push_back(static_cast<int64_t>(now * cameraFps / 1000));
    return 1;
  }
  void StopAvi() override { ++stops; }
};

TEST(AviPacer, TenSecondsAtFourFramesASecond) {
  for (int fps : {25, 1}) {
    SCOPED_TRACE(fps);
    FakeExport sink;
    sink.cameraFps = fps;
    dvrAviPacer pacer;
    pacer.Start(4, 0);
    for (sink.now = 0; sink.now < 10'000; sink.now += 40) pacer.Tick(sink.now, sink);
    EXPECT_NEAR(static_cast<double>(sink.pictures.size()), 40.0, 1.0);
    EXPECT_EQ(pacer.Written(), static_cast<int64_t>(sink.pictures.size()));
    // Frame k holds the picture of k / 4 s: a 1 fps camera's pictures repeat four times, a
    // 25 fps camera's are skipped.
    for (size_t k = 0; k < sink.pictures.size(); ++k) {
      const uint64_t due = k * 250;
      const int64_t newest = static_cast<int64_t>(due * fps / 1000);
      EXPECT_GE(sink.pictures[k], newest) << k;
      EXPECT_LE(sink.pictures[k], static_cast<int64_t>((due + 40) * fps / 1000)) << k;
    }
    EXPECT_EQ(sink.stops, 0);
  }
}

TEST(AviPacer, LateTicksCatchUpAndIrregularTicksKeepTheCount) {
  FakeExport sink;
  dvrAviPacer pacer;
  pacer.Start(4, 5'000);
  sink.now = 5'000;
  EXPECT_EQ(pacer.Tick(sink.now, sink), 1);  // frame 0 at once
  sink.now = 7'100;                          // a tick 2.1 s late: frames 1..8
  EXPECT_EQ(pacer.Tick(sink.now, sink), 8);
  EXPECT_EQ(pacer.Tick(sink.now, sink), 0);  // nothing twice
  for (uint64_t ms : {7'120u, 7'300u, 7'310u, 8'999u, 9'000u}) {
    sink.now = ms;
    pacer.Tick(sink.now, sink);
  }
  EXPECT_EQ(pacer.Written(), 17);  // frames 0..16: 16 x 250 ms = 4 s after the start
}

TEST(AviPacer, RatesAreClamped) {
  const std::pair<int, int> rates[] = {{0, 1}, {-7, 1}, {4, 4}, {50, 50}, {51, 50}};
  for (auto [asked, kept] : rates) {
    dvrAviPacer pacer;
    pacer.Start(asked, 0);
    EXPECT_EQ(pacer.Rate(), kept) << asked;
  }
}

TEST(AviPacer, NoSourceOrARefusedFrameStopsTheExportOnce) {
  {
    FakeExport sink;
    dvrAviPacer pacer;
    pacer.Start(4, 0);
    pacer.Tick(0, sink);
    sink.source = false;  // the active window closed
    sink.now = 40;
    EXPECT_EQ(pacer.Tick(40, sink), 0);  // stops at the next tick although no frame is due
    EXPECT_EQ(sink.stops, 1);
    EXPECT_FALSE(pacer.IsRunning());
    pacer.Tick(5'000, sink);
    EXPECT_EQ(sink.stops, 1);
  }
  {
    FakeExport sink;
    sink.refuseAfter = 3;
    dvrAviPacer pacer;
    pacer.Start(4, 0);
    sink.now = 2'000;
    EXPECT_EQ(pacer.Tick(2'000, sink), 3);
    EXPECT_EQ(sink.stops, 1);
    EXPECT_FALSE(pacer.IsRunning());
  }
}

}  // namespace
