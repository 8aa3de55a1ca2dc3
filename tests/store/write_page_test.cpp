// The store knows its write page: whatever the wall clock does, a crash or a stop at any moment,
// a full disk, no start overwrites or hides a frame of the newest recording. Each row records a
// ring of three small pages through the real writer (a second pass over the ring first), restarts,
// records a few frames more, and looks for every frame of the last run before the restart.
#include <gtest/gtest.h>

#include <functional>

#include "tests/store/ring_fixture.h"

using namespace storetest;

namespace {

enum class End { kStop, kCrash, kInScript };

struct Row {
  const char* name;
  std::function<void(Ring&)> script;  // after a start and a pass over the whole ring
  std::vector<End> ends;              // of the run before the last start, each a case
};

// Records until `room` frames fit in the write page, steps the clock, records `frames` more.
std::function<void(Ring&)> StepNearAMove(uint32_t room, long step, int frames) {
  return [=](Ring& r) {
    r.Newest();
    r.RecordUntilRoomFor(room);
    r.Step(step);
    r.Record(frames);
  };
}

// 0.7 s into a page the clock steps; the run goes on for `frames`.
std::function<void(Ring&)> StepIntoAPage(long step, int frames) {
  return [=](Ring& r) {
    r.Newest();
    r.RecordUntilRoomFor(0);
    r.Record(18);
    r.Step(step);
    r.Record(frames);
  };
}

TEST(StoreWritePage, NoStartOverwritesOrHidesTheNewestRecording) {
  const Row rows[] = {
      {"clock 30 s back mid-page", StepNearAMove(30, -30, 20), {End::kStop, End::kCrash}},
      {"clock 2 h ahead mid-page", StepNearAMove(30, 7200, 20), {End::kStop, End::kCrash}},
      {"clock 10 min back 1.3 s before a page move, the end 3 s later", StepNearAMove(33, -600, 75),
       {End::kStop, End::kCrash}},
      {"clock 10 min back 0.7 s into a page, the end 3 s later", StepIntoAPage(-600, 75), {End::kStop, End::kCrash}},
      {"clock 2 h back 0.7 s into a page, the end 20 s later", StepIntoAPage(-7200, 500), {End::kStop, End::kCrash}},
      {"clock 2 h ahead for a page, then corrected",
       [](Ring& r) {
         r.Newest();
         r.Record(10);
         r.Step(7200);
         r.Record(Ring::kPerPage);
         r.Step(-7200);
         r.Record(30);
       },
       {End::kStop}},
      {"clock 10 min back while stopped, then a run",
       [](Ring& r) {
         r.Record(10);
         r.Stop();
         r.Step(-600);
         r.Start();
         r.Newest();
         r.Record(40);
       },
       {End::kStop, End::kCrash}},
  };
  for (const Row& row : rows) {
    for (End end : row.ends) {
      SCOPED_TRACE(std::string(row.name) + (end == End::kStop ? ", stop" : end == End::kCrash ? ", crash" : ""));
      Ring ring;
      ring.Start();
      ring.Record(3 * Ring::kPerPage + 20);
      row.script(ring);
      if (end == End::kStop) ring.Stop();
      if (end == End::kCrash) ring.Crash();
      ring.Start();
      ring.Record(10);
      const Ring::Result r = ring.Check();
      EXPECT_EQ(r.overwritten, 0u);
      EXPECT_EQ(r.hidden, 0u);
      EXPECT_EQ(r.outOfOrder, 0u) << r.first;
    }
  }
}

}  // namespace
