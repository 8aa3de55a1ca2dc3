// The store knows its write page: whatever the wall clock does, a crash or a stop at any moment,
// a full disk, no start overwrites or hides a frame of the newest recording. Each row records a
// ring of three small pages through the real writer (a second pass over the ring first), restarts,
// records a few frames more, and looks for every frame of the last run before the restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/store/ring_fixture.h"

using namespace storetest;

namespace {

enum class End { kStop, kCrash, kInScript };

struct Row {
  const char* name;
  std::function<void(Ring&)> script;  // after a start and a pass over the whole ring
  std::vector<End> ends;              // of the run before the last start, each a case
  std::function<void(const dvrtest::LogCapture&)> log = nullptr;  // what the log says of it
  int pages = 3;
  int after = 10;  // frames recorded after the last start
};

constexpr char kFullLine[] = "is full: recording stops until space is free";
constexpr char kRoomLine[] = "has room again: recording goes on";
constexpr long kYear = 365L * 86400;

int CountLines(const dvrtest::LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.find(text) != std::string::npos;
  return n;
}

// The disk is full (no file of the process grows past `bytes`) for `frames` frames.
std::function<void(Ring&)> FullFor(rlim_t bytes, int frames, End end) {
  return [=](Ring& r) {
    r.Newest();
    r.Record(10);
    FileSizeLimit limit(bytes);
    ASSERT_TRUE(limit.Set());
    r.Record(frames);
    if (end == End::kCrash) r.Crash();
    if (end == End::kStop) r.Stop();
    limit.Lift();
    if (end != End::kInScript) return;
    r.RecordUntilStored();
    r.Record(20);
  };
}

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

// Each row and end: a start, a pass over the whole ring, the row, a start and a few frames; then
// every frame of the newest recording must be in the ring, in order.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    for (End end : row.ends) {
      SCOPED_TRACE(std::string(row.name) + (end == End::kStop ? ", stop" : end == End::kCrash ? ", crash" : ""));
      Ring ring(row.pages);
      ring.Start();
      ring.Record(3 * Ring::kPerPage + 20);
      row.script(ring);
      if (end == End::kStop) ring.Stop();
      if (end == End::kCrash) ring.Crash();
      ring.Start();
      ring.Record(row.after);
      const Ring::Result r = ring.Check();
      EXPECT_EQ(r.overwritten, 0u);
      EXPECT_EQ(r.hidden, 0u);
      EXPECT_EQ(r.outOfOrder, 0u) << r.first;
      if (row.log) row.log(ring.log());
    }
  }
}

TEST(StoreWritePage, NoStartOverwritesOrHidesTheNewestRecording) {
  const std::vector<Row> rows = {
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
  RunRows(rows);
}

// What would break the rule that the saved state names the write page.
TEST(StoreWritePage, CasesThatWouldBreakTheSavedWritePage) {
  const std::vector<Row> rows = {
      // The ring's age is a whole turn of the tick: the next page's first frame of the pass before
      // has the tick of the frame that would follow now.
      {"crash between a page move's save and the new page's first frame",
       [](Ring& r) {
         r.Newest();
         r.Pause(65536 - 3 * Ring::kPerPage * Ring::kFrameMs);
         r.CrashAt("page-moved");
       },
       {End::kInScript}},
      {"crash inside a save, one state file renamed",
       [](Ring& r) {
         r.Newest();
         r.Record(10);
         r.CrashAt("renamed");
       },
       {End::kInScript},
       [](const dvrtest::LogCapture& log) { EXPECT_TRUE(log.Contains("takes the content its last save gave it")); }},
      {"clock 10 years back mid-page", StepNearAMove(30, -10 * kYear, 20), {End::kStop, End::kCrash}},
      {"the disk full for the state files and every page, crash", FullFor(0, 30, End::kCrash), {End::kInScript},
       [](const dvrtest::LogCapture& log) { EXPECT_EQ(CountLines(log, kFullLine), 1); }},
      // Pages keep taking frames, but no save of a page move does: the ring does not go round.
      {"the disk full for the state files, one page, crash", FullFor(1 << 20, 3 * Ring::kPerPage, End::kCrash),
       {End::kInScript}, [](const dvrtest::LogCapture& log) { EXPECT_EQ(CountLines(log, kFullLine), 1); }, 1, 0},
      {"the disk full for the state files, then room again", FullFor(1 << 20, 2 * Ring::kPerPage, End::kInScript),
       {End::kStop},
       [](const dvrtest::LogCapture& log) {
         EXPECT_EQ(CountLines(log, kFullLine), 1);
         EXPECT_EQ(CountLines(log, kRoomLine), 1);
       }},
      // The start cannot save: its marker must not go on saying that nothing follows the position.
      {"a clean stop, the disk full for the state files from the next start on, crash",
       [](Ring& r) {
         r.Stop();
         FileSizeLimit limit(1 << 20);
         ASSERT_TRUE(limit.Set());
         r.Start();
         r.Newest();
         r.Record(20);
         r.Crash();
       },
       {End::kInScript}},
      // A save that fails for want of something other than room: a folder in the way of a new file.
      {"the state unsavable for a while, then saved again",
       [](Ring& r) {
         r.Newest();
         r.Record(10);
         const std::string blocker = r.dir().Path(kPositionPath) + kSaveTemporarySuffix;
         std::filesystem::create_directories(blocker);
         r.RecordUntilRoomFor(0);
         r.Record(2 * Ring::kPerPage);
         std::filesystem::remove(blocker);
         r.RecordUntilStored();
         r.Record(20);
       },
       {End::kStop},
       [](const dvrtest::LogCapture& log) {
         EXPECT_EQ(CountLines(log, "recording stops until its state can be saved"), 1);
         EXPECT_EQ(CountLines(log, "The store's state is saved again: recording goes on"), 1);
         EXPECT_EQ(CountLines(log, "The store's state is not saved"), 0);
       }},
      // Without a marker, or with a state file that is not as saved, the page files decide.
      {"a store of an older build",
       [](Ring& r) {
         r.Newest();
         r.Record(20);
         r.Crash();
         std::filesystem::remove(r.dir().Path(kSaveMarkerPath));
       },
       {End::kInScript}},
      {"the date table changed while stopped",
       [](Ring& r) {
         r.Newest();
         r.Record(20);
         r.Stop();
         WriteAt(r.dir().Path(kDateTablePath), kDateTableFileSize - 1, "x", 1);
       },
       {End::kInScript},
       [](const dvrtest::LogCapture& log) { EXPECT_TRUE(log.Contains("is not as the last save left it")); }},
  };
  RunRows(rows);
}

}  // namespace
