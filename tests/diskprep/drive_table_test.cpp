// The drive table: scanning, page reservation, the drive list, and the reservation offer.
#include "utils/diskprep/drive_table.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/diskprep/diskprep_fixture.h"
#include "tests/support/test_support.h"

namespace {

using dptest::DataDir;

// Stands in for the tool's dialogs. It records every message, error and progress percent, and
// tracks whether a progress display is open, so a test can check that each one begun was ended. It
// also checks the title and text that each progress display opens with.
struct RecordingFeedback : dpFeedback {
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  std::vector<int> progress;
  bool inProgress = false;
  void BeginProgress(const std::string& title, const std::string& message) override {
    EXPECT_EQ(title, "Vantor Disk Prep");
    EXPECT_EQ(message, "Allocating space...");
    inProgress = true;
  }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void EndProgress() override { inProgress = false; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  // Joins the errors one per line, for the failure output of the EXPECTs that want no errors.
  std::string AllErrors() const {
    std::string s;
    for (const auto& e : errors) s += e + "\n";
    return s;
  }
};

// Small pages: the arithmetic is the same, the disk is spared.
constexpr dpPageFileSizes kSmall{8192, 65536};

// Finds a drive's row by its letter, or returns -1 when no row has it. Tests look drives up by
// letter because the table can also hold other drives, such as C, ahead of the one under test.
int IndexOf(const dpDriveTable& t, char letter) {
  for (int i = 0; i < t.GetCount(); ++i)
    if (t.GetDrive(i).letter == letter) return i;
  return -1;
}

// Builds a 2048-byte file whose first values are 32-bit little-endian, with zeros after them. For
// example, 1000 is written as bytes E8 03 00 00 at offsets 0 to 3. Only 512 values fit in the
// buffer.
void WriteCounters(const std::string& path, const std::vector<uint32_t>& first) {
  std::string bytes(2048, '\0');
  for (size_t p = 0; p < first.size(); ++p)
    for (int b = 0; b < 4; ++b) bytes[p * 4 + b] = static_cast<char>(first[p] >> (8 * b));
  dvrtest::WriteFile(path, bytes);
}

// D's 3500 stored images are the 1000 and 2500 frames written to pages 0 and 1. D's page count of
// 3 comes from the drive list, and C shows 0 pages because the list names only D.
TEST(DpDriveTable, ScansDrivesWithLabelsSpaceAndStorePages) {
  DataDir data;
  data.AddRecorderFolder();
  data.AddDrive('d');
  for (int p = 0; p < 3; ++p) data.MakePage('d', p);
  data.WriteFrames('d', 0, 1000);
  data.WriteFrames('d', 1, 2500);
  WriteCounters(data.Drive('d') + "/capture/master.hcp", {1000, 2500, 0});
  // The store resumes at the empty page 2, so it leaves the counters of pages 0 and 1 alone.
  dvrtest::WriteFile(data.Path("drives/c/vantor/vantor.idx"), std::string("\0\0\2\0\2\0\0\0\0\0\0\0\0\0\0\0", 16));
  // The drive list is a letter line, then a page count line, repeated, and ended by a "###" line.
  data.WriteDriveList("D\n3\n###\n");
  RecordingFeedback fb;
  dpDriveTable table(&fb, kSmall);
  ASSERT_EQ(table.GetCount(), 2);
  const dpDriveInfo& c = table.GetDrive(0);
  const dpDriveInfo& d = table.GetDrive(1);
  EXPECT_STREQ(c.name, "C:");
  EXPECT_STREQ(d.name, "D:");
  EXPECT_EQ(std::string(d.label).rfind("[D:] ", 0), 0u) << d.label;
  EXPECT_EQ(c.pages, 0);
  EXPECT_EQ(c.storedImages, 0);
  EXPECT_EQ(d.pages, 3);
  EXPECT_EQ(d.storedImages, 3500);
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(data.Drive('d').c_str(), &vfs), 0);
  // Size is in KiB. The block count is widened to 64 bits before the multiply, so large file
  // systems do not overflow.
  EXPECT_EQ(d.size, static_cast<int64_t>(static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize / 1024));
  EXPECT_EQ(d.used, d.size - d.free);
  std::vector<std::string> row = dpRowTexts(d);
  EXPECT_EQ(row[4], "3");
  // The stored image count is shown in whole thousands: 3500 gives "3 K".
  EXPECT_EQ(row[5], "3 K");
  EXPECT_TRUE(fb.errors.empty()) << fb.AllErrors();
}

// "cdrom" is not a single letter, so no drive comes of it. A null feedback is accepted when there
// is nothing to report.
TEST(DpDriveTable, NoDriveFoldersGiveAnEmptyTable) {
  DataDir data;
  std::filesystem::create_directories(data.Path("drives/cdrom"));
  dpDriveTable table(nullptr, kSmall);
  EXPECT_EQ(table.GetCount(), 0);
}

// Reservations on drive D, with drive E listed beside it and a drive Q that is not there any more.
TEST(DpDriveTable, ReservationsTakeTheNumbersTheStoreAddresses) {
  // Half-open range: range(0, 3) is {0, 1, 2}.
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int k = from; k < to; ++k) v.push_back(k);
    return v;
  };
  // Take "a half page from elsewhere blocks the count": pages 0 and 1 exist and number 2 has only
  // a data file. One page is asked for, so page 3 is made, and the list stays at 2 with a warning.
  // In "the last numbers the store uses", only numbers 510 and 511 are left, so 2 of the 5 pages
  // asked for are made, and the shortfall is reported.
  struct Case {
    const char* name;
    std::vector<int> existing;
    int listed;
    int ask;
    std::vector<int> after;  // page numbers on the drive afterwards
    int made;
    int listedAfter;
    bool warns;  // the drive cannot be listed with every page it has
    int strayData = -1;  // a data file without its index file under this number
    int lostData = -1;   // a listed page whose data file is gone
    int lostIndex = -1;  // a listed page whose index file is gone
  } cases[] = {
      {"next free numbers", range(0, 10), 10, 3, range(0, 13), 3, 13, false},
      {"a gap is filled first", {0, 1, 3, 4}, 5, 1, range(0, 5), 1, 5, false},
      {"the gap, then the end", {0, 1, 3, 4}, 5, 2, range(0, 6), 2, 6, false},
      {"a fresh drive", {}, 0, 2, range(0, 2), 2, 2, false},
      {"listed beyond its files", {0, 1, 2}, 6, 1, range(0, 4), 1, 6, true},
      {"a listed page lost its data file", range(0, 10), 10, 1, range(0, 10), 1, 10, false, -1, 5},
      {"a listed page lost its index file", range(0, 10), 10, 2, range(0, 11), 2, 11, false, -1, -1, 5},
      {"unlisted pages of an earlier run", range(0, 4), 2, 1, range(0, 5), 1, 5, false},
      {"the last numbers the store uses", range(0, 510), 510, 5, range(0, 512), 2, 512, false},
      {"a half page from elsewhere blocks the count", {0, 1}, 2, 1, range(0, 4), 1, 2, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    data.AddRecorderFolder();
    data.AddDrive('d');
    data.AddDrive('e');
    for (int k : c.existing) data.MakePage('d', k);
    if (c.strayData >= 0) DataDir::Sparse(data.DataFile('d', c.strayData), kPageDataFileSize);
    if (c.lostData >= 0) std::filesystem::remove(data.DataFile('d', c.lostData));
    if (c.lostIndex >= 0) std::filesystem::remove(data.IndexFile('d', c.lostIndex));
    data.MakePage('e', 0);
    data.MakePage('e', 1);
    // Q has no folder and E is listed first. The expected list drops Q and puts D ahead of E with
    // E's count unchanged.
    std::string oldList = "Q\n4\nE\n2\n";
    if (c.listed > 0) oldList += "D\n" + std::to_string(c.listed) + "\n";
    data.WriteDriveList(oldList + "###\n");
    RecordingFeedback fb;
    dpDriveTable table(&fb, kSmall);
    int d = IndexOf(table, 'd');
    ASSERT_GE(d, 0);
    EXPECT_EQ(table.Reserve(d, c.ask), c.made);
    // Reserve must close any progress display it opened, on every path.
    EXPECT_FALSE(fb.inProgress);
    EXPECT_EQ(data.PageNumbers('d'), c.after);
    EXPECT_EQ(data.ReadDriveList(), "D\n" + std::to_string(c.listedAfter) + "\nE\n2\n###\n");
    EXPECT_EQ(table.GetDrive(IndexOf(table, 'd')).pages, c.listedAfter);
    EXPECT_EQ(table.GetDrive(IndexOf(table, 'e')).pages, 2);
    // Making fewer pages than asked for must report an error, as well as the cases marked to warn.
    bool stoppedEarly = c.made < c.ask;
    EXPECT_EQ(!fb.errors.empty(), c.warns || stoppedEarly) << fb.AllErrors();
    // Every new page is both files at their sizes, with the space reserved.
    for (int k : c.after) {
      // Skips pages that were already there, except a listed page whose lost file was made again.
      if (std::find(c.existing.begin(), c.existing.end(), k) != c.existing.end() || k == c.strayData) {
        if (k != c.lostData && k != c.lostIndex) continue;
      }
      struct stat idx {}, vd {};
      ASSERT_EQ(stat(data.IndexFile('d', k).c_str(), &idx), 0) << k;
      ASSERT_EQ(stat(data.DataFile('d', k).c_str(), &vd), 0) << k;
      EXPECT_EQ(static_cast<uint64_t>(idx.st_size), kSmall.indexBytes) << k;
      // The surviving data file was made by MakePage at the real data size, so only the index file
      // was made again, at the small size.
      if (k == c.lostIndex) {
        EXPECT_EQ(static_cast<uint64_t>(vd.st_size), kPageDataFileSize) << "the data file stays";
        continue;
      }
      EXPECT_EQ(static_cast<uint64_t>(vd.st_size), kSmall.dataBytes) << k;
      // Allocated blocks must cover the size, so the file is reserved and not a sparse hole.
      EXPECT_GE(static_cast<uint64_t>(vd.st_blocks) * 512, kSmall.dataBytes) << k;
    }
    // Each case that remakes a file reports it in exactly one message.
    if (c.lostData >= 0 || c.lostIndex >= 0) {
      EXPECT_EQ(fb.messages.size(), 1u);
      EXPECT_NE(fb.messages.empty() ? std::string::npos : fb.messages[0].find("was made again"), std::string::npos);
    }
  }
}

// A drive listed with 10 pages whose page 5 lost its data file: a reservation makes page 5 again
// and the pages after it stay in the ring with their recordings.
TEST(DpDriveTable, ReservingNeverDropsListedPagesOrTheirFrames) {
  DataDir data;
  data.AddRecorderFolder();
  data.AddDrive('d');
  for (int k = 0; k < 10; ++k) data.MakePage('d', k);
  // Pages 5 to 9 get 100 + k one-byte frames: 105 to 109.
  std::vector<uint32_t> counters(10, 0);
  for (int k = 5; k < 10; ++k) {
    data.WriteFrames('d', k, 100 + k);
    counters[k] = 100 + k;
  }
  WriteCounters(data.Drive('d') + "/capture/master.hcp", counters);
  // The write position is on page 9, after its frames.
  std::string idx(16, '\0');
  // Bytes 2 and 4 get page 9, and bytes 6 and 12 get 109. Bytes 8 to 11 hold end little-endian.
  // end = 109 * 5 = 545 is the data offset just past page 9's last frame, because WriteFrames
  // gives each frame 5 bytes at offset k * 5.
  idx[2] = idx[4] = 9;
  idx[6] = idx[12] = 109;
  const uint32_t end = 109 * 5;
  for (int b = 0; b < 4; ++b) idx[8 + b] = static_cast<char>(end >> (8 * b));
  dvrtest::WriteFile(data.Path("drives/c/vantor/vantor.idx"), idx);
  data.WriteDriveList("D\n10\n###\n");
  // The data file goes after the frames and counters were written. The scan at 316 still counts
  // page 5's 105 frames.
  std::filesystem::remove(data.DataFile('d', 5));
  // Snapshot of page 6's index, to show that remaking page 5 leaves its neighbour's records alone.
  const std::string page6 = dvrtest::ReadFile(data.IndexFile('d', 6));
  RecordingFeedback fb;
  dpDriveTable table(&fb, kSmall);
  int d = IndexOf(table, 'd');
  EXPECT_EQ(table.GetDrive(d).storedImages, 105 + 106 + 107 + 108 + 109);
  EXPECT_EQ(table.Reserve(d, 1), 1);
  // The one page asked for went to the gap at 5, so the listed count stays 10.
  EXPECT_EQ(data.ReadDriveList(), "D\n10\n###\n");
  EXPECT_TRUE(DataDir::Exists(data.DataFile('d', 5)));
  EXPECT_EQ(dvrtest::ReadFile(data.IndexFile('d', 6)), page6);
  EXPECT_EQ(table.GetDrive(d).pages, 10);
  // Page 5's frames went with its data file; those of pages 6 to 9 are still counted.
  EXPECT_EQ(table.GetDrive(d).storedImages, 106 + 107 + 108 + 109);
  EXPECT_TRUE(fb.errors.empty()) << fb.AllErrors();
}

// Reserve with 0 or a negative count returns 0 and touches nothing. The table keeps its 2 pages
// although the list on disk now says 7, the list is not rewritten, and no capture folder is made.
TEST(DpDriveTable, ReservingNothingTouchesNothing) {
  DataDir data;
  data.AddRecorderFolder();
  data.AddDrive('d');
  data.WriteDriveList("D\n2\n###\n");
  RecordingFeedback fb;
  dpDriveTable table(&fb, kSmall);
  int d = IndexOf(table, 'd');
  ASSERT_GE(d, 0);
  // Changed behind the table's back: a rescan or a rewrite would show.
  data.WriteDriveList("D\n7\n###\n");
  for (int n : {0, -1}) {
    EXPECT_EQ(table.Reserve(d, n), 0);
    EXPECT_EQ(table.GetDrive(d).pages, 2);
    EXPECT_EQ(data.ReadDriveList(), "D\n7\n###\n");
    EXPECT_FALSE(DataDir::Exists(data.Drive('d') + "/capture"));
  }
  EXPECT_TRUE(fb.messages.empty());
  EXPECT_TRUE(fb.errors.empty());
}

// A size of 1 << 62 is one the file system refuses. Page 2 is the first one tried, and neither of
// its files may remain. The return value differs by which file was refused, as the table gives.
// The error must name that file.
TEST(DpDriveTable, AFailedPageLeavesNoHalfPage) {
  struct Case {
    const char* name;
    dpPageFileSizes sizes;
    int result;
    const char* namedFile;
  } cases[] = {
      {"index file refused", {1ull << 62, 65536}, 2, "vtd0002.idx"},
      {"data file refused", {8192, 1ull << 62}, 3, "vtd0002.vd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    data.AddRecorderFolder();
    data.AddDrive('d');
    data.MakePage('d', 0);
    data.MakePage('d', 1);
    data.WriteDriveList("D\n2\n###\n");
    RecordingFeedback fb;
    dpDriveTable table(&fb, c.sizes);
    int d = IndexOf(table, 'd');
    int made = -1;
    // made is set to the count of pages that were completed: 0 here.
    EXPECT_EQ(table.AllocatePages(d, 2, &made), c.result);
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(fb.inProgress);
    EXPECT_EQ(data.PageNumbers('d'), (std::vector<int>{0, 1}));
    ASSERT_FALSE(fb.errors.empty());
    EXPECT_NE(fb.errors[0].find(c.namedFile), std::string::npos) << fb.errors[0];
    // Nothing made: the drive list keeps its count.
    EXPECT_EQ(table.Reserve(d, 2), 0);
    EXPECT_EQ(data.ReadDriveList(), "D\n2\n###\n");
  }
}

// DataDir changed into its temp folder, so "current directory" is data.Path(""). With no
// drives/c/vantor folder, the list is written there and a message says so.
TEST(DpDriveTable, DriveListFallsBackToTheCurrentDirectory) {
  DataDir data;  // no c:/vantor
  data.AddDrive('d');
  RecordingFeedback fb;
  dpDriveTable table(&fb, kSmall);
  EXPECT_EQ(table.Reserve(IndexOf(table, 'd'), 1), 1);
  EXPECT_EQ(dvrtest::ReadFile(data.Path("vantor.drv")), "D\n1\n###\n");
  EXPECT_EQ(fb.messages, (std::vector<std::string>{"Wrote vantor.drv to current directory."}));
  EXPECT_FALSE(DataDir::Exists(data.DriveListPath()));
}

TEST(DpDriveTable, UnwritableDriveListIsReported) {
  DataDir data;
  data.AddDrive('d');
  // A folder named vantor.drv keeps the list file from being written. WriteDriveFile returns 0 and
  // reports one error, with no success message.
  std::filesystem::create_directories(data.Path("vantor.drv"));  // a folder where the file would go
  RecordingFeedback fb;
  dpDriveTable table(&fb, kSmall);
  EXPECT_EQ(table.WriteDriveFile(), 0);
  EXPECT_TRUE(fb.messages.empty());
  ASSERT_EQ(fb.errors.size(), 1u);
  EXPECT_NE(fb.errors[0].find("drive list"), std::string::npos) << fb.errors[0];
}

// One page at its real size: 514 MiB reserved on disk.
TEST(DpDriveTable, RealPageFilesAreReservedAtTheirSizes) {
  DataDir data;
  data.AddRecorderFolder();
  data.AddDrive('d');
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(data.Drive('d').c_str(), &vfs), 0);
  // One real page takes 514 MiB, so the test skips below 2 GiB free.
  if (static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < (2ull << 30)) GTEST_SKIP() << "less than 2 GiB free";
  RecordingFeedback fb;
  dpDriveTable table(&fb);
  ASSERT_EQ(table.Reserve(IndexOf(table, 'd'), 1), 1) << fb.AllErrors();
  struct stat idx {}, vd {};
  ASSERT_EQ(stat(data.IndexFile('d', 0).c_str(), &idx), 0);
  ASSERT_EQ(stat(data.DataFile('d', 0).c_str(), &vd), 0);
  // 0x300000 is 3 MiB and 0x1FF00000 is 511 MiB, the real index and data sizes.
  EXPECT_EQ(idx.st_size, 0x300000);
  EXPECT_EQ(vd.st_size, 0x1FF00000);
  EXPECT_GE(static_cast<int64_t>(vd.st_blocks) * 512, 0x1FF00000);
  EXPECT_EQ(data.ReadDriveList(), "D\n1\n###\n");
}

// Sizes in these tests are in KiB: kMiB is 1024 KiB and kTiB is 1024^3 KiB.
constexpr int64_t kMiB = 1024;  // in KiB
constexpr int64_t kTiB = 1024LL * 1024 * 1024;

// The expected values follow whole 514 MiB pages in the free space, less 4. 2048 / 514 gives 3, so
// 3 - 4 = -1. 10280 / 514 = 20, so 16. 3 TiB is 3145728 MiB, and / 514 gives 6120, so 6116; 3 TiB
// in KiB needs more than 32 bits.
TEST(DpOffer, LargestOfferLeavesFourPagesFree) {
  struct Case {
    int64_t freeKiB;
    int64_t max;
  } cases[] = {
      {2048 * kMiB, -1},            // three whole pages, less four
      {10280 * kMiB, 16},           // twenty pages
      {10280 * kMiB - 1, 15},       // a KiB short of twenty
      {0, -4},
      {3 * kTiB, 6116},             // beyond what 32 bits of KiB hold
  };
  for (const auto& c : cases) EXPECT_EQ(dpMaxOffer(c.freeKiB), c.max) << c.freeKiB;
}

// Each case fits a last number of min(dpMaxOffer - 1, 512 - pages), with no list at all when that
// is negative. For 10280 MiB that is min(15, 512) = 15. For 1 TiB with 510 pages it is min(2035,
// 2) = 2.
TEST(DpOffer, ChoicesStartEmptyAndStayWithinTheStoresPages) {
  auto numbers = [](int last) {
    std::vector<std::string> v{""};
    for (int k = 1; k <= last; ++k) v.push_back(std::to_string(k));
    return v;
  };
  struct Case {
    const char* name;
    int64_t freeKiB;
    int pages;
    std::vector<std::string> choices;
  } cases[] = {
      {"2 GiB offers nothing", 2048 * kMiB, 0, {}},
      {"10,280 MiB offers 1 to 15", 10280 * kMiB, 0, numbers(15)},
      {"room for one offer only the empty entry", 5 * 514 * kMiB, 0, {""}},
      {"a drive near the store's page limit", 1 * kTiB, 510, numbers(2)},
      {"a full drive in the store's terms", 1 * kTiB, 512, {""}},
      {"a 3 TiB drive", 3 * kTiB, 0, numbers(512)},
  };
  for (const auto& c : cases) EXPECT_EQ(dpPageChoices(c.freeKiB, c.pages), c.choices) << c.name;
}

// A drive that offers no page says why, with the room a page needs; one that offers one says nothing.
TEST(DpOffer, ADriveWithoutRoomSaysHowMuchAPageNeeds) {
  // 3084 MB is 6 * 514: just enough free space for dpMaxOffer to give 2, which offers the number
  // 1. One MiB less shows 3083 MB free and gives the message.
  struct Case {
    const char* name;
    int64_t freeKiB;
    int pages;
    const char* said;  // empty: a page is offered
  } cases[] = {
      {"2 GiB", 2048 * kMiB, 0,
       "Drive D: has no room for a page: it has 2048 MB free, and reserving a page needs 3084 MB (a page takes 514 "
       "MB, and the room of 4 pages is always left free)."},
      {"room for the empty entry only", 5 * 514 * kMiB, 0, "it has 2570 MB free, and reserving a page needs 3084 MB"},
      {"a MiB short", 6 * 514 * kMiB - kMiB, 0, "it has 3083 MB free"},
      {"just enough", 6 * 514 * kMiB, 0, ""},
      {"the store's page limit", 1 * kTiB, 512, "Drive D: already holds 512 pages, the most a drive can hold."},
      {"one page below it", 1 * kTiB, 511, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dpDriveInfo d;
    std::snprintf(d.name, sizeof d.name, "D:");
    d.free = c.freeKiB;
    d.pages = c.pages;
    const std::string said = dpNoRoomText(d);
    if (*c.said) EXPECT_NE(said.find(c.said), std::string::npos) << said;
    else EXPECT_EQ(said, "");
  }
}

// "page" is singular only for exactly 1.
TEST(DpOffer, TheCountOfPagesMadeIsSaidInItsNumber) {
  EXPECT_EQ(dpCreatedText(0), "Created 0 pages.");
  EXPECT_EQ(dpCreatedText(1), "Created 1 page.");
  EXPECT_EQ(dpCreatedText(2), "Created 2 pages.");
}

// The README's word on page sizes follows the store's own figures: the index file grows once a
// page holds more frames than its reserved size has records for.
TEST(DpPages, TheReadmeSaysWhenTheIndexFileGrows) {
  // Newlines and runs of spaces collapse to one space, so phrases wrapped across README lines
  // still match. For example, "a\n  b" becomes "a b".
  const std::string readme = dvrtest::ReadFile(DVR_SOURCE_DIR "/README.md");
  std::string text;  // line breaks and indents as single spaces
  for (size_t i = 0; i < readme.size(); ++i) {
    if (readme[i] == '\n' || (readme[i] == ' ' && !text.empty() && text.back() == ' ')) {
      if (text.empty() || text.back() != ' ') text.push_back(' ');
      continue;
    }
    text.push_back(readme[i]);
  }
  // Puts commas every three digits from the right. For 1234567, i = 4 gives "1234,567", then i = 1
  // gives "1,234,567".
  auto thousands = [](uint64_t n) {
    std::string d = std::to_string(n);
    for (int i = static_cast<int>(d.size()) - 3; i > 0; i -= 3) d.insert(static_cast<size_t>(i), ",");
    return d;
  };
  // 3u << 20 is 3 MiB and 511u << 20 is 511 MiB, the figures the README must state.
  EXPECT_EQ(kPageIndexFileSize, 3u << 20);
  EXPECT_EQ(kPageDataFileSize, 511u << 20);
  for (const std::string& said :
       std::vector<std::string>{"index file `vtdNNNN.idx` (3 MiB)", "data file `vtdNNNN.vd` (511 MiB)",
        "the index file holds " + std::to_string(kIndexRecordSize) + " bytes a frame",
        "its 3 MiB hold " + thousands(kIndexRecordsPerCreatedFile) + " frames", "writes its index file on past 3 MiB"})
    EXPECT_NE(text.find(said), std::string::npos) << said;
  // This phrase must not appear in the README.
  EXPECT_EQ(text.find("neither `ls -l` nor `du`"), std::string::npos);
}

// KiB figures show as MB divided by 1024: 3 TiB gives 3145728 MB. 123456 stored images show as
// "123 K".
TEST(DpOffer, RowTextsOfLargeDrives) {
  dpDriveInfo d;
  std::snprintf(d.label, sizeof d.label, "[D:] big");
  d.size = 3 * kTiB;
  d.free = 1 * kTiB;
  d.used = 2 * kTiB;
  d.pages = 13;
  d.storedImages = 123456;
  EXPECT_EQ(dpRowTexts(d), (std::vector<std::string>{"[D:] big", "3145728 MB", "1048576 MB", "2097152 MB", "13",
                                                     "123 K"}));
}

}  // namespace
