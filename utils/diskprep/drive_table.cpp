/*
 * Builds a table of drives from the platform's drive listing and the store's drive list, reserves
 * page files on a chosen drive (each page is an index file plus a data file under one number) and
 * rewrites the drive list. The constructor calls Rescan, and Reserve drives the rest:
 * AllocatePages makes the pages, calling RemakePage for a number that has only one of its two
 * files, then Reserve works out the count to list, warns about gaps, calls WriteDriveFile and
 * scans again. AllocatePages fills created_ and Reserve reads it, so the two must run in that
 * order. The free functions turn a drive's figures into the choices and texts the window shows.
 */
#include "utils/diskprep/drive_table.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <wx/log.h>

#include "platform/atomic_file.h"
#include "platform/drive_path.h"
#include "platform/drives.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "store/file_system.h"

namespace {

// Builds a path under the drive's root before mapping it, so letter 'c' with "capture" becomes
// "c:/capture".
std::string DrivePath(char letter, const std::string& rest) {
  return dvr::MapDrivePath(std::string(1, letter) + ":/" + rest);
}
std::string IndexPath(char letter, int page) { return dvr::MapDrivePath(PageIndexFileName(letter, page)); }
std::string DataPath(char letter, int page) { return dvr::MapDrivePath(PageDataFileName(letter, page)); }

// Ends the progress display on every way out.
class ProgressScope {
 public:
  // The progress display begins here and the destructor ends it, so each early return in
  // AllocatePages still ends it.
  ProgressScope(dpFeedback& f) : f_(f) { f_.BeginProgress("Vantor Disk Prep", "Allocating space..."); }
  ~ProgressScope() { f_.EndProgress(); }

 private:
  dpFeedback& f_;
};

}  // namespace

void dpFeedback::ShowMessage(const std::string& text) { wxLogMessage("%s", wxString::FromUTF8(text)); }
void dpFeedback::ShowError(const std::string& text) { wxLogError("%s", wxString::FromUTF8(text)); }

dpDriveTable::dpDriveTable(dpFeedback* feedback, dpPageFileSizes sizes)
    : feedback_(feedback), sizes_(sizes), drives_(kMaxTableDrives) {
  Rescan();
}

// Drops the store before the other members go, the same step Rescan takes before it replaces the
// store.
dpDriveTable::~dpDriveTable() { store_.reset(); }

// With no feedback given, a function-local dpFeedback is used, whose messages go to the toolkit's
// log.
dpFeedback& dpDriveTable::Feedback() const {
  static dpFeedback toolkitLog;
  return feedback_ ? *feedback_ : toolkitLog;
}

// An index outside 0..count_-1 gives a shared empty entry instead of failing.
const dpDriveInfo& dpDriveTable::GetDrive(int i) const {
  static const dpDriveInfo none{};
  return i >= 0 && i < count_ ? drives_[i] : none;
}

void dpDriveTable::Rescan() {
  // The old store saves its state files as it goes; the new one reads the current drive list.
  store_.reset();
  store_ = std::make_unique<dvrFileSystem>(dvr::MapDrivePath(kDriveListPath), false);
  // Clears every slot, so entries from an earlier scan cannot linger past the new count_.
  std::fill(drives_.begin(), drives_.end(), dpDriveInfo{});
  count_ = 0;
  for (const dvr::DriveListing& d : dvr::ListDrives()) {
    if (count_ >= kMaxTableDrives) break;
    dpDriveInfo& e = drives_[count_];
    e.letter = d.letter;
    char name[8];
    // The letter 'c' gives the name "C:".
    std::snprintf(name, sizeof name, "%c:", std::toupper(static_cast<unsigned char>(d.letter)));
    dvr::CopyField(e.name, name);
    dvr::CopyField(e.label, std::string("[") + name + "] " + d.label);
    // Sizes are kept in KiB. used is held at 0 when the listing reports more free space than total
    // space.
    e.free = static_cast<int64_t>(d.freeBytes / 1024);
    e.size = static_cast<int64_t>(d.totalBytes / 1024);
    e.used = std::max<int64_t>(0, e.size - e.free);
    // The store's letter is lowercased before it is compared. A drive the store does not list
    // keeps 0 pages and 0 images.
    for (int s = 0; s < store_->GetDriveCount(); ++s) {
      if (std::tolower(static_cast<unsigned char>(store_->GetDriveLetter(s))) != d.letter) continue;
      e.pages = store_->GetPageCount(s);
      // Sums the images of every page number, not only those below the drive's page count.
      for (int p = 0; p < kMaxPagesPerDrive; ++p) e.storedImages += store_->GetPageImages(s, p);
      break;
    }
    ++count_;
  }
}

// Counts from page 0 up to the first number that lacks either file; with both files present for
// pages 0, 1 and 3 the result is 2.
int dpDriveTable::CountContiguousPages(char letter) const {
  int k = 0;
  while (k < kMaxPagesPerDrive && dvr::PathExists(IndexPath(letter, k)) && dvr::PathExists(DataPath(letter, k))) ++k;
  return k;
}

// Returns 1 when all n pages are made, and 2 or 3 on a failure (3 when a data file could not be
// made). made gets the number of pages made even after a break, and created_ holds only the
// numbers made in this call.
int dpDriveTable::AllocatePages(int i, int n, int* made) {
  if (made) *made = 0;
  created_.clear();
  if (i < 0 || i >= count_) return 2;
  const char letter = drives_[i].letter;
  const std::string name = drives_[i].name;
  ProgressScope progress(Feedback());
  const std::string folder = DrivePath(letter, "capture");
  std::string why;
  bool folderMade = dvr::MakeDirectory(folder, &why);
  // The folder is attempted before n is checked, so n <= 0 still tries to create it and then
  // returns 1 with no pages.
  if (n <= 0) return 1;
  if (!folderMade) {
    Feedback().ShowError("The folder " + folder + " cannot be created: " + why + ".");
    return 2;
  }
  int result = 1;
  int k = 0;
  int count = 0;
  // The drive's page count from the last Rescan.
  const int listed = std::min(drives_[i].pages, kMaxPagesPerDrive);
  for (int p = 0; p < n; ++p) {
    // For n = 4 the progress goes 0, 25, 50, 75; it reaches 100 only when every page was made.
    Feedback().SetProgress(static_cast<int>(100LL * p / n));
    // The lowest free number: gaps are filled first, and k carries over from page to page. Below
    // the drive's listed count a number whose page lacks a file is the store's own and is made
    // again; above it a number is taken when either file exists, readable or not.
    while (k < kMaxPagesPerDrive) {
      const bool idx = dvr::PathExists(IndexPath(letter, k)), vd = dvr::PathExists(DataPath(letter, k));
      if (!idx && !vd) break;
      // With listed = 3, page 1 holding an index but no data stops the search at k = 1, and the
      // page is made again. Page 5 holding only an index is passed over.
      if (k < listed && idx != vd) break;
      ++k;
    }
    if (k >= kMaxPagesPerDrive) {
      Feedback().ShowError("Drive " + name + " has page files under every number the recorder uses (0 to " +
                           std::to_string(kMaxPagesPerDrive - 1) + ").");
      result = 2;
      break;
    }
    const std::string idx = IndexPath(letter, k);
    const std::string vd = DataPath(letter, k);
    const bool hadIndex = dvr::PathExists(idx), hadData = dvr::PathExists(vd);
    // Reached only for a number below listed that has exactly one of its two files.
    if (hadIndex || hadData) {
      int r = RemakePage(letter, name, k, hadData);
      if (r != 1) {
        result = r;
        break;
      }
    } else {
      if (!dvr::CreateReservedFile(idx, sizes_.indexBytes, &why)) {
        Feedback().ShowError("The page file " + idx + " cannot be created: " + why + ".");
        result = 2;
        break;
      }
      if (!dvr::CreateReservedFile(vd, sizes_.dataBytes, &why)) {
        // A page is both files or neither.
        std::string left;
        // If the index file cannot be removed again, the error says so.
        if (::unlink(idx.c_str()) != 0) left = " " + idx + " could not be removed again.";
        Feedback().ShowError("The page file " + vd + " cannot be created: " + why + "." + left);
        result = 3;
        break;
      }
    }
    ++count;
    created_.push_back(k);
    ++k;
  }
  // The folder is flushed once when any page was made, even if a later page failed.
  if (count > 0 && !dvr::SyncDirectory(folder, &why))
    Feedback().ShowError("The folder " + folder + " cannot be flushed: " + why + ".");
  if (result == 1) Feedback().SetProgress(100);
  if (made) *made = count;
  return result;
}

// Returns 1 once both files are back, 3 when the data file fails and 2 when the index fails.
int dpDriveTable::RemakePage(char letter, const std::string& name, int k, bool hadData) {
  const std::string idx = IndexPath(letter, k), vd = DataPath(letter, k);
  std::string why;
  if (hadData) {
    // The data file stays (without an index it holds nothing the store reads) at its full size.
    dvr::File f;
    // OpenExisting can fail without setting why, so the text then comes from errno.
    if (!f.OpenExisting(vd, true) || !f.Reserve(sizes_.dataBytes, &why)) {
      if (why.empty()) why = dvr::ErrnoText(errno);
      Feedback().ShowError("The page file " + vd + " cannot be made whole: " + why + ".");
      return 3;
    }
    if (!dvr::CreateReservedFile(idx, sizes_.indexBytes, &why)) {
      Feedback().ShowError("The page file " + idx + " cannot be created: " + why + ".");
      return 2;
    }
    Feedback().ShowMessage("Page " + std::to_string(k) + " of drive " + name +
                           " had lost its index file; the page was made again.");
    return 1;
  }
  // The recordings went with the data file: a fresh index replaces the one that describes them.
  if (!dvr::CreateReservedFile(vd, sizes_.dataBytes, &why)) {
    Feedback().ShowError("The page file " + vd + " cannot be created: " + why + ".");
    return 3;
  }
  // The new index is written beside the old one and renamed over it. On failure the temporary file
  // and the new data file are both removed.
  const std::string fresh = idx + ".new";
  ::unlink(fresh.c_str());
  if (!dvr::CreateReservedFile(fresh, sizes_.indexBytes, &why) || ::rename(fresh.c_str(), idx.c_str()) != 0) {
    if (why.empty()) why = dvr::ErrnoText(errno);
    ::unlink(fresh.c_str());
    ::unlink(vd.c_str());
    Feedback().ShowError("The page file " + idx + " cannot be made again: " + why + ".");
    return 2;
  }
  Feedback().ShowMessage("Page " + std::to_string(k) + " of drive " + name +
                         " had lost its data file and its recordings; the page was made again.");
  return 1;
}

// Lists only drives that have pages, with letters uppercased and counts capped at
// kMaxPagesPerDrive. If the usual path cannot be written, it tries vantor.drv in the current
// directory. Returns 1 on a write and 0 when both fail.
int dpDriveTable::WriteDriveFile() {
  std::vector<dvrDriveListEntry> list;
  for (int i = 0; i < count_; ++i) {
    if (drives_[i].pages <= 0) continue;
    list.push_back({static_cast<char>(std::toupper(static_cast<unsigned char>(drives_[i].letter))),
                    static_cast<uint16_t>(std::min(drives_[i].pages, kMaxPagesPerDrive))});
  }
  const std::string text = FormatDriveList(list);
  std::string why;
  if (dvr::ReplaceFileAtomically(dvr::MapDrivePath(kDriveListPath), text, 0644, &why)) return 1;
  std::string whyHere;
  if (dvr::ReplaceFileAtomically("vantor.drv", text, 0644, &whyHere)) {
    Feedback().ShowMessage("Wrote vantor.drv to current directory.");
    return 1;
  }
  Feedback().ShowError("The drive list cannot be written: " + why + "; vantor.drv in the current directory: " +
                       whyHere + ".");
  return 0;
}

// Returns the number of pages made. Rescan runs even when none were made, so the table matches the
// disk.
int dpDriveTable::Reserve(int i, int n) {
  if (n <= 0 || i < 0 || i >= count_) return 0;
  int made = 0;
  AllocatePages(i, n, &made);
  if (made > 0) {
    dpDriveInfo& d = drives_[i];
    const int before = d.pages;
    // The store addresses pages 0..count-1: a drive keeps every page it was listed with (the
    // store passes over one it cannot open) and takes the complete pages numbered on from there.
    const int listed = std::min(kMaxPagesPerDrive, std::max(before, CountContiguousPages(d.letter)));
    const int highest = *std::max_element(created_.begin(), created_.end());
    std::vector<int> missing;
    for (int k = 0; k < listed; ++k)
      if (!dvr::PathExists(IndexPath(d.letter, k)) || !dvr::PathExists(DataPath(d.letter, k))) missing.push_back(k);
    if (!missing.empty()) {
      std::string pages;
      for (size_t m = 0; m < missing.size(); ++m) pages += (m ? ", " : "") + std::to_string(missing[m]);
      Feedback().ShowError("Drive " + std::string(d.name) + " is listed with " + std::to_string(listed) +
                           " pages but page" + (missing.size() > 1 ? "s " : " ") + pages +
                           (missing.size() > 1 ? " are" : " is") +
                           " missing; the recorder passes over them until they are reserved again.");
    }
    // A page made at or past the listed count lies beyond a gap, so the store will not address it.
    if (highest >= listed)
      Feedback().ShowError("Page " + std::to_string(listed) + " of drive " + d.name +
                           " is missing or incomplete, so the pages after it cannot be used; the drive is listed with " +
                           std::to_string(listed) + " pages.");
    d.pages = listed;
    WriteDriveFile();
  }
  Rescan();
  return made;
}

// Turns free KiB into MiB, then into whole pages, less the pages kept free. The result can be
// negative.
int64_t dpMaxOffer(int64_t freeKiB) {
  if (freeKiB < 0) freeKiB = 0;
  return (freeKiB / 1024) / kPageMiB - kPagesKeptFree;
}

// The first choice is an empty string, followed by "1" up to entries-1. With max 5 and plenty of
// room the choices are "", "1", "2", "3" and "4", so at most max-1 pages are offered.
std::vector<std::string> dpPageChoices(int64_t freeKiB, int currentPages) {
  std::vector<std::string> choices;
  int64_t max = dpMaxOffer(freeKiB);
  if (max < 1) return choices;
  const int64_t room = std::max<int64_t>(0, kMaxPagesPerDrive - currentPages);
  const int64_t entries = std::min<int64_t>(max, room + 1);
  choices.reserve(static_cast<size_t>(entries));
  choices.emplace_back();
  for (int64_t k = 1; k < entries; ++k) choices.push_back(std::to_string(k));
  return choices;
}

// Gives an empty text when at least one number of pages can be offered.
std::string dpNoRoomText(const dpDriveInfo& d) {
  if (dpPageChoices(d.free, d.pages).size() >= 2) return "";
  const std::string drive = d.name;
  if (d.pages >= kMaxPagesPerDrive)
    return "Drive " + drive + " already holds " + std::to_string(d.pages) + " pages, the most a drive can hold.";
  // The offer runs to one page short of the largest: two pages more than those kept free.
  const int64_t neededMiB = (kPagesKeptFree + 2) * kPageMiB;
  return "Drive " + drive + " has no room for a page: it has " + std::to_string(std::max<int64_t>(d.free, 0) / 1024) +
         " MB free, and reserving a page needs " + std::to_string(neededMiB) + " MB (a page takes " +
         std::to_string(kPageMiB) + " MB, and the room of " + std::to_string(kPagesKeptFree) +
         " pages is always left free).";
}

std::string dpCreatedText(int pages) {
  return pages == 1 ? std::string("Created 1 page.") : "Created " + std::to_string(pages) + " pages.";
}

// Sizes are shown in whole MB, rounded down, and images in thousands.
std::vector<std::string> dpRowTexts(const dpDriveInfo& d) {
  auto mb = [](int64_t kib) { return std::to_string(kib / 1024) + " MB"; };
  return {d.label, mb(d.size), mb(d.free), mb(d.used), std::to_string(d.pages),
          std::to_string(d.storedImages / 1000) + " K"};
}
