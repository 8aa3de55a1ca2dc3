// The store on a disk without room: a page that cannot grow is full, the ring moves on only to a
// page that takes frames, and nothing recorded is reset while no frame can be stored anywhere.
// The disk is a file-size limit: writes at or past it fail with EFBIG, as a full disk fails them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/store/store_fixture.h"

using namespace storetest;

namespace {

constexpr char kFullLine[] = "is full: recording stops until space is free";
// Records a page index file of the prepared size holds.
constexpr uint32_t kIndexFull = kPageIndexFileSize / kIndexRecordSize;

dvrStorePosition Pos(int d, int p, uint32_t k) { return {static_cast<uint8_t>(d), 0, static_cast<uint16_t>(p), k}; }

int CountLines(const dvrtest::LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.find(text) != std::string::npos;
  return n;
}

bool WaitUntil(const std::function<bool()>& done, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Records one a second from `second`.
std::vector<dvrIndexRecord> Seconds(long second, int n) {
  std::vector<dvrIndexRecord> r;
  for (int i = 0; i < n; ++i) r.push_back(RecordAt(second + i));
  return r;
}

struct Layout {
  std::vector<uint32_t> counters;  // of drive c, pages 0..
  dvrWritePosition position;
};

Layout Prepare(StoreDir& dir, const std::string& name) {
  Layout l;
  if (name == "one page whose index cannot grow") {
    dir.MakeDrives({{'c', 1}});
    dir.CraftTinyFrames('c', 0, kIndexFull, 50);  // a full index, the data file far from full
    l.counters = {kIndexFull};
    l.position = {Pos(0, 0, kIndexFull), kIndexFull * 5};
  } else if (name == "two pages, the first's index cannot grow") {
    dir.MakeDrives({{'c', 2}});
    dir.CraftTinyFrames('c', 0, kIndexFull, 50);
    dir.CraftFrames('c', 1, 0, 0, Seconds(1, 6), 300, 900);
    l.counters = {kIndexFull, 6};
    l.position = {Pos(0, 0, kIndexFull), kIndexFull * 5};
  } else if (name == "two pages, no room anywhere") {
    dir.MakeDrives({{'c', 2}});
    // Page 1 holds the oldest frames of the ring, page 0 the newest.
    dir.CraftFrames('c', 1, 0, 0, Seconds(10, 6), 300, 900);
    const uint32_t end = dir.CraftFrames('c', 0, 0, 0, Seconds(1000, 20), 300, 0);
    l.counters = {20, 6};
    l.position = {Pos(0, 0, 20), end};
  } else if (name == "the only other page does not open") {
    dir.MakeDrives({{'c', 2}});
    const uint32_t end = dir.CraftFrames('c', 0, 0, 0, Seconds(1000, 20), 300, 0);
    std::filesystem::remove(dir.Path(PageDataFileName('c', 1)));
    l.counters = {20, 0};
    l.position = {Pos(0, 0, 20), end};
  } else if (name == "full page, the next has no room") {
    dir.MakeDrives({{'c', 2}});
    dir.CraftFrames('c', 1, 0, 0, Seconds(10, 6), 300, 900);
    const uint32_t end = dir.CraftFrames('c', 0, 0, kPageDataLimit - 1000, Seconds(1000, 3), 300, 0);
    l.counters = {3, 6};
    l.position = {Pos(0, 0, 3), end};
  }
  dir.WriteCounters('c', l.counters);
  dir.WritePosition(0, l.position.position.page, l.position.position.frame, l.position.dataOffset);
  return l;
}

// While no page takes a frame nothing recorded is reset, the store says once what is full, and
// when space is free again it records on where it stopped (or, past a full page, in the next).
TEST(StoreFullDisk, NothingIsResetWhileNoPageTakesAFrame) {
  struct Case {
    const char* name;
    rlim_t limit;
    int resumePage;  // where recording goes on once there is room
  };
  const Case cases[] = {
      {"one page whose index cannot grow", kPageIndexFileSize, 0},
      {"two pages, no room anywhere", 0, 0},
      {"the only other page does not open", 0, 0},
      {"full page, the next has no room", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreDir dir;
    const Layout before = Prepare(dir, c.name);
    dvrtest::LogCapture log;
    uint64_t serial = 100;
    std::vector<uint64_t> queued;
    uint64_t stored = 0;
    {
      auto fs = dir.Open();
      ASSERT_TRUE(fs->GetWritePosition().position == before.position.position);
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.Set());
      constexpr int kWhileFull = 8;
      for (int i = 0; i < kWhileFull; ++i) ASSERT_EQ(Queue(*fs, RecordAt(5000 + i), 400, serial++), 1);
      ASSERT_TRUE(WaitUntil([&] { return fs->LostFrames() + fs->StoredFrames() >= kWhileFull; }));
      EXPECT_EQ(fs->StoredFrames(), 0u);
      for (size_t p = 0; p < before.counters.size(); ++p)
        EXPECT_EQ(fs->GetPageImages(0, static_cast<int>(p)), before.counters[p]) << "page " << p << " was reset";
      const dvrWritePosition w = fs->GetWritePosition();
      EXPECT_TRUE(w.position == before.position.position) << "at page " << w.position.page << " frame " << w.position.frame;
      EXPECT_EQ(w.dataOffset, before.position.dataOffset);
      EXPECT_EQ(CountLines(log, kFullLine), 1);

      // Room again: recording resumes after the reopen delay.
      limit.Lift();
      ASSERT_TRUE(WaitUntil([&] {
        queued.push_back(serial);
        EXPECT_EQ(Queue(*fs, RecordAt(6000 + static_cast<long>(serial)), 400, serial), 1);
        ++serial;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fs->StoredFrames() >= 3;
      }));
      fs->StopWriter();
      stored = fs->StoredFrames();
    }
    EXPECT_EQ(CountLines(log, kFullLine), 1);
    EXPECT_TRUE(log.Contains("has room again: recording goes on"));
    if (stored > queued.size()) {
      ADD_FAILURE() << stored << " frames stored of the " << queued.size() << " handed over since there is room";
      continue;
    }
    // The frames stored are the last ones handed over, after the frames the page held.
    auto fs = dir.Open(false);
    const uint32_t first = c.resumePage == 0 ? before.counters[0] : 0;
    EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, c.resumePage, first + static_cast<uint32_t>(stored)));
    for (size_t p = 0; p < before.counters.size(); ++p) {
      const uint32_t want = static_cast<int>(p) == c.resumePage ? first + static_cast<uint32_t>(stored) : before.counters[p];
      EXPECT_EQ(fs->GetPageImages(0, static_cast<int>(p)), want) << "page " << p;
    }
    for (uint32_t i = 0; i < stored; ++i)
      EXPECT_EQ(SerialAt(*fs, 0, c.resumePage, first + i), queued[queued.size() - stored + i]) << "frame " << first + i;
    if (c.limit != kPageIndexFileSize) {
      for (uint32_t k = 0; k < before.counters[0]; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), k) << "frame " << k;
    } else {
      dvrIndexRecord r;
      ASSERT_TRUE(fs->ReadIndexRecord(r, 0, 0, kIndexFull - 1));
      EXPECT_EQ(r.dataOffset, (kIndexFull - 1) * 5) << "the full page's last old frame";
    }
  }
}

// A stop while no page takes a frame saves the position the page files hold, and a page the
// ring moved to keeps its frames until it takes one: the next start finds nothing to correct.
TEST(StoreFullDisk, AStopWhileFullSavesThePositionThePagesHold) {
  struct Case {
    const char* name;
    int frames;  // handed over before the stop
  };
  // Three frames fail in the full page; the ring moves on, and the stop comes before a fourth.
  for (Case c : {Case{"one page whose index cannot grow", 6}, Case{"two pages, the first's index cannot grow", 3}}) {
    SCOPED_TRACE(c.name);
    StoreDir dir;
    const Layout before = Prepare(dir, c.name);
    {
      auto fs = dir.Open();
      FileSizeLimit limit(kPageIndexFileSize);
      ASSERT_TRUE(limit.Set());
      for (int i = 0; i < c.frames; ++i) ASSERT_EQ(Queue(*fs, RecordAt(5000 + i), 400, i), 1);
      ASSERT_TRUE(WaitUntil([&] { return fs->LostFrames() + fs->StoredFrames() >= static_cast<uint64_t>(c.frames); }));
      fs.reset();  // the stop and its save, still without room
    }
    dvrtest::LogCapture log;
    auto fs = dir.Open(false);
    EXPECT_TRUE(fs->GetWritePosition().position == before.position.position);
    EXPECT_EQ(fs->GetWritePosition().dataOffset, before.position.dataOffset);
    for (size_t p = 0; p < before.counters.size(); ++p)
      EXPECT_EQ(fs->GetPageImages(0, static_cast<int>(p)), before.counters[p]) << "page " << p;
    for (const char* corrected : {"does not follow", "disagree", "its counter said", "were found", "refused"})
      EXPECT_FALSE(log.Contains(corrected)) << corrected;
  }
}

// A page without room is full at its last good frame: the ring passes over a page that does not
// open and records in the next one that takes frames, which alone gives up its old frames.
TEST(StoreFullDisk, APageWithoutRoomIsFullAndTheRingMovesOn) {
  StoreDir dir;
  dir.MakeDrives({{'c', 3}});
  constexpr uint32_t kLimit = 2u << 20;  // room for the state files, not for page 0's next block
  const uint32_t end = dir.CraftFrames('c', 0, 0, 0, Seconds(1000, 20), 100000, 0);
  ASSERT_GT(end + 100004u, kLimit);
  dir.CraftFrames('c', 2, 0, 0, Seconds(10, 4), 300, 900);
  std::filesystem::remove(dir.Path(PageDataFileName('c', 1)));
  dir.WriteCounters('c', {20, 0, 4});
  dir.WritePosition(0, 0, 20, end);
  dvrtest::LogCapture log;
  uint64_t lost;
  {
    auto fs = dir.Open();
    FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.Set());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Queue(*fs, RecordAt(5000 + i), 100000, 100 + i), 1);
    fs->StopWriter();
    lost = fs->LostFrames();
  }
  EXPECT_FALSE(log.Contains(kFullLine));
  auto fs = dir.Open(false);
  EXPECT_EQ(fs->GetPageImages(0, 0), 20u);
  EXPECT_EQ(fs->GetPageImages(0, 1), 0u);
  EXPECT_EQ(fs->GetPageImages(0, 2), 10u - lost);
  EXPECT_TRUE(fs->GetWritePosition().position == Pos(0, 2, 10u - static_cast<uint32_t>(lost)));
  for (uint32_t k = 0; k < 10u - lost; ++k) EXPECT_EQ(SerialAt(*fs, 0, 2, k), 100 + lost + k) << k;
  for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(SerialAt(*fs, 0, 0, k), k) << k;
}

}  // namespace
