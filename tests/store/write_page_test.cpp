// The store knows its write page: whatever the wall clock does, a crash or a stop at any moment,
// a full disk, no start overwrites or hides a frame of the newest recording. Each row records a
// ring of three small pages through the real writer (a second pass over the ring first), restarts,
// records a few frames more, and looks for every frame of the last run before the restart.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "tests/store/ring_fixture.h"

using namespace storetest;

namespace {

enum class End { kStop, kCrash, kInScript };

struct Row {
  std::string name;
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

// Every frame of the newest recording is in the ring, in order, and nothing else is taken for one.
void ExpectWhole(const Ring::Result& r) {
  EXPECT_EQ(r.overwritten, 0u);
  EXPECT_EQ(r.hidden, 0u);
  EXPECT_EQ(r.outOfOrder, 0u) << r.first;
  EXPECT_EQ(r.invalid, 0u) << r.first;
}

// Each row and end: a start, a pass over the whole ring, the row, a start and a few frames; then
// every frame of the newest recording must be in the ring, in order.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    for (End end : row.ends) {
      SCOPED_TRACE(row.name + (end == End::kStop ? ", stop" : end == End::kCrash ? ", crash" : ""));
      Ring ring(row.pages);
      ring.Start();
      ring.Record(3 * Ring::kPerPage + 20);
      row.script(ring);
      if (end == End::kStop) ring.Stop();
      if (end == End::kCrash) ring.Crash();
      ring.Start();
      ring.Record(row.after);
      ExpectWhole(ring.Check());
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
         // A periodic save that fails before the move says it first, once.
         EXPECT_LE(CountLines(log, "The store's state is not saved"), 1);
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

// A quiet camera, a ring a whole turn of the millisecond tick old, saves that keep failing, a state
// restored from an older copy: after a crash the start follows what the files prove, never a
// guess from capture times.
TEST(StoreWritePage, QuietSpellsTickTurnsAndFailingSavesGiveUpNothing) {
  std::vector<Row> rows;
  for (long quiet : {5L, 11L, 30L, 64L, 70L}) {
    const std::string q = std::to_string(quiet) + " s";
    const long ms = quiet * 1000;
    rows.push_back({"quiet " + q + ", then a page move",
                    [ms](Ring& r) {
                      r.Newest();
                      r.RecordUntilRoomFor(0);
                      r.Pause(ms);
                      r.Record(10);
                    },
                    {End::kCrash}});
    rows.push_back({"quiet " + q + " inside a page",
                    [ms](Ring& r) {
                      r.Newest();
                      r.Record(10);
                      r.Pause(ms);
                      r.Record(10);
                    },
                    {End::kStop, End::kCrash}});
    rows.push_back({"the state drive full, quiet " + q + " inside a page",
                    [ms](Ring& r) {
                      r.Newest();
                      r.RefuseState(ENOSPC);
                      r.Record(10);
                      r.Pause(ms);
                      r.Record(10);
                      r.Pause(ms);
                      r.Record(5);
                    },
                    {End::kStop, End::kCrash}});
    rows.push_back({"the state unsavable, quiet " + q + " before a page move",
                    [ms](Ring& r) {
                      r.Newest();
                      r.RefuseState(EIO);
                      r.RecordUntilRoomFor(0);
                      r.Pause(ms);
                      r.Record(10);
                    },
                    {End::kStop, End::kCrash}});
  }
  rows.push_back({"same-size frames, the earlier pass a whole tick turn old, a save mid-page",
                  [](Ring& r) {
                    r.RecordUntilRoomFor(0);
                    // Page 1's next frames carry the ticks of the pass before, 65.536 s later.
                    r.Pause(65536 - 3 * Ring::kPerPage * Ring::kFrameMs);
                    r.Newest();
                    r.Record(10);
                    ASSERT_TRUE(r.fs().Save());
                    r.Record(10);
                  },
                  {End::kCrash}});
  rows.push_back({"the state restored from a copy made before the last page move",
                  [](Ring& r) {
                    r.Record(10);
                    r.Stop();
                    const std::vector<std::string> state = {kPositionPath, kDateTablePath, kSaveMarkerPath,
                                                            MasterFileName('c')};
                    std::vector<std::string> copy;
                    for (const auto& f : state) copy.push_back(r.dir().ReadState(f.c_str()));
                    r.Start();
                    r.Newest();
                    r.Record(Ring::kPerPage + 20);
                    r.Stop();
                    for (size_t i = 0; i < state.size(); ++i) dvrtest::WriteFile(r.dir().Path(state[i]), copy[i]);
                  },
                  {End::kInScript}});
  RunRows(rows);
}

// The power fails around a page move or inside a page: what was synced before it is all there is,
// and nothing the disk did not keep whole is taken for a frame.
TEST(StoreWritePage, PowerCutsAroundAPageMove) {
  std::vector<Row> rows;
  const std::pair<const char*, int> drops[] = {
      {"data", FileLayer::kData}, {"index", FileLayer::kIndex}, {"both", FileLayer::kBoth}};
  for (const auto& [what, drop] : drops) {
    const std::string d = std::string(", the ") + what + " writes since the last sync lost";
    const int dr = drop;
    rows.push_back({"5 frames after a page move" + d,
                    [dr](Ring& r) {
                      r.Newest();
                      r.RecordUntilRoomFor(0);
                      r.Record(5);
                      r.CutPower(dr);
                    },
                    {End::kInScript}});
    rows.push_back({"a page cleared for a move, the move not yet saved" + d,
                    [dr](Ring& r) {
                      r.Newest();
                      r.CutPowerAt("page-cleared", dr);
                    },
                    {End::kInScript}});
    rows.push_back({"at a page move's save" + d,
                    [dr](Ring& r) {
                      r.Newest();
                      r.CutPowerAt("page-moved", dr);
                    },
                    {End::kInScript}});
    rows.push_back({"30 frames after a save mid-page" + d,
                    [dr](Ring& r) {
                      r.Newest();
                      r.Record(10);
                      ASSERT_TRUE(r.fs().Save());
                      r.Record(30);
                      r.CutPower(dr);
                    },
                    {End::kInScript}});
  }
  RunRows(rows);
}

// After a clean stop the state folder becomes read-only: the run cannot clear the mark that says
// nothing follows the write position, so it must not record.
TEST(StoreWritePage, CleanStopMarkThatCannotBeCleared) {
  Ring ring;
  ring.Start();
  ring.Record(3 * Ring::kPerPage + 20);
  ring.Stop();
  const std::string folder = std::filesystem::path(ring.dir().Path(kPositionPath)).parent_path();
  if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system cannot make a folder immutable here";
  struct Unlock {
    std::string folder;
    ~Unlock() { std::system(("chattr -i '" + folder + "'").c_str()); }
  } unlock{folder};
  ring.Start();
  ring.Newest();
  ring.Record(20);
  ring.Crash();
  EXPECT_TRUE(ring.log().Contains("recording does not start"));
  std::system(("chattr -i '" + folder + "'").c_str());
  ring.Start();
  ring.Record(10);
  ExpectWhole(ring.Check());
}

// A flush that fails is a save that fails: the state must never name frames the disk may not
// hold. Each row refuses one flush of a save; once it works again the save goes through, and a
// crash then keeps every frame.
TEST(StoreWritePage, EveryFlushOfASaveIsChecked) {
  struct Case {
    const char* name;
    std::string tail;  // of the file or folder whose flush fails
    const char* said;  // in the line that says the save failed
  };
  const Case cases[] = {
      {"the write page's data file", "vtd0000.vd", "vtd0000.vd cannot be flushed"},
      {"the write page's index file", "vtd0000.idx", "vtd0000.idx cannot be flushed"},
      {"a new state file", std::string(kSaveTemporarySuffix), "cannot be written"},
      {"the state folder", "/vantor", "cannot be flushed"},
      {"the marker", "vantor.sav", "cannot flush"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring;
    ring.Start();
    ring.Record(3 * Ring::kPerPage + 20);
    ring.Newest();
    ring.Record(10);
    ring.layer().RefuseSyncs(EIO, {c.tail});
    EXPECT_FALSE(ring.fs().Save());
    ring.Record(5);
    EXPECT_FALSE(ring.fs().Save());
    EXPECT_EQ(CountLines(ring.log(), "The store's state is not saved"), 1);
    EXPECT_TRUE(ring.log().Contains(c.said));
    ring.layer().RefuseSyncs(0, {});
    EXPECT_TRUE(ring.fs().Save());
    EXPECT_EQ(CountLines(ring.log(), "The store's state is saved again."), 1);
    ring.Record(5);
    ring.Crash();
    ring.Start();
    ring.Record(10);
    ExpectWhole(ring.Check());
  }
}

// Saves that fail are said at once and once for their cause (a full disk refuses whichever state
// file comes first), their end once, and a stop whose save fails says that too.
TEST(StoreWritePage, FailingSavesAreSaidAtOnce) {
  Ring ring;
  ring.Start();
  ring.Record(20);
  ring.RefuseState(ENOSPC);
  EXPECT_FALSE(ring.fs().Save());
  EXPECT_EQ(CountLines(ring.log(), "The store's state is not saved"), 1);
  EXPECT_TRUE(ring.log().Contains("No space left on device"));
  ring.Record(5);
  EXPECT_FALSE(ring.fs().Save());
  EXPECT_EQ(CountLines(ring.log(), "The store's state is not saved"), 1);
  ring.RefuseState(EIO);
  EXPECT_FALSE(ring.fs().Save());
  EXPECT_EQ(CountLines(ring.log(), "The store's state is not saved"), 2) << "another cause";
  ring.RefuseState(0);
  EXPECT_TRUE(ring.fs().Save());
  EXPECT_EQ(CountLines(ring.log(), "The store's state is saved again."), 1);
  ring.RefuseState(ENOSPC);
  ring.Newest();
  ring.Record(5);
  ring.Stop();
  EXPECT_TRUE(ring.log().Contains("The store stops without saving its state"));
  ring.Start();
  ring.Record(5);
  ExpectWhole(ring.Check());
}

}  // namespace
