// Start-up recovery: which frames chain, clock steps, damaged records, and state files that do
// not agree with the page files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "tests/store/store_fixture.h"

using namespace storetest;

namespace {

dvrStorePosition Pos(int d, int p, uint32_t k) { return {static_cast<uint8_t>(d), 0, static_cast<uint16_t>(p), k}; }

void OverwriteRecord(StoreDir& dir, char letter, int page, uint32_t k, const uint8_t* bytes) {
  WriteAt(dir.Path(PageIndexFileName(letter, page)), uint64_t{k} * kIndexRecordSize, bytes, kIndexRecordSize);
}

void ZeroRecords(StoreDir& dir, char letter, int page, uint32_t from, uint32_t count) {
  std::string zeros(count * kIndexRecordSize, '\0');
  WriteAt(dir.Path(PageIndexFileName(letter, page)), uint64_t{from} * kIndexRecordSize, zeros.data(), zeros.size());
}

// Records of one camera a second apart from `second`, with the tick running on.
std::vector<dvrIndexRecord> Seconds(long second, int n) {
  std::vector<dvrIndexRecord> r;
  for (int i = 0; i < n; ++i) r.push_back(RecordAt(second + i));
  return r;
}

// The saved state describes 5 frames of a page; 10 frames were written. Which of them does the
// start count, and which records are passed over as damaged?
TEST(StoreRecovery, FramesThatChainAfterTheSavedPosition) {
  constexpr uint32_t kBlock = 304;
  struct Case {
    const char* name;
    std::function<void(StoreDir&, std::vector<dvrIndexRecord>&)> records;  // before they are written
    std::function<void(StoreDir&)> damage;                                 // after
    uint32_t frames;
    std::vector<uint32_t> passedOver;  // inside the counted frames, their serials are not checked
  };
  auto stepBack = [](long seconds, bool tickGoesOn) {
    return [=](StoreDir&, std::vector<dvrIndexRecord>& r) {
      for (size_t i = 7; i < r.size(); ++i) {
        uint16_t tick = r[i].tick;
        r[i] = RecordAt(10000 + static_cast<long>(i) - seconds);
        if (tickGoesOn) r[i].tick = tick;
      }
    };
  };
  auto none = [](StoreDir&, std::vector<dvrIndexRecord>&) {};
  auto noDamage = [](StoreDir&) {};
  const Case cases[] = {
      {"all chain", none, noDamage, 10, {}},
      {"the clock steps back an hour", stepBack(3600, true), noDamage, 10, {}},
      {"the clock steps back a minute", stepBack(60, true), noDamage, 10, {}},
      // Equal block sizes chain the offsets of an earlier pass exactly; the tick does not go on.
      {"a tail of an earlier pass with the same sizes", stepBack(900, false), noDamage, 7, {}},
      {"older than a day", stepBack(2 * 86400, true), noDamage, 7, {}},
      {"a record out of the chain",
       none,
       [](StoreDir& dir) {
         dvrIndexRecord r = RecordAt(10008);
         r.dataOffset = 8 * kBlock + 8;
         uint8_t b[kIndexRecordSize];
         EncodeIndexRecord(r, b);
         OverwriteRecord(dir, 'c', 0, 8, b);
       },
       10,
       {8}},
      {"two records zeroed", none, [](StoreDir& dir) { ZeroRecords(dir, 'c', 0, 5, 2); }, 10, {5, 6}},
      {"a block's length damaged",
       none,
       [](StoreDir& dir) {
         uint8_t l[4];
         PutU32(l, kMaxStoredLength + 1);
         WriteAt(dir.Path(PageDataFileName('c', 0)), 6 * kBlock, l, 4);
       },
       10,
       {6}},
      {"the last record zeroed", none, [](StoreDir& dir) { ZeroRecords(dir, 'c', 0, 9, 1); }, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreDir dir;
    dir.MakeDrives({{'c', 1}});
    std::vector<dvrIndexRecord> recs = Seconds(10000, 10);
    c.records(dir, recs);
    dir.CraftFrames('c', 0, 0, 0, recs);
    c.damage(dir);
    dir.WriteCounters('c', {5});
    dir.WritePosition(0, 0, 5, 5 * kBlock);
    dvrtest::LogCapture log;
    {
      auto fs = dir.Open(false);
      EXPECT_EQ(fs->GetPageImages(0, 0), c.frames);
      EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, c.frames));
      EXPECT_EQ(fs->GetWritePosition().dataOffset, c.frames * kBlock);
      EXPECT_FALSE(log.Contains("The index file was not found")) << "the saved position is taken";
      if (!c.passedOver.empty()) {
        EXPECT_TRUE(log.Contains("damaged index records (" + std::to_string(c.passedOver.front()) + " to " +
                                 std::to_string(c.passedOver.back()) + ")"));
      }
      fs->StartWriter();
      ASSERT_EQ(Queue(*fs, RecordAt(20000), 300, 77), 1);
    }
    auto fs = dir.Open(false);
    for (uint32_t k = 0; k < c.frames; ++k) {
      if (std::find(c.passedOver.begin(), c.passedOver.end(), k) != c.passedOver.end()) continue;
      EXPECT_EQ(SerialAt(*fs, 0, 0, k), k) << "frame " << k << " overwritten";
    }
    EXPECT_EQ(SerialAt(*fs, 0, 0, c.frames), 77u);
  }
}

// Local time steps back an hour inside a page: 02:59:58, 02:59:59, 02:00:00, 02:00:01, ..., and
// the page still holds a tail of an earlier pass behind them.
TEST(StoreRecovery, ClockStepBackInsideAPage) {
  const long at = 2 * 3600 + 59 * 60 + 58;
  auto page = [&](StoreDir& dir) {
    std::vector<dvrIndexRecord> earlier = Seconds(at - 86400, 30);
    dir.CraftFrames('c', 0, 0, 0, earlier, 500, 1000);
    std::vector<dvrIndexRecord> now;
    for (int i = 0; i < 12; ++i) {
      dvrIndexRecord r = RecordAt(i < 2 ? at + i : at + i - 3600);
      r.tick = static_cast<uint16_t>(40000 + 1000 * i);
      now.push_back(r);
    }
    dir.CraftFrames('c', 0, 0, 0, now, 300, 0);
  };
  struct Case {
    const char* name;
    std::function<void(StoreDir&)> state;
  } cases[] = {
      {"counters and position lost", [](StoreDir&) {}},
      {"saved before the step", [](StoreDir& dir) {
         dir.WriteCounters('c', {2});
         dir.WritePosition(0, 0, 2, 2 * 304);
       }},
      {"counter file zeroed", [](StoreDir& dir) {
         dir.WriteCounters('c', {});
         dir.WritePosition(0, 0, 12, 12 * 304);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreDir dir;
    dir.MakeDrives({{'c', 2}});
    page(dir);
    c.state(dir);
    auto fs = dir.Open(false);
    EXPECT_EQ(fs->GetPageImages(0, 0), 12u);
    EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, 12));
    EXPECT_EQ(fs->GetWritePosition().dataOffset, 12 * 304u);
    EXPECT_EQ(SerialAt(*fs, 0, 0, 11), 11u);
  }
}

// Two frames, a pause, then three frames an hour earlier on the write page of a ring that went
// round: pages 1 and 2 and a tail on page 0 are of the day before. A pause of more than a minute
// leaves the millisecond tick saying nothing; the step is newer than anything an earlier pass can
// have left on page 0 (older than page 1, the next to be overwritten), and a tail of that pass is
// not.
TEST(StoreRecovery, ClockStepBackAfterAPause) {
  const long at = 86400 + 2 * 3600 + 59 * 60 + 58;
  struct Row {
    const char* name;
    long pause;   // seconds between the second frame and the third
    bool kept;    // the three frames after the pause are counted
    bool stale;   // they are a tail of the earlier pass, with its times and block sizes like these
    int after = 3;  // frames after the pause
  } rows[] = {
      {"1 s", 1, true, false},
      {"30 s", 30, true, false},
      {"10 minutes", 600, true, false},
      {"a tail of the earlier pass", 30, false, true},
      // Longer than the tick's turn of 65.536 s: some frame of it lies inside the tick's window.
      {"a long tail of the earlier pass", 30, false, true, 80},
  };
  struct State {
    const char* name;
    std::function<void(StoreDir&)> write;
  } states[] = {
      {"counters and position lost", [](StoreDir&) {}},
      {"saved before the step",
       [](StoreDir& dir) {
         dir.WriteCounters('c', {2, 20, 20});
         dir.WritePosition(0, 0, 2, 2 * 304);
       }},
  };
  for (const Row& row : rows) {
    for (const State& state : states) {
      SCOPED_TRACE(std::string(row.name) + ", " + state.name);
      StoreDir dir;
      dir.MakeDrives({{'c', 3}});
      const long earlier = 11 * 3600;
      dir.CraftFrames('c', 0, 0, 0, Seconds(earlier, 30), 500, 1000);
      dir.CraftFrames('c', 1, 0, 0, Seconds(earlier + 3600, 20), 300, 2000);
      dir.CraftFrames('c', 2, 0, 0, Seconds(earlier + 7200, 20), 300, 3000);
      std::vector<dvrIndexRecord> now = Seconds(at, 2);
      const long after = row.stale ? earlier + 40 : at + 1 + row.pause - 3600;
      for (int i = 0; i < row.after; ++i) {
        dvrIndexRecord r = RecordAt(after + i);
        r.tick = static_cast<uint16_t>(now[1].tick + 1000 * (row.pause + i));
        now.push_back(r);
      }
      dir.CraftFrames('c', 0, 0, 0, now, 300, 0);
      state.write(dir);
      const uint32_t frames = row.kept ? 5 : 2;
      {
        auto fs = dir.Open();
        EXPECT_EQ(fs->GetPageImages(0, 0), frames);
        EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, frames));
        ASSERT_EQ(Queue(*fs, RecordAt(at + row.pause - 3600 + 4), 300, 77), 1);
      }
      auto fs = dir.Open(false);
      for (uint32_t k = 0; k < frames; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), k) << "frame " << k << " overwritten";
      EXPECT_EQ(SerialAt(*fs, 0, 0, frames), 77u);
      EXPECT_EQ(SerialAt(*fs, 0, 1, 0), 2000u);
    }
  }
}

// One pass of one camera a second apart from `second` over `pages` in ring order: two 300-byte
// blocks, then blocks of the largest length until the page is full, the tick running on from
// `tick`; the clock steps back `stepBack` seconds at the first page change. Only the records and
// the blocks' lengths are written: all that a start reads of blocks this large. Returns the time
// of the last frame.
long CraftFullPages(StoreDir& dir, const std::vector<int>& pages, long second, long stepBack, uint16_t tick) {
  for (size_t n = 0; n < pages.size(); ++n) {
    if (n == 1) second -= stepBack;
    std::vector<uint8_t> index;
    const std::string data = dir.Path(PageDataFileName('c', pages[n]));
    uint32_t offset = 0;
    for (uint32_t k = 0;; ++k) {
      const uint32_t length = n == 0 && k < 2 ? 300 : kMaxStoredLength;
      if (uint64_t{offset} + length > kPageDataLimit) break;
      dvrIndexRecord r = RecordAt(second++);
      r.tick = tick;
      tick = static_cast<uint16_t>(tick + 1000);
      r.dataOffset = offset;
      index.resize(index.size() + kIndexRecordSize);
      EncodeIndexRecord(r, &index[index.size() - kIndexRecordSize]);
      uint8_t l[4];
      PutU32(l, length);
      WriteAt(data, offset, l, 4);
      offset += 4 + length;
    }
    WriteAt(dir.Path(PageIndexFileName('c', pages[n])), 0, index.data(), index.size());
  }
  return second - 1;
}

uint32_t FramesOnPage(StoreDir& dir, int page) {
  dvr::File f;
  if (!f.OpenExisting(dir.Path(PageIndexFileName('c', page)), false)) return 0;
  uint32_t n = 0;
  uint8_t b[kIndexRecordSize];
  while (f.ReadAt(b, sizeof b, uint64_t{n} * kIndexRecordSize) && IsValidRecordTime(DecodeIndexRecord(b))) ++n;
  return n;
}

// What the state files saved at start say against the page files, as the store's check reads them:
// the write position's frame is its page's counter and its offset the end of that page's last block.
std::string SavedStateDisagrees(StoreDir& dir, char letter) {
  const std::string idx = dir.ReadState(kPositionPath), master = dir.ReadState(MasterFileName(letter).c_str());
  if (idx.size() != kPositionFileSize || master.size() != kMasterFileSize) return "state files missing";
  const dvrWritePosition w = DecodePositionFile(reinterpret_cast<const uint8_t*>(idx.data()));
  uint32_t counters[kMaxPagesPerDrive];
  DecodeMasterFile(reinterpret_cast<const uint8_t*>(master.data()), counters);
  const uint32_t c = counters[w.position.page];
  if (w.position.frame != c) return "frame " + std::to_string(w.position.frame) + ", counter " + std::to_string(c);
  uint32_t end = 0;
  if (c > 0) {
    dvr::File index, data;
    uint8_t b[kIndexRecordSize], l[4];
    if (!index.OpenExisting(dir.Path(PageIndexFileName(letter, w.position.page)), false) ||
        !index.ReadAt(b, sizeof b, uint64_t{c - 1} * kIndexRecordSize) ||
        !data.OpenExisting(dir.Path(PageDataFileName(letter, w.position.page)), false))
      return "the last frame cannot be read";
    const uint32_t at = DecodeIndexRecord(b).dataOffset;
    if (!data.ReadAt(l, 4, at)) return "the last block cannot be read";
    end = at + 4 + GetU32(l);
  }
  return w.dataOffset == end ? "" : "offset " + std::to_string(w.dataOffset) + ", the last block ends at " +
                                        std::to_string(end);
}

// A clock step back that neither the tick nor the rest of the ring proves: the frames behind it
// may be the newest or an earlier pass's. The start counts what it can prove, resumes where only
// frames provably older than the rest of the ring are overwritten, and keeps every other frame.
// Three pages; the new frame is queued a day after everything.
TEST(StoreRecovery, ClockStepBackThatTheRingCannotProve) {
  const long at = 86400 + 2 * 3600 + 59 * 60 + 58;  // the second day, 02:59:58
  struct Kept {
    int page;
    uint32_t frame;
    uint64_t serial;
  };
  struct Row {
    const char* name;
    std::function<void(StoreDir&)> lay;
    std::function<void(StoreDir&)> save;  // the state files, or none
    std::vector<uint32_t> counters;       // of pages 0 to 2 after the start; ~0 for the page as it is
    dvrStorePosition resume;
    std::vector<Kept> kept;
  };
  // Two frames of the current pass on page 0, over the start of an earlier pass that filled it
  // from 12:00:00 the first day with blocks of the same sizes first.
  auto twoFrames = [=](StoreDir& dir) {
    std::vector<dvrIndexRecord> now = Seconds(at, 2);
    dir.CraftFrames('c', 0, 0, 0, now, 300, 0);
  };
  const uint16_t far = static_cast<uint16_t>(RecordAt(at + 1).tick + 30000);
  auto stepAtPageChange = [=](StoreDir& dir) {
    CraftFullPages(dir, {0, 1, 2}, 12 * 3600, 7200, far);
    twoFrames(dir);
  };
  auto skippedPage = [=](StoreDir& dir) {
    CraftFullPages(dir, {0, 2}, 12 * 3600, 0, far);
    dir.CraftFrames('c', 1, 0, 0, Seconds(5 * 3600, 20), 300, 1000);
    twoFrames(dir);
  };
  // Two frames, a pause of 10 minutes, three frames an hour earlier that fill page 0, five more
  // on page 1 with the tick running on; page 2 holds an earlier pass.
  const uint32_t nearEnd = kPageDataLimit - 5 * 304 - 100;
  auto leftPage = [=](StoreDir& dir) {
    std::vector<dvrIndexRecord> page0 = Seconds(at, 2), page1;
    for (int i = 0; i < 8; ++i) {
      dvrIndexRecord r = RecordAt(at + 1 + 600 - 3600 + i);
      r.tick = static_cast<uint16_t>(page0[1].tick + 1000 * (600 + i));
      (i < 3 ? page0 : page1).push_back(r);
    }
    dir.CraftFrames('c', 0, 0, nearEnd, page0, 300, 0);
    dir.CraftFrames('c', 1, 0, 0, page1, 300, 10);
    dir.CraftFrames('c', 2, 0, 0, Seconds(11 * 3600, 20), 300, 3000);
  };
  // The same step on page 0 after the current pass filled page 2 (page 2's frames are newer than
  // those after the step), or in a new ring: nothing proves the step; its frames are kept but not
  // counted.
  auto stepOnPage0 = [=](bool entered) {
    return [=](StoreDir& dir) {
      std::vector<dvrIndexRecord> page0 = Seconds(at, 2);
      for (int i = 0; i < 3; ++i) {
        dvrIndexRecord r = RecordAt(at + 1 + 600 - 3600 + i);
        r.tick = static_cast<uint16_t>(page0[1].tick + 1000 * (600 + i));
        page0.push_back(r);
      }
      dir.CraftFrames('c', 0, 0, 0, page0, 300, 0);
      if (!entered) return;
      dir.CraftFrames('c', 2, 0, kPageDataLimit - 3 * 304 - 100, Seconds(at - 3, 3), 300, 20);
      dir.CraftFrames('c', 1, 0, 0, Seconds(11 * 3600, 20), 300, 1000);
    };
  };
  auto lost = [](StoreDir&) {};
  const uint32_t full = ~0u;
  const Row rows[] = {
      {"an earlier pass stepped back at its page change, counters and position lost", stepAtPageChange, lost,
       {2, 0, full}, Pos(0, 1, 0), {{0, 0, 0}, {0, 1, 1}}},
      {"an earlier pass stepped back at its page change, saved at frame 2", stepAtPageChange,
       [](StoreDir& dir) {
         dir.WriteCounters('c', {2, FramesOnPage(dir, 1), FramesOnPage(dir, 2)});
         dir.WritePosition(0, 0, 2, 2 * 304);
       },
       {2, 0, full}, Pos(0, 1, 0), {{0, 0, 0}, {0, 1, 1}}},
      {"an earlier pass skipped page 1, counters and position lost", skippedPage, lost, {2, 0, full},
       Pos(0, 1, 0), {{0, 0, 0}, {0, 1, 1}}},
      {"an earlier pass skipped page 1, saved at frame 2", skippedPage,
       [](StoreDir& dir) {
         dir.WriteCounters('c', {2, 20, FramesOnPage(dir, 2)});
         dir.WritePosition(0, 0, 2, 2 * 304);
       },
       {2, 0, full}, Pos(0, 1, 0), {{0, 0, 0}, {0, 1, 1}}},
      {"a step back on a page the recorder has left, counters and position lost", leftPage, lost, {2, 5, 0},
       Pos(0, 2, 0), {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 4, 4}, {1, 0, 10}, {1, 4, 14}}},
      {"a step back on a page entered from the page before, counters and position lost", stepOnPage0(true), lost,
       {2, 0, 3}, Pos(0, 1, 0), {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 4, 4}, {2, 0, 20}, {2, 2, 22}}},
      {"a step back in a new ring, counters and position lost", stepOnPage0(false), lost, {2, 0, 0}, Pos(0, 1, 0),
       {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 4, 4}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StoreDir dir;
    dir.MakeDrives({{'c', 3}});
    row.lay(dir);
    row.save(dir);
    {
      auto fs = dir.Open();
      for (int p = 0; p < 3; ++p) {
        const uint32_t want = row.counters[p] == full ? FramesOnPage(dir, p) : row.counters[p];
        EXPECT_EQ(fs->GetPageImages(0, p), want) << "page " << p;
      }
      EXPECT_TRUE(fs->GetWritePosition().position == row.resume)
          << "resumes at page " << fs->GetWritePosition().position.page << " frame "
          << fs->GetWritePosition().position.frame;
      EXPECT_EQ(SavedStateDisagrees(dir, 'c'), "");
      ASSERT_EQ(Queue(*fs, RecordAt(at + 86400), 300, 77), 1);
    }
    auto fs = dir.Open(false);
    for (const Kept& k : row.kept)
      EXPECT_EQ(SerialAt(*fs, 0, k.page, k.frame), k.serial) << "page " << k.page << " frame " << k.frame;
    EXPECT_EQ(SerialAt(*fs, 0, row.resume.page, row.resume.frame), 77u);
  }
}

// Page 0 filled with three frames at its end; what begins page 1 at offset 0 either continues them
// (the ring moved on after the last save) or is an earlier pass's, which an offset of 0 always
// seems to continue. Page 2 holds an earlier pass from 10:00 the first day.
TEST(StoreRecovery, FrameAtTheStartOfTheNextPage) {
  const long at = 86400 + 2 * 3600 + 59 * 60 + 50;
  const uint32_t start = kPageDataLimit - 3 * 304 - 100;
  struct Row {
    const char* name;
    long page1;         // time of page 1's first frame
    long tickAfter;     // seconds the tick runs on from page 0's last frame to page 1's first
    bool saved;         // the state was saved after page 0's first frame; else it is lost
    std::vector<uint32_t> counters;
    dvrStorePosition resume;
    dvrStorePosition next;  // where the next frame goes
  };
  const Row rows[] = {
      {"the ring moved on, time runs on", at + 3, 1, true, {3, 4, 20}, Pos(0, 1, 4), Pos(0, 1, 4)},
      {"the ring moved on, time runs on, state lost", at + 3, 1, false, {3, 4, 20}, Pos(0, 1, 4), Pos(0, 1, 4)},
      {"the ring moved on with a step back, the tick runs on", at + 3 - 3600, 1, true, {3, 4, 20}, Pos(0, 1, 4),
       Pos(0, 1, 4)},
      {"an earlier pass, older than page 2", 9 * 3600, 30, true, {3, 4, 20}, Pos(0, 0, 3), Pos(0, 1, 0)},
      {"an earlier pass, newer than page 2", 20 * 3600, 30, true, {3, 4, 0}, Pos(0, 2, 0), Pos(0, 2, 0)},
      {"an earlier pass, newer than page 2, state lost", 20 * 3600, 30, false, {3, 4, 0}, Pos(0, 2, 0),
       Pos(0, 2, 0)},
      // Nothing tells this from the earlier pass: page 1 is kept and page 2 is given up instead.
      {"the ring moved on after a pause and a step back", at + 603 - 3600, 603, true, {3, 4, 0}, Pos(0, 2, 0),
       Pos(0, 2, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StoreDir dir;
    dir.MakeDrives({{'c', 3}});
    std::vector<dvrIndexRecord> page0 = Seconds(at, 3), page1 = Seconds(row.page1, 4);
    for (int i = 0; i < 4; ++i) page1[i].tick = static_cast<uint16_t>(page0[2].tick + 1000 * (row.tickAfter + i));
    dir.CraftFrames('c', 0, 0, start, page0, 300, 0);
    dir.CraftFrames('c', 1, 0, 0, page1, 300, 10);
    dir.CraftFrames('c', 2, 0, 0, Seconds(10 * 3600, 20), 300, 3000);
    if (row.saved) {
      dir.WriteCounters('c', {1, row.page1 > 86400 ? 0u : 4u, 20});
      dir.WritePosition(0, 0, 1, start + 304);
    }
    {
      auto fs = dir.Open();
      for (int p = 0; p < 3; ++p) EXPECT_EQ(fs->GetPageImages(0, p), row.counters[p]) << "page " << p;
      EXPECT_TRUE(fs->GetWritePosition().position == row.resume)
          << "resumes at page " << fs->GetWritePosition().position.page << " frame "
          << fs->GetWritePosition().position.frame;
      EXPECT_EQ(SavedStateDisagrees(dir, 'c'), "");
      ASSERT_EQ(Queue(*fs, RecordAt(at + 86400), 300, 77), 1);
    }
    auto fs = dir.Open(false);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), k) << "page 0 frame " << k;
    // A page the ring moves to gives up its old frames; others keep theirs.
    for (uint32_t k = 0; k < 4; ++k) {
      if (row.next == Pos(0, 1, k) || (row.next.page == 1 && row.next.frame == 0)) continue;
      EXPECT_EQ(SerialAt(*fs, 0, 1, k), 10 + k) << "page 1 frame " << k;
    }
    EXPECT_EQ(SerialAt(*fs, 0, row.next.page, row.next.frame), 77u);
  }
}

// A page that filled at the step: the next page's first frame is an hour earlier, its tick goes on.
// A page of an earlier pass at the same place is not taken.
TEST(StoreRecovery, ClockStepBackAtAPageChange) {
  const long at = 2 * 3600 + 59 * 60 + 50;
  for (bool tickGoesOn : {true, false}) {
    SCOPED_TRACE(tickGoesOn ? "the ring moved on" : "an earlier pass");
    StoreDir dir;
    dir.MakeDrives({{'c', 2}});
    const uint32_t start = kPageDataLimit - 3 * 304 - 100;
    dir.CraftFrames('c', 0, 0, start, Seconds(at, 3), 300, 0);
    std::vector<dvrIndexRecord> next = Seconds(at + 3 - 3600, 4);
    for (int i = 0; i < 4; ++i) next[i].tick = static_cast<uint16_t>(RecordAt(at).tick + (tickGoesOn ? 3000 : 30000) + 1000 * i);
    dir.CraftFrames('c', 1, 0, 0, next, 300, 3);
    dir.WriteCounters('c', {1, tickGoesOn ? 0u : 4u});
    dir.WritePosition(0, 0, 1, start + 304);
    auto fs = dir.Open(false);
    EXPECT_EQ(fs->GetPageImages(0, 0), 3u);
    if (tickGoesOn) {
      EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 1, 4));
      EXPECT_EQ(fs->GetPageImages(0, 1), 4u);
    } else {
      EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, 3));
    }
  }
}

// Without a save marker the page files decide: page 0 is the saved write page, full, and pages 1
// and 2 hold a full earlier pass whose first frames step back from the page before them with the
// tick running on (a ring whose age is a whole number of the tick's turns). Each step looks like
// the ring moving on, and they lead round to page 0 again: the roll is refused, and the next frame
// goes to page 1, not over page 0.
TEST(StoreRecovery, RollRoundTheWholeRingIsRefused) {
  StoreDir dir;
  dir.MakeDrives({{'c', 3}});
  constexpr uint32_t kLimit = 4u << 20;  // pages of 32 blocks of the largest length
  constexpr uint32_t kPerPage = 32;
  SmallPages small(kLimit);
  constexpr uint16_t kTickStep = 65536 / (3 * kPerPage);
  uint16_t tick = 100;
  auto fill = [&](int page, long second) {
    std::vector<uint8_t> index;
    uint32_t offset = 0;
    for (;; ++second) {
      if (uint64_t{offset} + kMaxStoredLength > kLimit) break;
      dvrIndexRecord r = RecordAt(second);
      r.tick = tick;
      tick = static_cast<uint16_t>(tick + kTickStep);
      r.dataOffset = offset;
      index.resize(index.size() + kIndexRecordSize);
      EncodeIndexRecord(r, &index[index.size() - kIndexRecordSize]);
      uint8_t l[4];
      PutU32(l, kMaxStoredLength);
      WriteAt(dir.Path(PageDataFileName('c', page)), offset, l, 4);
      offset += 4 + kMaxStoredLength;
    }
    WriteAt(dir.Path(PageIndexFileName('c', page)), 0, index.data(), index.size());
    EXPECT_EQ(index.size() / kIndexRecordSize, kPerPage);
    return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(index.size() / kIndexRecordSize), offset};
  };
  const long day2 = 86400;
  const auto [n0, end0] = fill(0, day2 + 10 * 3600);
  const auto [n1, end1] = fill(1, day2 + 8 * 3600);
  const auto [n2, end2] = fill(2, day2 + 8 * 3600 + n1);
  dir.WriteCounters('c', {n0, n1, n2});
  dir.WritePosition(0, 0, n0, end0);
  dvrtest::LogCapture log;
  {
    auto fs = dir.Open();
    EXPECT_TRUE(log.Contains("chain round the whole ring back to it"));
    EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, n0));
    EXPECT_EQ(fs->GetPageImages(0, 1), n1);
    EXPECT_EQ(fs->GetPageImages(0, 2), n2);
    ASSERT_EQ(Queue(*fs, RecordAt(day2 + 12 * 3600), kMaxStoredLength, 77), 1);
  }
  auto fs = dir.Open(false);
  EXPECT_EQ(fs->GetPageImages(0, 0), n0) << "the newest page was overwritten";
  EXPECT_EQ(SerialAt(*fs, 0, 1, 0), 77u);
  EXPECT_EQ(fs->GetPageImages(0, 2), n2);
}

// State files all of one save, and a page made again behind the store's back (the drive tool
// remakes a page that lost a file): it holds no frame and its counter says so; the write page's stays.
TEST(StoreRecovery, PageMadeAgainSinceTheLastSave) {
  StoreDir dir;
  dir.MakeDrives({{'c', 3}});
  SmallPages small(10 * 504);
  {
    auto fs = dir.Open();
    for (int i = 0; i < 15; ++i) ASSERT_EQ(Queue(*fs, RecordAt(100 + i), 500, i), 1);
  }
  ASSERT_TRUE(dir.Exists(kSaveMarkerPath));
  MakeSparse(dir.Path(PageIndexFileName('c', 0)), 0);
  MakeSparse(dir.Path(PageIndexFileName('c', 0)), kPageIndexFileSize);
  dvrtest::LogCapture log;
  auto fs = dir.Open(false);
  EXPECT_TRUE(log.Contains("Page 0 of drive c holds no frame"));
  EXPECT_EQ(fs->GetPageImages(0, 0), 0u);
  EXPECT_EQ(fs->GetPageImages(0, 1), 5u);
  EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 1, 5));
  EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-1"}));
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(SerialAt(*fs, 0, 1, k), 10 + k);
}

// A page of 169 frames is where recording goes on; the write position file names it wrongly.
TEST(StoreRecovery, WritePositionThatDoesNotFollowTheFrames) {
  constexpr uint32_t kFrames = 169;
  struct Case {
    uint32_t frame;
    uint32_t offset;
  } cases[] = {{0, 40000}, {0, 0}, {100, 100 * 304}, {170, 170 * 304}, {200, 0}, {1000, 304}, {112347, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    StoreDir dir;
    dir.MakeDrives({{'c', 3}});
    dir.CraftFrames('c', 0, 0, 0, Seconds(100, 50), 300, 5000);
    dir.CraftFrames('c', 1, 0, 0, Seconds(1000, kFrames), 300, 0);
    dir.WriteCounters('c', {50, kFrames});
    dir.WritePosition(0, 1, c.frame, c.offset);
    dvrtest::LogCapture log;
    {
      auto fs = dir.Open();
      EXPECT_TRUE(log.Contains("was refused: frame index " + std::to_string(c.frame)));
      EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 1, kFrames));
      EXPECT_EQ(fs->GetWritePosition().dataOffset, kFrames * 304u);
      for (int i = 0; i < 5; ++i) ASSERT_EQ(Queue(*fs, RecordAt(2000 + i), 300, 900 + i), 1);
    }
    auto fs = dir.Open(false);
    for (uint32_t k = 0; k < kFrames; ++k) ASSERT_EQ(SerialAt(*fs, 0, 1, k), k) << "frame " << k << " overwritten";
    EXPECT_EQ(SerialAt(*fs, 0, 1, kFrames + 4), 904u);
    EXPECT_EQ(SerialAt(*fs, 0, 0, 49), 5049u);
  }
}

// Page counters that do not agree with the records are counted again; a page of 118 frames on a
// drive of three pages, the write page 1.
TEST(StoreRecovery, CountersThatDisagreeWithTheRecords) {
  std::mt19937 random(7);
  struct Case {
    const char* name;
    std::function<void(StoreDir&)> spoil;
    bool logged;
  } cases[] = {
      {"as saved", [](StoreDir&) {}, false},
      {"zeroed", [](StoreDir& dir) { dvrtest::WriteFile(dir.Path(MasterFileName('c')), std::string(2048, '\0')); },
       true},
      {"too high", [](StoreDir& dir) { dir.WriteCounters('c', {40, 1000, 0}); }, true},
      {"too low", [](StoreDir& dir) { dir.WriteCounters('c', {12, 118, 0}); }, true},
      {"0xFF", [](StoreDir& dir) { dvrtest::WriteFile(dir.Path(MasterFileName('c')), std::string(2048, '\xFF')); },
       true},
      {"random",
       [&](StoreDir& dir) {
         std::string bytes(2048, '\0');
         for (auto& b : bytes) b = static_cast<char>(random());
         dvrtest::WriteFile(dir.Path(MasterFileName('c')), bytes);
       },
       true},
      {"missing, with a record in the middle of the write page zeroed",
       [](StoreDir& dir) {
         std::filesystem::remove(dir.Path(MasterFileName('c')));
         std::filesystem::remove(dir.Path(kPositionPath));
         std::filesystem::remove(dir.Path(kDateTablePath));
         ZeroRecords(dir, 'c', 1, 50, 1);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreDir dir;
    dir.MakeDrives({{'c', 3}});
    dir.CraftFrames('c', 0, 0, 0, Seconds(100, 40), 300, 5000);
    dir.CraftFrames('c', 1, 0, 0, Seconds(86400 + 1000, 118), 300, 0);
    dir.WriteCounters('c', {40, 118, 0});
    dir.WritePosition(0, 1, 118, 118 * 304);
    {
      auto fs = dir.Open(false);  // writes the date table as it should be
    }
    c.spoil(dir);
    dvrtest::LogCapture log;
    {
      auto fs = dir.Open();
      EXPECT_EQ(fs->GetPageImages(0, 0), 40u);
      EXPECT_EQ(fs->GetPageImages(0, 1), 118u);
      EXPECT_EQ(fs->GetPageImages(0, 2), 0u);
      EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 1, 118));
      EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-1", "2024-3-2"}));
      EXPECT_EQ(log.Contains("Page counters of drive c") || log.Contains("its counter said"), c.logged);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(Queue(*fs, RecordAt(86400 + 2000 + i), 300, 900 + i), 1);
    }
    auto fs = dir.Open(false);
    const bool zeroed = std::string(c.name).starts_with("missing");
    for (uint32_t k = 0; k < 118; ++k) {
      if (zeroed && k == 50) continue;
      ASSERT_EQ(SerialAt(*fs, 0, 1, k), k) << k;
    }
    EXPECT_EQ(SerialAt(*fs, 0, 1, 120), 902u);
  }
}

// A date table of the right size is checked slot by slot against the pages it describes.
TEST(StoreRecovery, DateTableThatDoesNotHold) {
  std::mt19937 random(11);
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    bool logged;
  } cases[] = {
      {"as saved", [](std::string&) {}, false},
      {"zeroed", [](std::string& t) { std::fill(t.begin(), t.end(), '\0'); }, true},
      {"0xFF", [](std::string& t) { std::fill(t.begin(), t.end(), '\xFF'); }, true},
      {"random", [&](std::string& t) { for (auto& b : t) b = static_cast<char>(random()); }, true},
      {"a day missing",
       [](std::string& t) {
         dvrDateSlot free;
         EncodeDateSlot(free, reinterpret_cast<uint8_t*>(&t[DateSlotOffset(0, 1, 1)]));
       },
       true},
      {"a page outside the drive list uses a slot",
       [](std::string& t) {
         dvrDateSlot used;
         used.date = {124, 5, 5};
         used.state = kDateSlotUsed;
         EncodeDateSlot(used, reinterpret_cast<uint8_t*>(&t[DateSlotOffset(3, 7, 0)]));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreDir dir;
    dir.MakeDrives({{'c', 2}});
    dir.CraftFrames('c', 0, 0, 0, Seconds(100, 40), 300, 0);
    dir.CraftFrames('c', 1, 0, 0, Seconds(86400 - 5, 10), 300, 40);
    dir.WriteCounters('c', {40, 10});
    dir.WritePosition(0, 1, 10, 10 * 304);
    { auto fs = dir.Open(false); }
    std::string table = dir.ReadState(kDateTablePath);
    ASSERT_EQ(table.size(), kDateTableFileSize);
    const std::string saved = table;
    c.spoil(table);
    dvrtest::WriteFile(dir.Path(kDateTablePath), table);
    dvrtest::LogCapture log;
    {
      auto fs = dir.Open();
      EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-1", "2024-3-2"}));
      EXPECT_EQ(log.Contains("The date table"), c.logged);
      ASSERT_EQ(Queue(*fs, RecordAt(2 * 86400), 300, 50), 1);
    }
    auto fs = dir.Open(false);
    EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-1", "2024-3-2", "2024-3-3"})) << "a new day is entered";
  }
}

// What is not a regular file in a state file's place never holds the start and is refused with a
// log line; the state is rebuilt from the page files.
TEST(StoreRecovery, StateFilesThatAreNotRegularFiles) {
  const char* names[] = {kPositionPath, kDateTablePath, "c:/capture/master.hcp"};
  for (const char* name : names) {
    for (bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(name) + (fifo ? " as a FIFO" : " as a folder"));
      StoreDir dir;
      dir.MakeDrives({{'c', 2}});
      dir.CraftFrames('c', 0, 0, 0, Seconds(100, 20), 300, 0);
      dir.WriteCounters('c', {20});
      dir.WritePosition(0, 0, 20, 20 * 304);
      { auto fs = dir.Open(false); }
      std::filesystem::remove(dir.Path(name));
      if (fifo)
        ASSERT_EQ(::mkfifo(dir.Path(name).c_str(), 0644), 0);
      else
        std::filesystem::create_directories(dir.Path(name));
      dvrtest::LogCapture log;
      auto fs = dir.Open(false);
      EXPECT_TRUE(log.Contains(fifo ? "not a regular file" : "Is a directory"));
      EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, 20));
      EXPECT_EQ(fs->GetPageImages(0, 0), 20u);
      EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-1"}));
    }
  }
}

// A FIFO in place of a page file: the readers and the writer pass over it.
TEST(StoreRecovery, PageFileThatIsAFifo) {
  StoreDir dir;
  dir.MakeDrives({{'c', 3}});
  const uint32_t start = kPageDataLimit - 20 * 304 - 100;
  dir.CraftFrames('c', 0, 0, start, Seconds(100, 20), 300, 0);
  dir.WriteCounters('c', {20, 5});
  dir.WritePosition(0, 0, 20, start + 20 * 304);
  std::filesystem::remove(dir.Path(PageIndexFileName('c', 1)));
  ASSERT_EQ(::mkfifo(dir.Path(PageIndexFileName('c', 1)).c_str(), 0644), 0);
  dvrtest::LogCapture log;
  {
    auto fs = dir.Open();
    dvrIndexRecord r;
    EXPECT_EQ(fs->ReadIndexRecord(r, 0, 1, 0), 0);
    std::vector<dvrPageListEntry> pages;
    fs->ListPagesForDate(RecordAt(100).date, pages);
    ASSERT_EQ(Queue(*fs, RecordAt(200), 300, 50), 1);  // the page is full: on to page 2
  }
  auto fs = dir.Open(false);
  EXPECT_EQ(SerialAt(*fs, 0, 2, 0), 50u);
  EXPECT_TRUE(log.Contains("not a regular file"));
}

// A listed drive without its capture folder: the other drives' state is saved, the folder is
// named in the log once.
TEST(StoreRecovery, DriveWithoutItsCaptureFolder) {
  StoreDir dir;
  dir.MakeDrives({{'c', 1}, {'d', 1}});
  std::filesystem::remove_all(dir.root() + "/d/capture");
  dvrtest::LogCapture log;
  {
    auto fs = dir.Open();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Queue(*fs, RecordAt(100 + i), 300, i), 1);
    EXPECT_TRUE(fs->Save() == false);
    EXPECT_TRUE(fs->Save() == false);
  }
  int mentions = 0;
  for (const auto& line : log.Lines()) mentions += line.find("capture folder") != std::string::npos;
  EXPECT_EQ(mentions, 1);
  EXPECT_EQ(dir.ReadState(kPositionPath).size(), kPositionFileSize);
  EXPECT_EQ(dir.ReadState(kDateTablePath).size(), kDateTableFileSize);
  log.Clear();
  auto fs = dir.Open(false);
  EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 0, 5));
  EXPECT_FALSE(log.Contains("The index file was not found"));
  EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-1"}));
}

}  // namespace
