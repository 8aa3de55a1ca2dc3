// The drive tool's model: the machine's drives with their space and the pages the store already
// has on them, the reservation of new pages and the drive list the recorder reads at start-up.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/records.h"

class dvrFileSystem;

// One scanned drive. Sizes are 64-bit KiB so drives of 2 TiB and more give true figures.
struct dpDriveInfo {
  char name[32] = {};    // "C:"
  char label[512] = {};  // "[C:] <volume label>"
  int64_t free = 0;      // KiB available
  int64_t size = 0;      // KiB in all
  int64_t used = 0;      // size - free
  int32_t pages = 0;     // page count in the drive list, 0 when the drive is not in it
  int64_t storedImages = 0;  // sum of the drive's page counters, 0 when not in the list
  char letter = 0;       // 'a'..'z', the drive's folder under the drive root
};

// What the table shows the user while it works; the window puts it on screen, tests record it.
class dpFeedback {
 public:
  virtual ~dpFeedback() = default;
  virtual void BeginProgress(const std::string& title, const std::string& message) {}
  // percent 0..100
  virtual void SetProgress(int percent) {}
  virtual void EndProgress() {}
  virtual void ShowMessage(const std::string& text);
  virtual void ShowError(const std::string& text);
};

// Sizes of the two files of one page. The recorder's pages always use the defaults; a test may
// make small ones so that it does not reserve half a gigabyte per page.
struct dpPageFileSizes {
  uint64_t indexBytes = kPageIndexFileSize;
  uint64_t dataBytes = kPageDataFileSize;
};

// MiB of one page (index and data file together), and the pages always left free on a drive.
inline constexpr int64_t kPageMiB = 514;
inline constexpr int64_t kPagesKeptFree = 4;
inline constexpr int kMaxTableDrives = 64;

class dpDriveTable {
 public:
  // Scans at once. feedback may be null (messages then go to the toolkit's log).
  explicit dpDriveTable(dpFeedback* feedback = nullptr, dpPageFileSizes sizes = {});
  // Destroys the store object, which saves the store's state files.
  ~dpDriveTable();
  dpDriveTable(const dpDriveTable&) = delete;
  dpDriveTable& operator=(const dpDriveTable&) = delete;

  void Rescan();
  int GetCount() const { return count_; }
  const dpDriveInfo& GetDrive(int i) const;

  // Creates up to n page file pairs on drive i, each under the lowest page number that is free;
  // below the drive's listed count a page that lost one of its files takes the number and is made
  // again. 1 done, 2 an index file could not be made, 3 a data file could not be made (the index
  // file of a new page is removed again). made receives the pages actually created.
  int AllocatePages(int i, int n, int* made = nullptr);
  // 1 written to the recorder's drive list, 1 as well when written to "vantor.drv" in the
  // current directory instead (with a message), 0 when neither could be written.
  int WriteDriveFile();
  // n >= 1: allocates, lists the drive with the pages it had and the complete ones numbered on
  // from them (never fewer than before; pages still missing are reported), writes the drive list
  // and rescans. The result is the number of pages made. n <= 0: nothing, 0.
  int Reserve(int i, int n);

  // The number of complete pages (both files present) numbered 0, 1, 2, ... on a drive.
  int CountContiguousPages(char letter) const;

 private:
  dpFeedback& Feedback() const;
  // Makes a page that lost one of its files whole again; the result as AllocatePages gives it.
  int RemakePage(char letter, const std::string& name, int k, bool hadData);

  dpFeedback* feedback_;
  dpPageFileSizes sizes_;
  std::unique_ptr<dvrFileSystem> store_;
  std::vector<dpDriveInfo> drives_;  // kMaxTableDrives entries
  std::vector<int> created_;  // page numbers made by the last allocation
  int count_ = 0;
};

// The largest offer for a drive with freeKiB available: whole MiB / 514 - 4 (may be below 1).
int64_t dpMaxOffer(int64_t freeKiB);
// The choices of the reservation dialog: an empty entry (0 pages) then "1" .. max - 1, and never
// more pages than the store can address on a drive that has currentPages. Empty: nothing to offer.
std::vector<std::string> dpPageChoices(int64_t freeKiB, int currentPages);
// Why the drive offers no page to reserve (its choices hold no page count); empty when it offers one.
std::string dpNoRoomText(const dpDriveInfo& d);
// What a reservation made: "Created %d pages.", one page in the singular.
std::string dpCreatedText(int pages);


// The texts of a drive's row: label, "%lld MB" size, free and used (KiB / 1024), the page count,
// and "%lld K" stored images / 1000.
std::vector<std::string> dpRowTexts(const dpDriveInfo& d);
