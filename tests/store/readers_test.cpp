// The store's readers: pages of a day, recorded days, records and frames, position arithmetic.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/store/store_fixture.h"

using namespace storetest;

namespace {

dvrStorePosition Pos(int d, int p, int64_t k) {
  return {static_cast<uint8_t>(d), 0, static_cast<uint16_t>(p), static_cast<uint32_t>(static_cast<int32_t>(k))};
}
std::string Str(const dvrStorePosition& p) {
  return std::to_string(p.drive) + "/" + std::to_string(p.page) + "/" + std::to_string(SignedFrame(p.frame));
}

// Two drives: c with pages of 3, 0 and 2 frames, d with pages of 1 and 4 frames; writing at d/1.
class RingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.MakeDrives({{'c', 3}, {'d', 2}});
    const int frames[2][3] = {{3, 0, 2}, {1, 4, -1}};
    const char letters[2] = {'c', 'd'};
    long t = 0;
    uint32_t end = 0;
    for (int d = 0; d < 2; ++d) {
      std::vector<uint32_t> counters;
      for (int p = 0; p < (d == 0 ? 3 : 2); ++p) {
        std::vector<dvrIndexRecord> recs;
        for (int i = 0; i < frames[d][p]; ++i) recs.push_back(RecordAt(t++ * 3600));
        if (!recs.empty()) end = dir.CraftFrames(letters[d], p, 0, 0, recs);
        counters.push_back(frames[d][p]);
      }
      dir.WriteCounters(letters[d], counters);
    }
    dir.WritePosition(1, 1, 4, end);
    fs = dir.Open(false);
  }
  StoreDir dir;
  std::unique_ptr<dvrFileSystem> fs;
};

TEST_F(RingFixture, MovePosition) {
  struct Case {
    dvrStorePosition from;
    int64_t delta;
    dvrStorePosition to;
  };
  const Case cases[] = {
      {Pos(0, 0, 0), 0, Pos(0, 0, 0)},
      {Pos(0, 0, 0), 2, Pos(0, 0, 2)},
      {Pos(0, 0, 2), 1, Pos(0, 1, 0)},        // past the counter: frame 0 of the next page
      {Pos(0, 0, 1), 100, Pos(0, 1, 0)},      // the rest of the delta is dropped
      {Pos(0, 2, 1), 1, Pos(1, 0, 0)},        // next drive
      {Pos(1, 1, 3), 1, Pos(0, 0, 0)},        // past the last drive: the ring's start
      {Pos(0, 2, 0), -1, Pos(0, 1, -1)},      // into a page without frames
      {Pos(0, 1, -1), -1, Pos(0, 0, 2)},      // on to the last frame of the page before
      {Pos(0, 1, -1), 1, Pos(0, 2, 0)},       // -1 + 1 = 0 is not below page 1's counter 0
      {Pos(1, 0, 0), -1, Pos(0, 2, 1)},
      {Pos(0, 0, 0), -1, Pos(1, 1, 3)},       // below drive 0: the last drive
      {Pos(0, 0, 1), INT64_MIN, Pos(1, 1, 3)},
      {Pos(0, 0, 1), INT64_MAX, Pos(0, 1, 0)},
      {Pos(2, 0, 0), 1, Pos(2, 0, 0)},        // not a drive of the list: unchanged
      {Pos(0, 7, 0), 1, Pos(0, 7, 0)},        // not a page of the drive: unchanged
  };
  for (const Case& c : cases) {
    dvrStorePosition p = c.from;
    fs->MovePosition(p, c.delta);
    EXPECT_EQ(Str(p), Str(c.to)) << Str(c.from) << " by " << c.delta;
  }
}

TEST_F(RingFixture, PositionListsAcrossPageEdges) {
  auto list = [&](bool forward, dvrStorePosition from, int max) {
    std::vector<dvrPositionEntry> out(max + 1);
    int n = forward ? fs->ListPositionsForward(out.data(), from.drive, from.page, from.frame, max)
                    : fs->ListPositionsBackward(out.data(), from.drive, from.page, from.frame, max);
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + Str(out[i].position);
    return s;
  };
  // From a page's last frame to frame 0 of the next; no entry names a frame equal to a counter.
  EXPECT_EQ(list(true, Pos(0, 0, 1), 4), "0/0/1 0/0/2 0/1/0 0/2/0");
  EXPECT_EQ(list(true, Pos(1, 1, 2), 4), "1/1/2 1/1/3 0/0/0 0/0/1");
  EXPECT_EQ(list(false, Pos(1, 0, 0), 4), "1/0/0 0/2/1 0/2/0 0/1/-1");
  EXPECT_EQ(list(false, Pos(0, 0, 0), 2), "0/0/0 1/1/3");
  // Out-of-range starts list nothing.
  EXPECT_EQ(list(true, Pos(5, 0, 0), 4), "");
  EXPECT_EQ(list(false, Pos(0, 3, 0), 4), "");
  std::vector<dvrPositionEntry> out(4);
  EXPECT_EQ(fs->ListPositionsForward(out.data(), 0, 0, 0, 0), 0);
}

TEST(StoreReaders, PositionListEndsAfterAFullTurn) {
  StoreDir dir;
  dir.MakeDrives({{'c', 2}});
  dir.CraftFrames('c', 0, 0, 0, {RecordAt(0), RecordAt(1)});
  dir.WriteCounters('c', {2, 0});
  dir.WritePosition(0, 0, 2, 608);
  auto fs = dir.Open(false);
  std::vector<dvrPositionEntry> out(10);
  // 0/0/0, 0/0/1, 0/1/0 (empty page), then back at the start: the turn ends.
  EXPECT_EQ(fs->ListPositionsForward(out.data(), 0, 0, 0, 10), 3);
  EXPECT_TRUE(out[2].position == Pos(0, 1, 0));
}

TEST_F(RingFixture, CountImagesBetweenAndValidity) {
  struct Case {
    dvrStorePosition a, b;
    int64_t count;
  };
  const Case cases[] = {
      {Pos(0, 0, 1), Pos(0, 0, 1), 0},
      {Pos(0, 0, 0), Pos(0, 0, 2), 2},
      {Pos(0, 0, 1), Pos(0, 2, 1), 2 + 0 + 1},
      {Pos(0, 0, 1), Pos(1, 1, 2), 2 + 0 + 2 + 1 + 2},
      {Pos(0, 2, 0), Pos(1, 0, 0), 2},
      {Pos(0, 1, -1), Pos(0, 2, 0), 1},       // frame -1 counted with signed arithmetic
      {Pos(0, 0, 0), Pos(4, 0, 0), 0},        // a position outside the list is refused
      {Pos(0, 0, 0), Pos(0, 9, 0), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs->CountImagesBetween(c.a, c.b), c.count) << Str(c.a) << " " << Str(c.b);
    EXPECT_EQ(fs->CountImagesBetween(c.b, c.a), c.count) << "swapped " << Str(c.a) << " " << Str(c.b);
  }
  struct Valid {
    int d, p;
    int64_t k;
    bool valid;
  };
  for (Valid v : {Valid{0, 0, 0, true}, Valid{0, 0, 2, true}, Valid{0, 0, 3, false}, Valid{0, 1, 0, false},
                  Valid{0, 1, -1, false}, Valid{1, 1, 3, true}, Valid{2, 0, 0, false}, Valid{0, 3, 0, false},
                  Valid{-1, 0, 0, false}})
    EXPECT_EQ(fs->IsValidPosition(v.d, v.p, v.k), v.valid) << v.d << "/" << v.p << "/" << v.k;
}

TEST_F(RingFixture, PagesForADateOldestFirst) {
  // Every frame is an hour apart from 1 March 00:00, so all ten frames are on 1 March.
  std::vector<dvrPageListEntry> pages;
  EXPECT_EQ(fs->ListPagesForDate(RecordAt(0).date, pages), 4);
  std::string s;
  for (auto& e : pages) s += std::to_string(e.drive) + "/" + std::to_string(e.page) + " ";
  // The write page d/1 comes last; the empty page c/1 is never visited.
  EXPECT_EQ(s, "0/0 0/2 1/0 1/1 ");
  pages.clear();
  EXPECT_EQ(fs->ListPagesForDate(RecordAt(86400).date, pages), 0);
}

TEST(StoreReaders, PageSpanningADateAndFailedReads) {
  StoreDir dir;
  dir.MakeDrives({{'c', 3}});
  const long day = 86400;
  // Page 0: the day before to the day after; page 1: only the day after; page 2: the day itself.
  dir.CraftFrames('c', 0, 0, 0, {RecordAt(0), RecordAt(2 * day)});
  dir.CraftFrames('c', 1, 0, 0, {RecordAt(2 * day + 5)});
  uint32_t end = dir.CraftFrames('c', 2, 0, 0, {RecordAt(day + 5), RecordAt(day + 6)});
  dir.WriteCounters('c', {2, 1, 2});
  dir.WritePosition(0, 2, 2, end);
  auto fs = dir.Open(false);
  const dvrRecordDate date = RecordAt(day).date;
  std::vector<dvrPageListEntry> pages;
  ASSERT_EQ(fs->ListPagesForDate(date, pages), 2);
  EXPECT_EQ(pages[0].page, 0u);
  EXPECT_EQ(pages[1].page, 2u);

  // A page whose last record can no longer be read matches nothing; a missing index file is logged.
  std::filesystem::resize_file(dir.Path(PageIndexFileName('c', 0)), 30);
  std::filesystem::remove(dir.Path(PageIndexFileName('c', 2)));
  dvrtest::LogCapture log;
  pages.clear();
  EXPECT_EQ(fs->ListPagesForDate(date, pages), 0);
  EXPECT_TRUE(log.Contains("Couldn't open day index."));
}

TEST(StoreReaders, RecordedDays) {
  StoreDir dir;
  dir.MakeDrives({{'c', 4}});
  const long day = 86400;
  dir.CraftFrames('c', 0, 0, 0, {RecordAt(3 * day), RecordAt(5 * day)});
  dir.CraftFrames('c', 1, 0, 0, {RecordAt(5 * day + 1), RecordAt(6 * day)});
  uint32_t end = dir.CraftFrames('c', 2, 0, 0, {RecordAt(6 * day + 1)});
  dir.WriteCounters('c', {2, 2, 1, 0});
  dir.WritePosition(0, 2, 1, end);
  {
    auto fs = dir.Open(false);  // no date table: the days are read from the pages
    EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-4", "2024-3-6", "2024-3-7"}));
  }
  // A stale used slot of page 3, which holds no frames, and a slot in an unknown state show nothing.
  std::string dte = dir.ReadState(kDateTablePath);
  ASSERT_EQ(dte.size(), kDateTableFileSize);
  dvrDateSlot phantom;
  phantom.date = RecordAt(20 * day).date;
  phantom.state = kDateSlotUsed;
  EncodeDateSlot(phantom, reinterpret_cast<uint8_t*>(&dte[DateSlotOffset(0, 3, 0)]));
  phantom.date = RecordAt(21 * day).date;
  phantom.state = 0x41;
  EncodeDateSlot(phantom, reinterpret_cast<uint8_t*>(&dte[DateSlotOffset(0, 0, 5)]));
  dvrtest::WriteFile(dir.Path(kDateTablePath), dte);
  auto fs = dir.Open(false);
  EXPECT_EQ(Days(*fs), (std::vector<std::string>{"2024-3-4", "2024-3-6", "2024-3-7"}));
}

TEST(StoreReaders, MoreDaysThanTheListHoldsKeepsTheNewest) {
  StoreDir dir;
  dir.MakeDrives({{'c', 30}});
  std::vector<uint32_t> counters(30, 10);
  std::string dte(kDateTableFileSize, '\0');
  for (size_t i = 0; i < kDateTableSlots; ++i) EncodeDateSlot(dvrDateSlot{}, reinterpret_cast<uint8_t*>(&dte[i * 8]));
  uint32_t end = 0;
  for (int p = 0; p < 30; ++p) {
    // 300 distinct days, one frame each; the pages hold them newest first so the order of the
    // table does not help.
    std::vector<dvrIndexRecord> records;
    for (int s = 0; s < 10; ++s) {
      int n = (29 - p) * 10 + s;
      dvrDateSlot slot;
      slot.date = {static_cast<uint16_t>(100 + n / 12), static_cast<uint8_t>(n % 12), 1};
      slot.state = kDateSlotUsed;
      EncodeDateSlot(slot, reinterpret_cast<uint8_t*>(&dte[DateSlotOffset(0, p, s)]));
      records.push_back(MakeRecord(slot.date, 8, 0, 0));
    }
    uint32_t e = dir.CraftFrames('c', p, 0, 0, records);
    if (p == 0) end = e;
  }
  dir.WriteCounters('c', counters);
  dir.WritePosition(0, 0, 10, end);
  dvrtest::WriteFile(dir.Path(kDateTablePath), dte);
  dvrtest::LogCapture log;
  auto fs = dir.Open(false);
  dvrDateSlot days[kDayListCapacity];
  ASSERT_EQ(fs->ListRecordedDays(days), kDayListCapacity);
  EXPECT_FALSE(log.Contains("date table")) << "the table agrees with the page files";
  // Days 44..299 remain, ascending.
  EXPECT_EQ(days[0].date.year, 100 + 44 / 12);
  EXPECT_EQ(days[0].date.month, 44 % 12);
  EXPECT_EQ(days[255].date.year, 100 + 299 / 12);
  EXPECT_EQ(days[255].date.month, 299 % 12);
  for (int i = 1; i < kDayListCapacity; ++i) EXPECT_LT(DateKey(days[i - 1].date), DateKey(days[i].date));
}

TEST(StoreReaders, IndexRecordsBeyondFourGigabytes) {
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  // Frame 160,000,000 lies at byte 4,480,000,000 of a sparse index file: k x 28 needs 64 bits.
  const uint32_t k = 160000000;
  dvrIndexRecord r = RecordAt(77, 9, "far");
  r.dataOffset = 0x1234;
  uint8_t b[kIndexRecordSize];
  EncodeIndexRecord(r, b);
  auto fs = dir.Open(false);
  WriteAt(dir.Path(PageIndexFileName('c', 0)), uint64_t{k} * kIndexRecordSize, b, sizeof b);
  dvrIndexRecord back;
  ASSERT_EQ(fs->ReadIndexRecord(back, 0, 0, k), 1);
  EXPECT_EQ(back.input, 9);
  EXPECT_EQ(back.dataOffset, 0x1234u);
  EXPECT_EQ(fs->ReadIndexRecord(back, 0, 0, k + 1), 0) << "past the end of the file";
  EXPECT_EQ(fs->ReadIndexRecord(back, 1, 0, 0), 0) << "drive outside the list";
  EXPECT_EQ(fs->ReadIndexRecord(back, 0, 1, 0), 0) << "page outside the drive";
  EXPECT_EQ(fs->ReadIndexRecord(back, 0, -1, 0), 0);
}

TEST(StoreReaders, FrameDataLengthBounds) {
  StoreDir dir;
  dir.MakeDrives({{'c', 1}});
  auto fs = dir.Open(false);
  const std::string vd = dir.Path(PageDataFileName('c', 0));
  struct Case {
    uint32_t offset;
    uint32_t length;  // written at the offset
    int result;
    uint32_t reported;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {1000, kMaxReadLength, 1, kMaxReadLength},
      {400000, kMaxReadLength + 1, 0, kMaxReadLength + 1},
      {600000, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  std::vector<uint8_t> buf(kFrameBufferSize);
  for (const Case& c : cases) {
    uint8_t l[4];
    PutU32(l, c.length);
    WriteAt(vd, c.offset, l, 4);
    uint32_t length = 7;
    EXPECT_EQ(fs->ReadFrameData(buf.data(), length, 0, 0, c.offset), c.result) << c.length;
    EXPECT_EQ(length, c.reported) << c.length;
  }
  uint32_t length = 7;
  // A block whose bytes run past the end of the file is not read.
  uint8_t l[4];
  PutU32(l, 5000);
  WriteAt(vd, kPageDataFileSize - 100, l, 4);
  EXPECT_EQ(fs->ReadFrameData(buf.data(), length, 0, 0, kPageDataFileSize - 100), 0);
  EXPECT_EQ(fs->ReadFrameData(buf.data(), length, 0, 0, kPageDataFileSize + 10), 0);
  EXPECT_EQ(fs->ReadFrameData(buf.data(), length, 3, 0, 0), 0);
  std::filesystem::remove(vd);
  EXPECT_EQ(fs->ReadFrameData(buf.data(), length, 0, 0, 1000), 0);
}

}  // namespace
