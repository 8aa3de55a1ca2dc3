// The read side of the store: pages of a day, recorded days, records and frames, positions.
// Values kept in memory are read under the store lock; file input and output run outside it.
#include <algorithm>
#include <cstring>

#include "core/system.h"
#include "platform/log.h"
#include "store/file_system.h"

namespace {
// Steps larger than any ring could hold are cut, so position arithmetic never overflows.
constexpr int64_t kMaxStep = int64_t{1} << 40;
}  // namespace

// Returns how many pages of the day's date were appended to list. The write position and every
// page counter are copied under the lock, so the per-page file reads below run without holding it.
// A passive store or one with no drives gives 0 and leaves list untouched.
int dvrFileSystem::ListPagesForDate(const dvrRecordDate& date, std::vector<dvrPageListEntry>& list) const {
  if (passive_ || driveCount_ == 0) return 0;
  dvrStorePosition at;
  // Flat table of counters: the counter of drive d, page p sits at d * kMaxPagesPerDrive + p.
  std::vector<uint32_t> counters(static_cast<size_t>(driveCount_) * kMaxPagesPerDrive);
  {
    std::lock_guard<std::mutex> guard(lock_);
    at = position_.position;
    for (int d = 0; d < driveCount_; ++d)
      std::copy(drives_[d].pageImages, drives_[d].pageImages + kMaxPagesPerDrive,
                counters.begin() + static_cast<size_t>(d) * kMaxPagesPerDrive);
  }
  int count = 0;
  // Pages with a zero counter hold no records and are never opened.
  auto visit = [&](int d, int p) {
    if (counters[static_cast<size_t>(d) * kMaxPagesPerDrive + p] > 0) MatchPageDate(d, p, date, list, count);
  };
  // Oldest first: the pages after the write position round the ring, the write page last.
  const int cd = at.drive, cp = at.page;
  // Example with drives 0 to 2 and the write position at drive 1, page 5: drive 1 pages 6 and up,
  // then all of drive 2, then all of drive 0, then drive 1 pages 0 to 5.
  for (int p = cp + 1; p < drives_[cd].pageCount; ++p) visit(cd, p);
  for (int d = cd + 1; d < driveCount_; ++d)
    for (int p = 0; p < drives_[d].pageCount; ++p) visit(d, p);
  for (int d = 0; d < cd; ++d)
    for (int p = 0; p < drives_[d].pageCount; ++p) visit(d, p);
  for (int p = 0; p <= cp && p < drives_[cd].pageCount; ++p) visit(cd, p);
  return count;
}

// A page matches when the date lies between the dates of its first and last index records, both
// ends included. Only the first and last records are read, so the page's dates are taken to run in
// order between them.
void dvrFileSystem::MatchPageDate(int drive, int page, const dvrRecordDate& date, std::vector<dvrPageListEntry>& list,
                                  int& count) const {
  uint32_t counter;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!InRangeLocked(drive, page)) return;
    // The counter is read again under the lock rather than taken from the caller's copy.
    counter = drives_[drive].pageImages[page];
  }
  dvr::File f;
  if (!f.OpenExisting(PathOf(PageIndexFileName(drives_[drive].letter, page)), false)) {
    dvr::Logf("%s", Tr("Couldn't open day index.\n").c_str());
    return;
  }
  uint8_t a[kIndexRecordSize], b[kIndexRecordSize];
  // Offset of the last record: a counter of 10 gives 9 * kIndexRecordSize, and a counter of 0
  // gives offset 0, so both reads hit record 0.
  uint64_t last = counter < 1 ? 0 : static_cast<uint64_t>(counter - 1) * kIndexRecordSize;
  // A page whose records cannot be read matches no date.
  if (!f.ReadAt(a, sizeof a, 0) || !f.ReadAt(b, sizeof b, last)) return;
  uint32_t key = DateKey(date);
  if (DateKey(DecodeIndexRecord(a).date) <= key && key <= DateKey(DecodeIndexRecord(b).date)) {
    list.push_back({static_cast<uint32_t>(drive), static_cast<uint32_t>(page)});
    ++count;
  }
}

// Collects the used, valid date slots of every page with frames, sorts them by date key and keeps
// one slot per date, in the caller's array; returns the number written.
int dvrFileSystem::ListRecordedDays(dvrDateSlot* list, int capacity) const {
  if (passive_ || !list || capacity <= 0) return 0;
  std::vector<dvrDateSlot> days;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (int d = 0; d < driveCount_; ++d) {
      for (int p = 0; p < drives_[d].pageCount; ++p) {
        // Only pages that hold frames have days; a slot counts only when used.
        if (drives_[d].pageImages[p] == 0) continue;
        // The page's slots form one block of kDateSlotsPerPage, starting at slot 0 of that page.
        const dvrDateSlot* slots = &dateTable_[DateSlotIndex(d, p, 0)];
        for (int s = 0; s < kDateSlotsPerPage; ++s)
          if (slots[s].state == kDateSlotUsed && IsValidDate(slots[s].date)) days.push_back(slots[s]);
      }
    }
  }
  auto byKey = [](const dvrDateSlot& x, const dvrDateSlot& y) { return DateKey(x.date) < DateKey(y.date); };
  // The sort is stable, so slots of the same date keep their drive and page order, and unique
  // keeps the first of them.
  std::stable_sort(days.begin(), days.end(), byKey);
  days.erase(std::unique(days.begin(), days.end(),
                         [](const dvrDateSlot& x, const dvrDateSlot& y) { return SameDate(x.date, y.date); }),
             days.end());
  // More days than room: the newest are kept.
  size_t skip = days.size() > static_cast<size_t>(capacity) ? days.size() - capacity : 0;
  int n = 0;
  for (size_t i = skip; i < days.size(); ++i) list[n++] = days[i];
  return n;
}

// Opens the page's index file on every call and reads the record at frame * kIndexRecordSize.
// Answers 0 for a passive store, a drive or page out of range, a file that cannot be opened or a
// short read. The frame is not checked against the page counter.
int dvrFileSystem::ReadIndexRecord(dvrIndexRecord& out, int drive, int page, uint32_t frame) const {
  if (passive_ || drive < 0 || drive >= driveCount_ || page < 0 || page >= drives_[drive].pageCount) return 0;
  dvr::File f;
  if (!f.OpenExisting(PathOf(PageIndexFileName(drives_[drive].letter, page)), false)) return 0;
  uint8_t bytes[kIndexRecordSize];
  if (!f.ReadAt(bytes, sizeof bytes, static_cast<uint64_t>(frame) * kIndexRecordSize)) return 0;
  out = DecodeIndexRecord(bytes);
  return 1;
}

// Same range checks as ReadIndexRecord; false leaves the file unopened.
bool dvrFileSystem::OpenPageIndex(dvr::File& file, int drive, int page) const {
  if (passive_ || drive < 0 || drive >= driveCount_ || page < 0 || page >= drives_[drive].pageCount) return false;
  return file.OpenExisting(PathOf(PageIndexFileName(drives_[drive].letter, page)), false);
}

bool dvrFileSystem::OpenPageData(dvr::File& file, int drive, int page) const {
  if (passive_ || drive < 0 || drive >= driveCount_ || page < 0 || page >= drives_[drive].pageCount) return false;
  return file.OpenExisting(PathOf(PageDataFileName(drives_[drive].letter, page)), false);
}

// Answers -1 when there is no buffer or the index cannot be opened, otherwise the number of whole
// records read. Example: asking for 100 records when only 37 remain answers 37, and a partial
// trailing record is dropped by the division.
int dvrFileSystem::ReadIndexChunk(uint8_t* out, int drive, int page, uint32_t first, uint32_t count) const {
  dvr::File f;
  if (!out || !OpenPageIndex(f, drive, page)) return -1;
  size_t got = 0;
  f.ReadAt(out, static_cast<size_t>(count) * kIndexRecordSize, static_cast<uint64_t>(first) * kIndexRecordSize, &got);
  return static_cast<int>(got / kIndexRecordSize);
}

// A stored frame is a 4-byte length followed by that many bytes at offset. length is set even when
// the frame is refused for exceeding capacity, so the caller learns the size it needs. A length of
// 0 or above kMaxReadLength is refused too.
int dvrFileSystem::ReadFrameData(uint8_t* buffer, uint32_t& length, int drive, int page, uint32_t offset,
                                 size_t capacity) const {
  length = 0;
  dvr::File f;
  if (!buffer || !OpenPageData(f, drive, page)) return 0;
  f.AdviseSequential();
  uint8_t b[4];
  if (!f.ReadAt(b, 4, offset)) return 0;
  uint32_t l = GetU32(b);
  length = l;
  if (l < 1 || l > kMaxReadLength || l > capacity) return 0;
  return f.ReadAt(buffer, l, static_cast<uint64_t>(offset) + 4) ? 1 : 0;
}

// Reads only the length prefix and the first bytes of the frame. bytes is limited to
// kStoredFrameHeaderSize because the local buffer holds just the prefix and that header.
int dvrFileSystem::ReadFrameHead(uint8_t* buffer, uint32_t& length, int drive, int page, uint32_t offset,
                                 size_t bytes) const {
  length = 0;
  dvr::File f;
  if (!buffer || bytes > kStoredFrameHeaderSize || !OpenPageData(f, drive, page)) return 0;
  uint8_t b[4 + kStoredFrameHeaderSize];
  if (!f.ReadAt(b, 4 + bytes, offset)) return 0;
  const uint32_t l = GetU32(b);
  length = l;
  if (l < 1 || l > kMaxReadLength) return 0;
  std::memcpy(buffer, b + 4, bytes);
  return 1;
}

// The caller holds lock_. A move crosses at most one page boundary. Example: in a page of 100
// frames, frame 98 moved by +5 gives k = 103, which lands on frame 0 of the next page, not frame
// 3. Frame 10 moved by -20 lands on the last frame of the previous page. A position outside the
// store's drives and pages, or a delta of 0, is left unchanged.
void dvrFileSystem::MoveLocked(dvrStorePosition& position, int64_t delta) const {
  if (delta == 0 || !InRangeLocked(position.drive, position.page)) return;
  // Keeps the sum far below int64 overflow whatever delta a caller passes.
  delta = std::clamp(delta, -kMaxStep, kMaxStep);
  int d = position.drive, p = position.page;
  int64_t k = SignedFrame(position.frame) + delta;
  if (delta > 0) {
    if (k >= static_cast<int64_t>(drives_[d].pageImages[p])) {
      NextPageLocked(d, p);
      k = 0;
    }
  } else if (k < 0) {
    PreviousPageLocked(d, p);
    // When the previous page's counter is 0, k becomes -1.
    k = static_cast<int64_t>(drives_[d].pageImages[p]) - 1;
  }
  // A frame index beyond the int32 range can only come from a position that was already out of
  // its page; it is held at the page's end.
  k = std::clamp<int64_t>(k, -1, INT32_MAX);
  position.drive = static_cast<uint8_t>(d);
  position.page = static_cast<uint16_t>(p);
  // Casting through int32 stores a frame of -1 as 0xFFFFFFFF.
  position.frame = static_cast<uint32_t>(static_cast<int32_t>(k));
}

// Locked wrapper around MoveLocked; a passive store leaves the position unchanged.
void dvrFileSystem::MovePosition(dvrStorePosition& position, int64_t delta) const {
  if (passive_) return;
  std::lock_guard<std::mutex> guard(lock_);
  MoveLocked(position, delta);
}

namespace {
// Fills list with start and the positions reached by repeated moves, up to max. It stops early
// when a move brings cur back to start. A position that move leaves unchanged, such as one outside
// the drives and pages, therefore yields exactly one entry.
template <typename Move>
int ListPositions(dvrPositionEntry* list, dvrStorePosition start, int max, Move move) {
  int n = 0;
  dvrStorePosition cur = start;
  while (n < max) {
    list[n].position = cur;
    list[n].word = 0;
    ++n;
    move(cur);
    if (cur == start) break;  // a full turn of the ring
  }
  return n;
}
}  // namespace

int dvrFileSystem::ListPositionsForward(dvrPositionEntry* list, int drive, int page, uint32_t frame, int max) const {
  if (passive_ || !list || max <= 0) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (!InRangeLocked(drive, page)) return 0;
  // The frame is taken as given, not checked against the page counter; the reserved byte is 0.
  dvrStorePosition start{static_cast<uint8_t>(drive), 0, static_cast<uint16_t>(page), frame};
  return ListPositions(list, start, max, [this](dvrStorePosition& p) { MoveLocked(p, 1); });
}

int dvrFileSystem::ListPositionsBackward(dvrPositionEntry* list, int drive, int page, uint32_t frame, int max) const {
  if (passive_ || !list || max <= 0) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (!InRangeLocked(drive, page)) return 0;
  dvrStorePosition start{static_cast<uint8_t>(drive), 0, static_cast<uint16_t>(page), frame};
  return ListPositions(list, start, max, [this](dvrStorePosition& p) { MoveLocked(p, -1); });
}

// Counts frames from the earlier of the two positions forward to the later one, in drive and page
// order, without wrapping round the ring. Example: drive 0, page 3, frame 10 (counter 50) to drive
// 0, page 5, frame 7, with page 4 holding 40, gives 40 + 40 + 7 = 87. Either position being out of
// range gives 0.
int64_t dvrFileSystem::CountImagesBetween(const dvrStorePosition& a, const dvrStorePosition& b) const {
  if (passive_) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (!InRangeLocked(a.drive, a.page) || !InRangeLocked(b.drive, b.page)) return 0;
  const dvrStorePosition& first = ComparePositions(a, b) <= 0 ? a : b;
  const dvrStorePosition& second = ComparePositions(a, b) <= 0 ? b : a;
  const int64_t f = SignedFrame(first.frame), s = SignedFrame(second.frame);
  auto counter = [this](int d, int p) { return static_cast<int64_t>(drives_[d].pageImages[p]); };
  if (first.drive == second.drive && first.page == second.page) return s - f;
  int64_t n = counter(first.drive, first.page) - f;
  if (first.drive == second.drive) {
    for (int p = first.page + 1; p < second.page; ++p) n += counter(first.drive, p);
    return n + s;
  }
  for (int p = first.page + 1; p < drives_[first.drive].pageCount; ++p) n += counter(first.drive, p);
  for (int d = first.drive + 1; d < second.drive; ++d)
    for (int p = 0; p < drives_[d].pageCount; ++p) n += counter(d, p);
  for (int p = 0; p < second.page; ++p) n += counter(second.drive, p);
  return n + s;
}

// True only for a frame from 0 up to, but not including, the page's counter.
bool dvrFileSystem::IsValidPosition(int drive, int page, int64_t frame) const {
  if (passive_) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return InRangeLocked(drive, page) && frame >= 0 && frame < static_cast<int64_t>(drives_[drive].pageImages[page]);
}
