// The day readers on a full table of 16 drives x 512 pages: ListPagesForDate beside a plain loop
// that opens every page index file and reads its first and last record, and ListRecordedDays
// beside a plain sort of the same date slots.
// Usage: bench_store_readers [directory]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/drive_path.h"
#include "platform/file_io.h"
#include "store/file_system.h"

namespace {
using Clock = std::chrono::steady_clock;

// The fields are gmtime's own values, stored unconverted: years since 1900 and a month counted
// from 0.
dvrRecordDate Day(int n) {
  time_t t = 1672531200 + static_cast<time_t>(n) * 86400;  // 1 January 2023 + n days
  struct tm g {};
  gmtime_r(&t, &g);
  return {static_cast<uint16_t>(g.tm_year), static_cast<uint8_t>(g.tm_mon), static_cast<uint8_t>(g.tm_mday)};
}

// Opens without truncating, so a second call writes beside the first; a failed open or a short
// write ends the whole process with status 1.
void Put(const std::string& path, uint64_t offset, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::pwrite(fd, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) std::exit(1);
  ::close(fd);
}

template <typename F>
double Best(int reps, F f) {
  // Keeps the shortest of `reps` runs, in seconds.
  double best = 1e9;
  for (int i = 0; i < reps; ++i) {
    auto s = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - s).count());
  }
  return best;
}
}  // namespace

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "";
  // Only a directory made here is removed at the end; one given on the command line is left in
  // place.
  bool own = base.empty();
  if (own) {
    char tmpl[] = "/tmp/bench-readers.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    base = tmpl;
  }
  ::setenv("DVR_DRIVES", (base + "/drives").c_str(), 1);
  std::string list;
  std::string dte(kDateTableFileSize, '\0');
  // Every slot starts as an empty slot; each slot is 8 bytes of the table image.
  for (size_t i = 0; i < kDateTableSlots; ++i) EncodeDateSlot(dvrDateSlot{}, reinterpret_cast<uint8_t*>(&dte[i * 8]));
  std::vector<std::string> indexFiles;
  for (int d = 0; d < kMaxDrives; ++d) {
    char letter = static_cast<char>('a' + d);
    std::filesystem::create_directories(dvr::MapDrivePath(std::string(1, letter) + ":/capture"));
    uint32_t counters[kMaxPagesPerDrive];
    for (int p = 0; p < kMaxPagesPerDrive; ++p) {
      // g numbers the pages across all drives, from 0 to 16 x 512 - 1 = 8191.
      int g = d * kMaxPagesPerDrive + p;
      // Each page holds the two records written below.
      counters[p] = 2;
      dvrIndexRecord r;
      // The first record is on day g/24 and the second on day (g+1)/24, so 24 pages share a day
      // and a page spans at most two days. For Day(170), g runs from 4079 (days 169, 170) to 4103
      // (days 170, 171): 25 pages, crossing from drive 'h' page 495 to drive 'i' page 7.
      r.date = Day(g / 24);
      r.hour = 1;
      uint8_t b[kIndexRecordSize];
      std::string idx = dvr::MapDrivePath(PageIndexFileName(letter, p));
      indexFiles.push_back(idx);
      EncodeIndexRecord(r, b);
      Put(idx, 0, b, sizeof b);
      // 304 is the start of the second block: 4 bytes of length plus the 300 written as lengths
      // below.
      r.dataOffset = 304;
      r.date = Day((g + 1) / 24);
      EncodeIndexRecord(r, b);
      Put(idx, kIndexRecordSize, b, sizeof b);
      // The index file is grown to its full size; the area past the two records stays zero.
      std::filesystem::resize_file(idx, kPageIndexFileSize);
      // The page's two date slots carry the dates of its two records.
      for (int s = 0; s < 2; ++s) {
        dvrDateSlot slot;
        slot.date = Day((g + s) / 24);
        slot.state = kDateSlotUsed;
        EncodeDateSlot(slot, reinterpret_cast<uint8_t*>(&dte[DateSlotOffset(d, p, s)]));
      }
    }
    uint8_t m[kMasterFileSize];
    EncodeMasterFile(counters, m);
    dvr::ReplaceFileAtomically(dvr::MapDrivePath(MasterFileName(letter)),
                               std::string_view(reinterpret_cast<char*>(m), sizeof m));
    // Each drive's line pair is its letter and its page count; the list is closed with "###" when
    // it is written.
    list += std::string(1, letter) + "\n512\n";
  }
  // The write page (the last one) needs its blocks for the start-up check.
  std::string vd = dvr::MapDrivePath(PageDataFileName('p', 511));
  uint8_t l[4];
  PutU32(l, 300);
  Put(vd, 0, l, 4);
  Put(vd, 304, l, 4);
  std::filesystem::create_directories(dvr::MapDrivePath("c:/vantor"));
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(kDriveListPath), list + "###\n");
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(kDateTablePath), dte);
  dvrWritePosition w;
  // 2 is the page's record count, and 608 is the end of its second block (304 + 4 + 300).
  w.position = {15, 0, 511, 2};
  w.dataOffset = 608;
  uint8_t pb[kPositionFileSize];
  EncodePositionFile(w, pb);
  dvr::ReplaceFileAtomically(dvr::MapDrivePath(kPositionPath), std::string_view(reinterpret_cast<char*>(pb), 16));

  // The store is closed before its folder goes: it saves its state files as it closes.
  auto store = std::make_unique<dvrFileSystem>(dvr::MapDrivePath(kDriveListPath), false);
  dvrFileSystem& fs = *store;
  const dvrRecordDate date = Day(170);
  int pages = 0;
  double listPages = Best(5, [&] {
    std::vector<dvrPageListEntry> out;
    pages = fs.ListPagesForDate(date, out);
  });
  int plainMatches = 0;
  double plain = Best(5, [&] {
    plainMatches = 0;
    for (const auto& path : indexFiles) {
      dvr::File f;
      uint8_t a[kIndexRecordSize], b[kIndexRecordSize];
      // A page whose index cannot be opened or read is skipped, not counted.
      if (f.OpenExisting(path, false) && f.ReadAt(a, sizeof a, 0) && f.ReadAt(b, sizeof b, kIndexRecordSize)) {
        uint32_t k = DateKey(date);
        // A page matches when the date falls between its first and last record's dates, both ends
        // included; the bool adds 0 or 1.
        plainMatches += DateKey(DecodeIndexRecord(a).date) <= k && k <= DateKey(DecodeIndexRecord(b).date);
      }
    }
  });
  // A ratio above 1 means ListPagesForDate took longer than the plain loop.
  std::printf("ListPagesForDate, 8192 pages: %.2f ms (%d pages), plain open+2 reads: %.2f ms (%d), "
              "ratio (ours/plain) %.2f\n",
              listPages * 1e3, pages, plain * 1e3, plainMatches, listPages / plain);

  dvrDateSlot days[kDayListCapacity];
  int n = 0;
  double listDays = Best(20, [&] { n = fs.ListRecordedDays(days); });
  std::vector<dvrDateSlot> slots(kDateTableSlots);
  // The slots come from the table image built here, not from what the store read back.
  for (size_t i = 0; i < kDateTableSlots; ++i) slots[i] = DecodeDateSlot(reinterpret_cast<uint8_t*>(&dte[i * 8]));
  // The same answer plainly: the used slots sorted by day, each day once, the newest that fit the list.
  dvrDateSlot plainDays[kDayListCapacity];
  int plainN = 0;
  double sortOnly = Best(20, [&] {
    std::vector<dvrDateSlot> used;
    for (const auto& s : slots)
      if (s.state == kDateSlotUsed) used.push_back(s);
    auto byKey = [](const dvrDateSlot& x, const dvrDateSlot& y) { return DateKey(x.date) < DateKey(y.date); };
    std::sort(used.begin(), used.end(), byKey);
    used.erase(std::unique(used.begin(), used.end(),
                           [](const dvrDateSlot& x, const dvrDateSlot& y) { return DateKey(x.date) == DateKey(y.date); }),
               used.end());
    // Only the newest days that fit the list are kept. The pages cover days 0 to 8192/24 = 341, so
    // 342 days; with a capacity of 100, the 242 oldest would be skipped.
    const size_t skip = used.size() > static_cast<size_t>(kDayListCapacity) ? used.size() - kDayListCapacity : 0;
    plainN = 0;
    for (size_t i = skip; i < used.size(); ++i) plainDays[plainN++] = used[i];
  });
  std::printf("ListRecordedDays, 163840 slots: %.3f ms (%d days), plain sort of the used slots: %.3f ms (%d), "
              "ratio (ours/plain) %.2f\n",
              listDays * 1e3, n, sortOnly * 1e3, plainN, listDays / sortOnly);
  // Only the count and the newest day are compared, not every entry.
  if (n != plainN || (n > 0 && DateKey(days[n - 1].date) != DateKey(plainDays[plainN - 1].date)))
    std::printf("the two lists differ: the ratio compares different work\n");
  store.reset();
  if (own) std::filesystem::remove_all(base);
  return 0;
}
