// Start-up recovery of the recording store. When the save marker names every state file as it is,
// the state is all of one save, and that save named the write page before the page was written:
// the state is taken as it is, and only the frames written on the write page since the save are
// counted. Record times never decide where recording resumes on that path.
//
// Otherwise (a store of an older build, state files damaged or lost) the page files are the
// truth: the page counters, the write position and the date table are checked against the index
// records and the blocks they describe, whatever does not hold is rebuilt from the page files,
// and recording never resumes before a frame that chains and is newer.
//
// A frame chains when its record names the offset where the block before it ends and carries a
// possible time that follows the frame before it. Time may step back by up to a day (the local
// clock in autumn, a manual correction) when the monotonic tick in the records says the two frames
// were captured moments apart, or, whatever the pause between them, when the frame is newer than
// every frame the other pages of the ring hold. No single page bounds what an earlier pass left
// behind: that pass may have stepped its clock back itself, skipped a page it could not open, or
// filled a ring of another order. The blocks on both sides of a step are read, so their own
// lengths must agree with the records' offsets. A record of an earlier pass over the page usually
// sits where the chain's expected offset does not match it, and ends the chain; where it matches
// (blocks of the same sizes, the start of a page), only its time can tell. A damaged record ends
// nothing: the blocks' own lengths lead past it to a record that chains again.
//
// When the store cannot prove which frames are newest it gives up capacity, never recordings:
// frames behind a step back that nothing proves are not counted, and recording resumes before
// them only when they are older than every other page; otherwise it resumes at the start of the
// page whose frames are the oldest.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <set>
#include <tuple>
#include <sys/stat.h>

#include <wx/translation.h>

#include "core/system.h"
#include "platform/atomic_file.h"
#include "platform/drive_path.h"
#include "platform/drives.h"
#include "platform/log.h"
#include "store/file_system.h"

namespace {

constexpr uint32_t kChunkRecords = 4096;
// Damaged records passed over in one place, following the blocks' own lengths.
constexpr uint32_t kMaxSkippedRecords = 4096;
// A step back of the clock is at most a day, between frames captured at most 10 s apart (or 2 s
// out of order, as cameras queue their frames) by the millisecond tick, or newer than every frame
// of the other pages (their frames may be as much out of order).
constexpr int64_t kMaxStepBackSeconds = 86400;
constexpr uint16_t kTickAheadMs = 10000;
constexpr uint16_t kTickBehindMs = 2000;
constexpr int64_t kOutOfOrderSeconds = 2;
// No time up to which an earlier pass can have written a page is known: the tick alone tells.
constexpr int64_t kStaleUnknown = INT64_MAX;
constexpr int64_t kNoTime = INT64_MIN;
// Pages named one by one in a log line before the rest are only counted.
constexpr int kPagesNamedInLog = 10;

const char* const kPositionMissingText = wxTRANSLATE(
    "***********************************************\n"
    "The index file was not found or it was corrupt.\n"
    "This can be due to a power failure or a system\n"
    "crash. Please consult the Vantor DVR reseller if\n"
    "you experience problems.\n"
    "***********************************************\n");

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t RecordSeconds(const dvrIndexRecord& r) {
  return DaysFromCivil(1900 + r.date.year, r.date.month + 1u, r.date.day) * 86400 + r.hour * 3600 + r.minute * 60 +
         r.second;
}

// Whether rec may follow prev in one chain by their times, on a page where an earlier pass can
// have left records up to staleUntil (seconds as RecordSeconds counts them).
bool FollowsInTime(const dvrIndexRecord& prev, const dvrIndexRecord& rec, int64_t staleUntil) {
  if (FullTimeKey(rec) >= FullTimeKey(prev)) return true;
  const int64_t seconds = RecordSeconds(rec);
  if (RecordSeconds(prev) - seconds > kMaxStepBackSeconds) return false;
  const auto ahead = static_cast<uint16_t>(rec.tick - prev.tick);
  const auto behind = static_cast<uint16_t>(prev.tick - rec.tick);
  return ahead <= kTickAheadMs || behind <= kTickBehindMs || seconds > staleUntil;
}

// Whether rec is a step back of at most a day from prev that would follow it but for a proof: it
// may be recorded after prev or be left by an earlier pass.
bool Unproven(const dvrIndexRecord& prev, const dvrIndexRecord& rec, int64_t staleUntil) {
  return IsValidRecordTime(rec) && FullTimeKey(rec) < FullTimeKey(prev) &&
         RecordSeconds(prev) - RecordSeconds(rec) <= kMaxStepBackSeconds && !FollowsInTime(prev, rec, staleUntil);
}

// The two files of one page, read for a walk: index records through a chunk buffer, block lengths
// one by one.
class PageFiles {
 public:
  bool Open(const std::string& indexPath, const std::string& dataPath) {
    if (!index_.OpenExisting(indexPath, false)) return false;
    int64_t size = index_.Size();
    records_ = size > 0 ? std::min<uint64_t>(static_cast<uint64_t>(size) / kIndexRecordSize, UINT32_MAX) : 0;
    dataOpen_ = data_.OpenExisting(dataPath, false);
    return true;
  }
  uint32_t Records() const { return static_cast<uint32_t>(records_); }

  // Record k, read with the records after it when it is not buffered.
  bool Record(uint32_t k, dvrIndexRecord& out) {
    if (k >= records_) return false;
    if (k < first_ || k >= first_ + count_) {
      chunk_.resize(kChunkRecords * kIndexRecordSize);
      size_t got = 0;
      index_.ReadAt(chunk_.data(), chunk_.size(), uint64_t{k} * kIndexRecordSize, &got);
      first_ = k;
      count_ = static_cast<uint32_t>(got / kIndexRecordSize);
      if (count_ == 0) return false;
    }
    out = DecodeIndexRecord(&chunk_[static_cast<size_t>(k - first_) * kIndexRecordSize]);
    return true;
  }
  // n records from k without the chunk buffer, for the checks that look at a few records only.
  int Peek(uint32_t k, uint32_t n, dvrIndexRecord* out) {
    uint8_t bytes[4 * kIndexRecordSize];
    n = std::min<uint32_t>(n, 4);
    if (k >= records_) return 0;
    size_t got = 0;
    index_.ReadAt(bytes, static_cast<size_t>(n) * kIndexRecordSize, uint64_t{k} * kIndexRecordSize, &got);
    int m = static_cast<int>(got / kIndexRecordSize);
    for (int i = 0; i < m; ++i) out[i] = DecodeIndexRecord(bytes + i * kIndexRecordSize);
    return m;
  }
  // The length at the head of the block at offset, when a block of that length fits there.
  bool BlockLength(uint32_t offset, uint32_t& length) {
    uint8_t b[4];
    if (!dataOpen_ || !data_.ReadAt(b, 4, offset)) return false;
    length = GetU32(b);
    return BlockFits(offset, length);
  }

 private:
  dvr::File index_, data_;
  bool dataOpen_ = false;
  uint64_t records_ = 0;
  std::vector<uint8_t> chunk_;
  uint32_t first_ = 0, count_ = 0;
};

// A walk along the chain of one page.
struct Chain {
  uint32_t next = 0;    // the record looked at next
  uint32_t offset = 0;  // where its block must begin
  bool havePrev = false;
  dvrIndexRecord prev;  // the last frame taken (perhaps of the page before)
  uint32_t count = 0;   // records up to and including the last frame taken
  uint32_t end = 0;     // where the block after the last frame taken begins
  uint32_t skipped = 0;              // damaged records passed over
  uint32_t firstSkipped = 0, lastSkipped = 0;
  int64_t staleUntil = kStaleUnknown;  // an earlier pass left nothing newer on the page
};

// Whether record k (r) continues the chain; length receives its block's length.
bool Continues(PageFiles& f, const Chain& c, uint32_t k, const dvrIndexRecord& r, bool everyBlock,
               uint32_t& length) {
  if (r.dataOffset != c.offset || !IsValidRecordTime(r)) return false;
  if (c.havePrev && !FollowsInTime(c.prev, r, c.staleUntil)) return false;
  const bool stepBack = c.havePrev && FullTimeKey(r) < FullTimeKey(c.prev);
  // The length can be taken from the record behind when that one follows on in time; otherwise,
  // and on both sides of a step back, the block's own length decides.
  dvrIndexRecord n;
  if (!everyBlock && !stepBack && f.Record(k + 1, n) && IsValidRecordTime(n) && FullTimeKey(n) >= FullTimeKey(r) &&
      n.dataOffset > r.dataOffset + 4 && BlockFits(r.dataOffset, n.dataOffset - r.dataOffset - 4)) {
    length = n.dataOffset - r.dataOffset - 4;
    return true;
  }
  return f.BlockLength(r.dataOffset, length);
}

void MarkSkipped(Chain& c, uint32_t k, uint32_t offset) {
  if (c.skipped == 0) c.firstSkipped = c.next;
  c.skipped += k - c.next;
  c.lastSkipped = k - 1;
  c.next = k;
  c.offset = offset;
}

// Finds the record after damaged ones where the chain goes on. First the blocks' own lengths lead
// from the chain's expected offset, block by block, to a record that names the offset reached.
// When a block is damaged too, a later record will do whose block leads exactly to the record
// after it, at an offset the frames in between can fill, and no older than the last frame taken.
bool Resync(PageFiles& f, Chain& c) {
  uint32_t at = c.offset;
  uint32_t k = c.next;
  for (uint32_t steps = 0; steps < kMaxSkippedRecords; ++steps) {
    uint32_t length = 0;
    if (!f.BlockLength(at, length)) break;
    at += 4 + length;
    dvrIndexRecord r;
    if (!f.Record(++k, r)) return false;
    if (r.dataOffset == at && IsValidRecordTime(r)) {
      // A frame where the blocks lead that does not follow in time is not damage but a step back
      // nothing proves; passing on to a later one would take the millisecond tick's word on a
      // chance match.
      if (c.havePrev && !FollowsInTime(c.prev, r, c.staleUntil)) return false;
      MarkSkipped(c, k, at);
      return true;
    }
  }
  for (uint32_t j = c.next + 1; j - c.next <= kMaxSkippedRecords; ++j) {
    dvrIndexRecord r, n;
    if (!f.Record(j, r)) return false;
    if (!IsValidRecordTime(r) || r.dataOffset <= c.offset) continue;
    const uint64_t gap = r.dataOffset - c.offset, frames = j - c.next;
    if (gap < frames * 5 || gap > frames * (uint64_t{kMaxStoredLength} + 4)) continue;
    if (c.havePrev && FullTimeKey(r) < FullTimeKey(c.prev)) continue;
    uint32_t length = 0;
    if (!f.BlockLength(r.dataOffset, length) || !f.Record(j + 1, n) || n.dataOffset != r.dataOffset + 4 + length ||
        !IsValidRecordTime(n) || FullTimeKey(n) < FullTimeKey(r))
      continue;
    MarkSkipped(c, j, r.dataOffset);
    return true;
  }
  return false;
}

// Walks on from c.next while the records chain, passing over damaged ones.
void Walk(PageFiles& f, Chain& c, bool everyBlock) {
  for (;;) {
    dvrIndexRecord r;
    uint32_t length = 0;
    if (!f.Record(c.next, r)) return;
    if (Continues(f, c, c.next, r, everyBlock, length)) {
      c.prev = r;
      c.havePrev = true;
      c.count = c.next + 1;
      c.end = r.dataOffset + 4 + length;
      c.offset = c.end;
      if (++c.next == UINT32_MAX) return;
      continue;
    }
    if (r.dataOffset == c.offset && IsValidRecordTime(r) && c.havePrev && !FollowsInTime(c.prev, r, c.staleUntil))
      return;
    if (!Resync(f, c)) return;
  }
}

std::string PageList(const std::vector<int>& pages) {
  std::string s;
  for (size_t i = 0; i < pages.size() && i < kPagesNamedInLog; ++i) s += (i ? ", " : "") + std::to_string(pages[i]);
  if (pages.size() > kPagesNamedInLog) s += " and " + std::to_string(pages.size() - kPagesNamedInLog) + " more";
  return s;
}

}  // namespace

// The recovery's steps, run once by the store's constructor before the writer starts (so nothing
// else touches the store meanwhile).
class dvrStoreRecovery {
 public:
  explicit dvrStoreRecovery(dvrFileSystem& fs)
      : fs_(fs), pages_(static_cast<size_t>(fs.driveCount_) * kMaxPagesPerDrive) {}

  void Run() {
    dvrSaveMarker marker;
    std::string why;
    if (LoadSaveMarker(marker, why) && StartFromSavedState(marker, why)) return;
    // Not all of one save that proves what follows it (a store of an older build, state files
    // damaged, lost or restored from an older copy): the page files decide, by the frames' times.
    // The next save writes every state file again.
    // A store without any state says so with the write position's own text; a new store, whose
    // pages hold no frame yet, leaves nothing for the times to decide.
    const bool hadState =
        dvr::FileSize(fs_.PathOf(kPositionPath)) >= 0 || dvr::FileSize(fs_.PathOf(kSaveMarkerPath)) >= 0;
    fs_.stateChangedAtStart_ = true;
    for (int d = 0; d < fs_.driveCount_; ++d)
      for (int p = 0; p < fs_.drives_[d].pageCount; ++p) Info(d, p) = PageInfo{};
    RecoverFromPageFiles();
    if (hadState && HoldsAnyFrame())
      dvr::Logf("The store's saved state is not taken (%s): the page files and their times decide where recording "
                "resumes.",
                why.c_str());
  }

  bool HoldsAnyFrame() {
    for (int d = 0; d < fs_.driveCount_; ++d)
      for (int p = 0; p < fs_.drives_[d].pageCount; ++p)
        if (Counter(d, p) > 0) return true;
    return false;
  }

  void RecoverFromPageFiles() {
    // Every drive's counters first: a step back on one page is judged against all the others.
    std::vector<bool> loaded(static_cast<size_t>(fs_.driveCount_));
    for (int d = 0; d < fs_.driveCount_; ++d) loaded[d] = fs_.LoadCounterFile(d);
    for (int d = 0; d < fs_.driveCount_; ++d) {
      if (loaded[d])
        CheckCounters(d);
      else
        RecountDrive(d);
    }
    LoadDateTable();
    LoadWritePosition();
    LogContinuedPages();
    RollForward();
    AvoidUnprovenFrames();
    CheckDateTable();
  }

  // Reads the save marker and finishes the renames of a save it names whose new files wait beside
  // the old ones; true when every state file it names is as that save left it, else why not.
  bool LoadSaveMarker(dvrSaveMarker& marker, std::string& why) {
    std::string bytes;
    const std::string markerPath = fs_.PathOf(kSaveMarkerPath);
    if (!dvr::ReadWholeFile(markerPath, bytes, 1u << 20))
      why = "there is no save marker " + markerPath + ": a store of an older build, or its state lost";
    else if (!DecodeSaveMarker(bytes, marker))
      why = "the save marker " + markerPath + " is damaged";
    const bool valid = why.empty();
    std::vector<std::string> names = {kPositionPath, kDateTablePath};
    for (int d = 0; d < fs_.driveCount_; ++d) names.push_back(MasterFileName(Letter(d)));
    for (const std::string& name : names) {
      const std::string path = fs_.PathOf(name), waiting = path + kSaveTemporarySuffix;
      const dvrSavedFile* entry = nullptr;
      if (valid)
        for (const dvrSavedFile& f : marker.files)
          if (f.name == name) entry = &f;
      std::string content, text;
      if (dvr::ReadWholeFile(waiting, content, 4u << 20)) {
        if (entry && Matches(*entry, content) && ::rename(waiting.c_str(), path.c_str()) == 0) {
          if (!dvr::SyncDirectory(path.substr(0, path.rfind('/')), &text) && why.empty())
            why = "the folder of " + path + " cannot be flushed (" + text + ")";
          dvr::Logf("The state file %s takes the content its last save gave it.", path.c_str());
        } else {
          ::unlink(waiting.c_str());  // a save that did not get as far as its marker
        }
      }
      if (!entry) {
        // A drive without its folder keeps its counters for when it is back; it is not asked.
        const bool waits = name != kPositionPath && name != kDateTablePath && !dvr::ReadWholeFile(path, content);
        if (!waits && why.empty()) why = "the save marker does not name the state file " + path;
        continue;
      }
      if ((!dvr::ReadWholeFile(path, content, 4u << 20) || !Matches(*entry, content)) && why.empty())
        why = "the state file " + path + " is not as the last save left it";
    }
    if (valid) {
      fs_.generation_ = marker.generation;
      fs_.savedFiles_ = marker.files;
    }
    return why.empty();
  }

  static bool Matches(const dvrSavedFile& f, const std::string& content) {
    return content.size() == f.size && Crc32(content.data(), content.size()) == f.crc;
  }

  // The state files are all of one save: they are taken as they are, and only the frames written
  // on the write page since that save are counted. False, with why, when they do not describe the
  // page files (the recovery from the page files takes over).
  bool StartFromSavedState(const dvrSaveMarker& marker, std::string& why) {
    auto refuse = [&why](const std::string& text) {
      why = text;
      return false;
    };
    for (int d = 0; d < fs_.driveCount_; ++d)
      if (!fs_.LoadCounterFile(d))
        return refuse("the page counter file of drive " + std::string(1, Letter(d)) + " is refused");
    std::string bytes;
    if (!dvr::ReadWholeFile(fs_.PathOf(kPositionPath), bytes) || bytes.size() != kPositionFileSize)
      return refuse("the write position file cannot be read");
    const dvrWritePosition w = DecodePositionFile(reinterpret_cast<const uint8_t*>(bytes.data()));
    const dvrStorePosition& p = w.position;
    uint32_t end = 0;
    PageFiles f;
    if (p.drive >= fs_.driveCount_ || p.page >= fs_.drives_[p.drive].pageCount || p.frame != Counter(p.drive, p.page) ||
        !PageEnd(p.drive, p.page, end) || end != w.dataOffset)
      return refuse("the write position does not follow the frames its page counter names");
    // Without the mark that the write page was cleared ahead of its frames, an earlier pass's
    // records past the position could pass for new ones.
    if (!marker.clean && !marker.tailVoid)
      return refuse("it was saved by a build that did not clear the write page ahead of its frames");
    if (marker.clean && marker.tailVoid && OpenPage(f, p.drive, p.page) && Follow(f, p.frame, w.dataOffset) > 0)
      return refuse("frames follow the write position of a clean stop: the state is older than the page files");
    for (int d = 0; d < fs_.driveCount_; ++d)
      for (int q = 0; q < fs_.drives_[d].pageCount; ++q)
        if ((d != p.drive || q != p.page) && !CheckSavedPage(d, q, why)) return false;
    fs_.position_ = w;
    LoadDateTable();
    fs_.startedClean_ = marker.clean;
    if (!marker.clean) FollowWritePage();
    CheckDateTable();
    return true;
  }

  // A page that is not the write page holds what its counter says: the frame it names last, and
  // no frame chained after it (the ring moved on from the page when it was saved so). A page whose
  // first record is void was being cleared for recording when the run ended: it holds nothing.
  // False, with why, when the page holds more or less than the state says (a state restored from
  // an older copy, a page remade since the save).
  bool CheckSavedPage(int d, int p, std::string& why) {
    const uint32_t c = Counter(d, p);
    PageFiles f;
    // A page whose files do not open keeps its counter: reading it fails anyway.
    if (c == 0 || !OpenPage(f, d, p)) return true;
    dvrIndexRecord first;
    if (f.Peek(0, 1, &first) != 1 || !IsValidRecordTime(first)) {
      dvr::Logf("Page %d of drive %c holds no frame (it was being cleared for recording, or made again); its counter "
                "said %u.",
                p, Letter(d), c);
      SetCounter(d, p, 0);
      fs_.ClearDateSlotsLocked(d, p);
      fs_.dateTableDirty_ = true;
      return true;
    }
    dvrIndexRecord last;
    uint32_t length = 0;
    if (c <= f.Records() && f.Peek(c - 1, 1, &last) == 1 && IsValidRecordTime(last) &&
        f.BlockLength(last.dataOffset, length) && Follow(f, c, last.dataOffset + 4 + length, 1) == 0) {
      Know(d, p, last, f);
      return true;
    }
    why = "page " + std::to_string(p) + " of drive " + std::string(1, Letter(d)) + " does not hold the " +
          std::to_string(c) + " frames its counter says: the state is older than the page files, or the page was "
          "remade";
    return false;
  }

  // How many records from k on chain from offset, up to max: each valid, naming the offset where
  // the block before it ends, its block begun within the page. Past the write position the page
  // was cleared before it was written, so the chain ends at the first record or block that did
  // not reach the disk (zeros), and an earlier pass's frame is never reached.
  uint32_t Follow(PageFiles& f, uint32_t k, uint32_t offset, uint32_t max = UINT32_MAX) {
    uint32_t n = 0;
    for (; n < max; ++n, ++k) {
      dvrIndexRecord r;
      uint32_t length = 0;
      if (!f.Record(k, r) || r.dataOffset != offset || !IsValidRecordTime(r) || !f.BlockLength(offset, length) ||
          uint64_t{offset} + length > fs_.pageLimit_)
        break;
      offset += 4 + length;
      followedEnd_ = offset;
    }
    return n;
  }

  // From the saved position on over the frames written on the write page since the save.
  void FollowWritePage() {
    const int d = fs_.position_.position.drive, p = fs_.position_.position.page;
    const uint32_t from = fs_.position_.position.frame;
    PageFiles f;
    if (!OpenPage(f, d, p)) return;
    const uint32_t n = Follow(f, from, fs_.position_.dataOffset);
    if (n == 0) return;
    SetCounter(d, p, from + n);
    fs_.position_.position.frame = from + n;
    fs_.position_.dataOffset = followedEnd_;
    dvr::Logf("Recording resumes at page %d of drive %c, frame %u: %u frames written after the last save were found.",
              p, Letter(d), from + n, n);
    fs_.positionDirty_ = true;
    fs_.stateChangedAtStart_ = true;
  }

  void LogCorrected(int d, const std::vector<int>& corrected, uint64_t frames) {
    if (!corrected.empty())
      dvr::Logf("Page counters of drive %c disagree with the records of %s %s; counted again from the page files: "
                "%" PRIu64 " frames.",
                Letter(d), corrected.size() == 1 ? "page" : "pages", PageList(corrected).c_str(), frames);
  }

  // Counts a page's frames from record 0; false when its files do not open.
  bool Recount(int d, int p, uint32_t& count) {
    PageFiles f;
    if (!OpenPage(f, d, p)) return false;
    Chain c;
    c.staleUntil = StaleUntil(d, p);
    dvrIndexRecord first;
    // The first block is where record 0 says, when record 0 holds a possible time.
    if (f.Record(0, first) && IsValidRecordTime(first)) c.offset = first.dataOffset;
    c.end = c.offset;
    Walk(f, c, false);
    count = c.count;
    if (c.count > 0 && c.havePrev)
      Know(d, p, c.prev, f);
    else
      Info(d, p).known = false;
    LogSkipped(d, p, c);
    return true;
  }

  // Every page of a drive counted from its records (its counter file was refused or is new).
  void RecountDrive(int drive) {
    dvrDriveRecord& d = fs_.drives_[drive];
    uint64_t frames = 0;
    int pages = 0;
    for (int p = 0; p < d.pageCount; ++p) {
      uint32_t n = 0;
      Recount(drive, p, n);
      SetCounter(drive, p, n);
      if (n > 0) {
        frames += n;
        ++pages;
      }
    }
    if (frames > 0)
      dvr::Logf("Page counters of drive %c rebuilt from its page files: %" PRIu64 " frames in %d pages.", d.letter,
                frames, pages);
  }

 private:
  struct PageInfo {
    bool known = false;  // first and last hold the page's first and last counted records
    dvrIndexRecord first, last;
    bool changed = false;  // its counter was corrected: its days are read again
    bool continued = false;  // records went on past the saved counter, which was savedCounter
    uint32_t savedCounter = 0;
  };

  PageInfo& Info(int d, int p) { return pages_[static_cast<size_t>(d) * kMaxPagesPerDrive + p]; }
  char Letter(int d) const { return fs_.drives_[d].letter; }
  uint32_t& Counter(int d, int p) { return fs_.drives_[d].pageImages[p]; }

  bool OpenPage(PageFiles& f, int d, int p) const {
    return f.Open(fs_.PathOf(PageIndexFileName(Letter(d), p)), fs_.PathOf(PageDataFileName(Letter(d), p)));
  }

  // The time up to which an earlier pass can have left frames on the page: the newest frame of
  // every other page of the ring, as their first records and the records their counters name last
  // show it. Unknown when no other page holds a frame: the tick alone then tells a step back.
  int64_t StaleUntil(int d, int p) {
    if (!ringRead_) {
      ringRead_ = true;
      for (int rd = 0; rd < fs_.driveCount_; ++rd) {
        for (int rp = 0; rp < fs_.drives_[rd].pageCount; ++rp) {
          const int64_t t = GlanceNewest(rd, rp);
          if (t > newest_[0]) {
            newest_[1] = newest_[0];
            newest_[0] = t;
            newestPage_ = {rd, rp};
          } else if (t > newest_[1]) {
            newest_[1] = t;
          }
        }
      }
    }
    const int64_t t = newestPage_ == std::pair{d, p} ? newest_[1] : newest_[0];
    return t == kNoTime ? kStaleUnknown : t + kOutOfOrderSeconds;
  }

  // The newer of a page's first record and the one its counter, as loaded, names last.
  int64_t GlanceNewest(int d, int p) {
    PageFiles f;
    if (!OpenPage(f, d, p)) return kNoTime;
    int64_t newest = kNoTime;
    dvrIndexRecord r;
    if (f.Peek(0, 1, &r) == 1 && IsValidRecordTime(r)) newest = RecordSeconds(r);
    const uint32_t c = Counter(d, p);
    if (c > 1 && c <= f.Records() && f.Peek(c - 1, 1, &r) == 1 && IsValidRecordTime(r))
      newest = std::max(newest, RecordSeconds(r));
    return newest;
  }

  // The page's last counted record, and its first.
  void Know(int d, int p, const dvrIndexRecord& last, PageFiles& f) {
    PageInfo& info = Info(d, p);
    info.known = true;
    info.last = last;
    dvrIndexRecord first;
    if (f.Peek(0, 1, &first) == 1) info.first = first;
  }

  void LogSkipped(int d, int p, const Chain& c) {
    if (c.skipped == 0 || c.lastSkipped >= c.count) return;
    dvr::Logf("Page %d of drive %c: %u damaged index records (%u to %u) were passed over; the frames after them are "
              "kept.",
              p, Letter(d), c.skipped, c.firstSkipped, c.lastSkipped);
  }

  void SetCounter(int d, int p, uint32_t count) {
    if (Counter(d, p) == count) return;
    Counter(d, p) = count;
    Info(d, p).changed = true;
    fs_.countersDirty_[d] = true;
    fs_.stateChangedAtStart_ = true;
  }

  // Each page's counter against its records: a counter beyond the index file, one whose last
  // record is not a frame that follows the one before it, a zero over records that hold frames,
  // and one followed by records that still chain are counted again.
  void CheckCounters(int d) {
    std::vector<int> corrected;
    uint64_t frames = 0;
    for (int p = 0; p < fs_.drives_[d].pageCount; ++p) {
      PageFiles f;
      // A page that does not open keeps its counter: reading it fails anyway.
      if (!OpenPage(f, d, p)) continue;
      const uint32_t c = Counter(d, p);
      bool recount = false;
      if (c > f.Records()) {
        recount = true;
      } else if (c == 0) {
        dvrIndexRecord r;
        uint32_t length = 0;
        recount = f.Peek(0, 1, &r) == 1 && IsValidRecordTime(r) && f.BlockLength(r.dataOffset, length);
      } else {
        dvrIndexRecord r[3];
        const uint32_t from = c >= 2 ? c - 2 : 0;
        const int got = f.Peek(from, c - from + 1, r);
        const dvrIndexRecord* last = got > static_cast<int>(c - 1 - from) ? &r[c - 1 - from] : nullptr;
        const dvrIndexRecord* before = c >= 2 && got >= 1 ? &r[0] : nullptr;
        const dvrIndexRecord* after = got > static_cast<int>(c - from) ? &r[c - from] : nullptr;
        // The counter's last record must be a frame one block after the one before it; their times
        // are not asked (cameras queue their frames a little out of order).
        if (!last || !IsValidRecordTime(*last) || (c >= 2 && !Adjacent(before, *last))) {
          recount = true;
        } else if (after && Precedes(last, *after, StaleUntil(d, p))) {
          // The records go on past the counter; the blocks decide.
          Chain ch;
          ch.staleUntil = StaleUntil(d, p);
          uint32_t length = 0;
          if (f.BlockLength(last->dataOffset, length)) {
            ch.prev = *last;
            ch.havePrev = true;
            ch.next = c;
            ch.count = c;
            ch.offset = ch.end = last->dataOffset + 4 + length;
            Walk(f, ch, true);
            if (ch.count > c) {
              // Frames written after the last save: the write position may still name the old end.
              SetCounter(d, p, ch.count);
              Info(d, p).continued = true;
              Info(d, p).savedCounter = c;
              continued_.push_back({d, p});
              Know(d, p, ch.prev, f);
              LogSkipped(d, p, ch);
              continue;
            }
          }
        }
        if (!recount) Know(d, p, *last, f);
      }
      if (!recount) continue;
      uint32_t found = 0;
      Recount(d, p, found);
      if (found == c) continue;
      corrected.push_back(p);
      frames += found;
      SetCounter(d, p, found);
    }
    LogCorrected(d, corrected, frames);
  }

  // Whether b lies one block after a by the index alone, both with possible times.
  static bool Adjacent(const dvrIndexRecord* a, const dvrIndexRecord& b) {
    return a && IsValidRecordTime(*a) && IsValidRecordTime(b) && b.dataOffset > a->dataOffset + 4 &&
           BlockFits(a->dataOffset, b.dataOffset - a->dataOffset - 4);
  }
  // And follows it in time: the frame after it in one chain.
  static bool Precedes(const dvrIndexRecord* a, const dvrIndexRecord& b, int64_t staleUntil) {
    return Adjacent(a, b) && FollowsInTime(*a, b, staleUntil);
  }

  // The page whose last frame is newest (on a tie, the one whose first frame is newer): where the
  // ring stopped when nothing else tells.
  bool Newest(int& bestDrive, int& bestPage) {
    bool found = false;
    uint64_t bestLast = 0, bestFirst = 0;
    for (int d = 0; d < fs_.driveCount_; ++d) {
      for (int p = 0; p < fs_.drives_[d].pageCount; ++p) {
        const PageInfo& info = Info(d, p);
        if (Counter(d, p) == 0 || !info.known) continue;
        const uint64_t last = FullTimeKey(info.last), first = FullTimeKey(info.first);
        if (!found || last > bestLast || (last == bestLast && first > bestFirst)) {
          found = true;
          bestDrive = d;
          bestPage = p;
          bestLast = last;
          bestFirst = first;
        }
      }
    }
    return found;
  }

  // Where the block after the page's last counted frame begins; false when that block cannot be
  // read (the counter is then corrected to what the records hold).
  bool PageEnd(int d, int p, uint32_t& end) {
    const uint32_t c = Counter(d, p);
    end = 0;
    if (c == 0) return true;
    PageFiles f;
    dvrIndexRecord r;
    uint32_t length = 0;
    if (OpenPage(f, d, p) && f.Peek(c - 1, 1, &r) == 1 && f.BlockLength(r.dataOffset, length)) {
      end = r.dataOffset + 4 + length;
      return true;
    }
    uint32_t found = 0;
    if (Recount(d, p, found) && found != c) {
      dvr::Logf("The last frames of page %d of drive %c cannot be read; %u frames are kept.", p, Letter(d), found);
      SetCounter(d, p, found);
    }
    return false;
  }

  // Pages whose records went on past their counters, but for the one where the saved write
  // position resumes (that is the usual way of a crash).
  void LogContinuedPages() {
    for (const auto& [d, p] : continued_) {
      if (foundAfterSave_ > 0 && fs_.position_.position.drive == d && fs_.position_.position.page == p) continue;
      dvr::Logf("Page %d of drive %c holds %u frames; its counter said %u. They are counted.", p, Letter(d),
                Counter(d, p), Info(d, p).savedCounter);
    }
  }

  void LoadDateTable() {
    std::string path = fs_.PathOf(kDateTablePath);
    dvr::File f;
    std::string why;
    if (f.OpenExisting(path, false)) {
      int64_t size = f.Size();
      if (size == static_cast<int64_t>(kDateTableFileSize)) {
        std::vector<uint8_t> bytes(kDateTableFileSize);
        if (f.ReadAt(bytes.data(), bytes.size(), 0)) {
          for (size_t i = 0; i < kDateTableSlots; ++i) fs_.dateTable_[i] = DecodeDateSlot(&bytes[i * kDateSlotSize]);
          return;
        }
        why = "it cannot be read (" + dvr::ErrnoText(errno) + ")";
      } else {
        why = "it holds " + std::to_string(size) + " bytes instead of " + std::to_string(kDateTableFileSize);
      }
    } else if (errno != ENOENT) {
      why = "it cannot be opened (" + dvr::ErrnoText(errno) + ")";
    }
    // Every slot free; the check below reads the days of the pages that hold frames again.
    std::fill(fs_.dateTable_.begin(), fs_.dateTable_.end(), dvrDateSlot{});
    if (!why.empty())
      dvr::Logf("The date table %s was refused: %s; the recorded days are read again from the page files.",
                path.c_str(), why.c_str());
    dateTableRefused_ = true;
    fs_.dateTableDirty_ = true;
    fs_.stateChangedAtStart_ = true;
  }

  static bool IsFreeSlot(const dvrDateSlot& s) {
    return s.state == kDateSlotFree && DateKey(s.date) == 0 && s.zero == 0 && s.reserved == 0;
  }

  // A page's slots hold when they are used slots of distinct possible days followed by free ones,
  // and, for a page with frames, name the day of its first frame first and the day of its last.
  bool SlotsHold(int d, int p) {
    const dvrDateSlot* s = &fs_.dateTable_[DateSlotIndex(d, p, 0)];
    int used = 0;
    while (used < kDateSlotsPerPage && s[used].state == kDateSlotUsed) {
      if (!IsValidDate(s[used].date) || s[used].zero != 0 || s[used].reserved != 0) return false;
      for (int i = 0; i < used; ++i)
        if (SameDate(s[i].date, s[used].date)) return false;
      ++used;
    }
    for (int i = used; i < kDateSlotsPerPage; ++i)
      if (!IsFreeSlot(s[i])) return false;
    if (d >= fs_.driveCount_ || p >= fs_.drives_[d].pageCount || Counter(d, p) == 0) return used == 0;
    const PageInfo& info = Info(d, p);
    if (info.changed) return false;
    // A page that cannot be read keeps its days for when it can again.
    if (!info.known) return true;
    if (used == 0) return false;
    if (IsValidDate(info.first.date) && !SameDate(s[0].date, info.first.date)) return false;
    if (!IsValidDate(info.last.date) || used == kDateSlotsPerPage) return true;
    for (int i = 0; i < used; ++i)
      if (SameDate(s[i].date, info.last.date)) return true;
    return false;
  }

  // Each page's date slots against its records; pages whose slots do not hold get them read
  // again from their records (or cleared when the page holds no frames).
  void CheckDateTable() {
    int rebuilt = 0;
    for (int d = 0; d < kMaxDrives; ++d) {
      for (int p = 0; p < kDateTablePagesPerDrive; ++p) {
        if (SlotsHold(d, p)) continue;
        const bool listed = d < fs_.driveCount_ && p < fs_.drives_[d].pageCount;
        if (listed && Counter(d, p) > 0) {
          if (!Info(d, p).changed) ++rebuilt;
          RebuildDateSlots(d, p);
        } else {
          if (!dateTableRefused_) ++rebuilt;
          fs_.ClearDateSlotsLocked(d, p);
        }
        fs_.dateTableDirty_ = true;
        fs_.stateChangedAtStart_ = true;
      }
    }
    if (rebuilt > 0 && !dateTableRefused_)
      dvr::Logf("The date table %s does not agree with the page files for %d pages; their days are read again from "
                "their records.",
                fs_.PathOf(kDateTablePath).c_str(), rebuilt);
  }

  void RebuildDateSlots(int drive, int page) {
    fs_.ClearDateSlotsLocked(drive, page);
    const uint32_t count = Counter(drive, page);
    dvr::File f;
    if (count == 0 || !f.OpenExisting(fs_.PathOf(PageIndexFileName(Letter(drive), page)), false)) return;
    std::vector<uint8_t> chunk(kChunkRecords * kIndexRecordSize);
    uint32_t lastKey = 0;
    for (uint32_t k = 0; k < count; k += kChunkRecords) {
      uint32_t n = std::min(kChunkRecords, count - k);
      uint64_t at = static_cast<uint64_t>(k) * kIndexRecordSize;
      // A chunk of one day already entered is passed over by its first and last records.
      uint8_t first[kIndexRecordSize], last[kIndexRecordSize];
      if (lastKey != 0 && f.ReadAt(first, sizeof first, at) &&
          f.ReadAt(last, sizeof last, at + static_cast<uint64_t>(n - 1) * kIndexRecordSize)) {
        dvrIndexRecord a = DecodeIndexRecord(first), b = DecodeIndexRecord(last);
        if (DateKey(a.date) == lastKey && DateKey(b.date) == lastKey) continue;
      }
      size_t got = 0;
      f.ReadAt(chunk.data(), static_cast<size_t>(n) * kIndexRecordSize, at, &got);
      size_t records = got / kIndexRecordSize;
      for (size_t i = 0; i < records; ++i) {
        dvrIndexRecord r = DecodeIndexRecord(&chunk[i * kIndexRecordSize]);
        uint32_t key = DateKey(r.date);
        if (key == lastKey || !IsValidRecordTime(r)) continue;
        fs_.AddDateSlotLocked(drive, page, r.date);
        lastKey = key;
      }
      if (records < n) break;
    }
  }

  // Why a write position read from the file cannot be taken; empty when it can.
  std::string CheckWritePosition(dvrWritePosition& w) {
    const dvrStorePosition& p = w.position;
    if (p.drive >= fs_.driveCount_) return "drive index " + std::to_string(p.drive) + " is not in the drive list";
    const dvrDriveRecord& d = fs_.drives_[p.drive];
    if (p.page >= d.pageCount)
      return "page " + std::to_string(p.page) + " is past the last page of drive " + std::string(1, d.letter);
    // A block that ends the page leaves the next offset at most 4 bytes past the limit.
    if (w.dataOffset > kPageDataLimit + 4)
      return "data offset " + std::to_string(w.dataOffset) + " is past the page's end";
    const uint32_t c = Counter(p.drive, p.page);
    const PageInfo& info = Info(p.drive, p.page);
    bool movedOn = false;
    if (p.frame != c) {
      // Behind the counter only as saved with it, when the records went on after that save.
      if (!info.continued || info.savedCounter != p.frame)
        return "frame index " + std::to_string(p.frame) + " does not follow the " + std::to_string(c) +
               " frames of page " + std::to_string(p.page) + " of drive " + std::string(1, d.letter);
      foundAfterSave_ = c - p.frame;
      w.position.frame = c;
      movedOn = true;
    }
    // An empty page takes any offset: writing there overwrites nothing.
    if (c == 0) return "";
    uint32_t end = 0;
    if (!PageEnd(p.drive, p.page, end)) return "the frame before it cannot be read";
    if (movedOn) {
      w.dataOffset = end;
    } else if (end != w.dataOffset) {
      dvr::Logf("The write position's data offset %u does not follow frame %u of page %u of drive %c; resuming at %u.",
                w.dataOffset, p.frame - 1, p.page, d.letter, end);
      w.dataOffset = end;
      fs_.positionDirty_ = true;
      fs_.stateChangedAtStart_ = true;
    }
    return "";
  }

  void LoadWritePosition() {
    std::string path = fs_.PathOf(kPositionPath);
    dvr::File f;
    std::string why = "it is missing";
    if (f.OpenExisting(path, false)) {
      int64_t size = f.Size();
      uint8_t bytes[kPositionFileSize];
      if (size != static_cast<int64_t>(kPositionFileSize) || !f.ReadAt(bytes, sizeof bytes, 0)) {
        why = "it holds " + std::to_string(size) + " bytes instead of 16";
      } else {
        dvrWritePosition w = DecodePositionFile(bytes);
        why = CheckWritePosition(w);
        if (why.empty()) fs_.position_ = w;
      }
    } else if (errno != ENOENT) {
      why = "it cannot be opened (" + dvr::ErrnoText(errno) + ")";
    }
    if (why.empty()) return;
    dvr::Logf("%s", Tr(kPositionMissingText).c_str());
    if (why != "it is missing") dvr::Logf("The write position file %s was refused: %s.", path.c_str(), why.c_str());
    RebuildWritePosition();
    fs_.positionDirty_ = true;
    fs_.stateChangedAtStart_ = true;
  }

  // Resumes after the newest frame.
  void RebuildWritePosition() {
    fs_.position_ = {};
    int d = 0, p = 0;
    uint32_t end = 0;
    // A page whose last block cannot be read is corrected and the choice made again.
    for (int tries = 0; tries < 2; ++tries) {
      if (!Newest(d, p)) return;
      if (PageEnd(d, p, end)) break;
      if (tries == 1) return;
    }
    fs_.position_.position = {static_cast<uint8_t>(d), 0, static_cast<uint16_t>(p), Counter(d, p)};
    fs_.position_.dataOffset = end;
  }

  // From the write position on over frames written after the last save, into the next pages
  // while the ring moved on.
  void RollForward() {
    int d = fs_.position_.position.drive, p = fs_.position_.position.page;
    const dvrWritePosition saved = fs_.position_;
    Chain c;
    c.next = c.count = saved.position.frame;
    c.offset = c.end = saved.dataOffset;
    c.staleUntil = StaleUntil(d, p);
    if (c.count > 0 && Info(d, p).known) {
      c.prev = Info(d, p).last;
      c.havePrev = true;
    } else if (c.count == 0) {
      // The frame before an empty write page is the last one of the page before it.
      int pd = d, pp = p;
      fs_.PreviousPageLocked(pd, pp);
      if ((pd != d || pp != p) && Counter(pd, pp) > 0 && Info(pd, pp).known) {
        c.prev = Info(pd, pp).last;
        c.havePrev = true;
      }
    }
    std::set<std::pair<int, int>> entered{{d, p}};
    std::vector<std::pair<int, int>> touched;
    if (foundAfterSave_ > 0) touched.push_back({d, p});
    uint64_t found = foundAfterSave_;
    struct {
      uint32_t count, end;
      uint64_t found;
      size_t touched;
    } atStart{};
    std::pair<int, int> startPage{d, p};
    std::vector<std::pair<std::pair<int, int>, uint32_t>> enteredCounters;
    for (;;) {
      PageFiles f;
      if (!OpenPage(f, d, p)) break;
      const uint32_t before = c.count;
      Walk(f, c, true);
      LogSkipped(d, p, c);
      if (c.count != before) {
        found += c.count - before;
        touched.push_back({d, p});
        SetCounter(d, p, c.count);
        Know(d, p, c.prev, f);
      }
      // Did the ring move on? The next page's first frame then begins at offset 0 and follows the
      // last frame found; when its time steps back, this page must also have been too full for it,
      // and the tick must say so: an earlier pass's frames always begin a page at offset 0, and
      // the frames just found belong to the ring too. Without a frame to compare with, nothing
      // tells a new page from the ring's previous turn.
      int nd = d, np = p;
      fs_.NextPageLocked(nd, np);
      if (entered.size() == 1) {
        atStart = {c.count, c.end, found, touched.size()};
        startPage = {d, p};
      }
      if (!c.havePrev || (entered.count({nd, np}) && entered.size() == 1)) break;
      PageFiles next;
      dvrIndexRecord first;
      uint32_t length = 0;
      if (!OpenPage(next, nd, np) || !next.Record(0, first) || first.dataOffset != 0 || !IsValidRecordTime(first) ||
          !FollowsInTime(c.prev, first, kStaleUnknown) || !next.BlockLength(0, length))
        break;
      if (FullTimeKey(first) < FullTimeKey(c.prev) && static_cast<uint64_t>(c.end) + length <= fs_.pageLimit_) break;
      if (entered.count({nd, np}) && entered.size() > 1) {
        // Round the whole ring back to where it began: its next frame would overwrite frames it
        // counted. Nothing proves those pages new; they keep what they were.
        for (const auto& [page, counter] : enteredCounters) SetCounter(page.first, page.second, counter);
        std::tie(d, p) = startPage;
        c.count = atStart.count;
        c.end = atStart.end;
        found = atStart.found;
        touched.resize(atStart.touched);
        dvr::Logf("The frames after page %d of drive %c chain round the whole ring back to it; they are kept as they "
                  "were.",
                  p, Letter(d));
        break;
      }
      entered.insert({nd, np});
      enteredCounters.push_back({{nd, np}, Counter(nd, np)});
      d = nd;
      p = np;
      c.next = c.count = 0;
      c.offset = c.end = 0;
      c.skipped = 0;
      c.staleUntil = StaleUntil(d, p);
      SetCounter(d, p, 0);
      Info(d, p).changed = true;
    }
    fs_.position_.position = {static_cast<uint8_t>(d), 0, static_cast<uint16_t>(p), c.count};
    fs_.position_.dataOffset = c.end;
    if (found == 0 && fs_.position_.position == saved.position && fs_.position_.dataOffset == saved.dataOffset &&
        !foundAfterSave_)
      return;
    dvr::Logf("Recording resumes at page %d of drive %c, frame %u: %" PRIu64
              " frames written after the last save were found.",
              p, Letter(d), c.count, found);
    // What the state is about to describe is made durable first.
    for (const auto& [td, tp] : touched) {
      dvr::SyncFileByName(fs_.PathOf(PageDataFileName(Letter(td), tp)));
      dvr::SyncFileByName(fs_.PathOf(PageIndexFileName(Letter(td), tp)));
    }
    fs_.positionDirty_ = true;
    fs_.stateChangedAtStart_ = true;
  }

  // The frame before the write position: the last counted one of its page, or of the page before
  // an empty write page.
  bool FrameBeforeWritePosition(dvrIndexRecord& prev) {
    int d = fs_.position_.position.drive, p = fs_.position_.position.page;
    if (Counter(d, p) == 0) {
      int pd = d, pp = p;
      fs_.PreviousPageLocked(pd, pp);
      if (pd == d && pp == p) return false;
      d = pd;
      p = pp;
    }
    if (Counter(d, p) == 0 || !Info(d, p).known) return false;
    prev = Info(d, p).last;
    return true;
  }

  // Recording must not resume before frames that may be the newest: those behind a step back that
  // nothing proves, on the write page at the write position, or at the start of the next page when
  // the write page is too full for them. Such frames older than every other page's are an earlier
  // pass's and are overwritten as usual; otherwise recording resumes at the start of an empty page
  // or of the page whose frames are the oldest, and only capacity is given up.
  void AvoidUnprovenFrames() {
    const dvrWritePosition w = fs_.position_;
    const int d = w.position.drive, p = w.position.page;
    dvrIndexRecord prev, r;
    if (!FrameBeforeWritePosition(prev)) return;
    int ud = d, up = p;
    uint32_t length = 0;
    PageFiles f;
    if (!OpenPage(f, d, p) || f.Peek(w.position.frame, 1, &r) != 1 || r.dataOffset != w.dataOffset ||
        !f.BlockLength(r.dataOffset, length) || !Unproven(prev, r, StaleUntil(d, p))) {
      fs_.NextPageLocked(ud, up);
      PageFiles next;
      if ((ud == d && up == p) || !OpenPage(next, ud, up) || next.Peek(0, 1, &r) != 1 || r.dataOffset != 0 ||
          !next.BlockLength(0, length) || static_cast<uint64_t>(w.dataOffset) + length <= fs_.pageLimit_ ||
          !Unproven(prev, r, kStaleUnknown))
        return;
    }
    // The page to resume on: the first empty one after the write page, else the one whose newest
    // frame is the oldest.
    int td = -1, tp = -1;
    bool empty = false;
    int64_t oldestFirst = INT64_MAX, oldestNewest = INT64_MAX;
    for (int qd = d, qp = p;;) {
      fs_.NextPageLocked(qd, qp);
      if (qd == d && qp == p) break;
      PageFiles q;
      if ((qd == ud && qp == up) || !OpenPage(q, qd, qp)) continue;
      const PageInfo& info = Info(qd, qp);
      if (Counter(qd, qp) == 0) {
        if (!empty) {
          empty = true;
          td = qd;
          tp = qp;
        }
        continue;
      }
      if (!info.known) continue;
      const int64_t first = RecordSeconds(info.first), newest = std::max(first, RecordSeconds(info.last));
      oldestFirst = std::min(oldestFirst, first);
      if (!empty && newest < oldestNewest) {
        oldestNewest = newest;
        td = qd;
        tp = qp;
      }
    }
    if (td < 0 || (oldestFirst != INT64_MAX && RecordSeconds(r) + kOutOfOrderSeconds < oldestFirst)) return;
    dvr::Logf("Page %d of drive %c holds frames from frame %u on that step back in time and may be newer than the "
              "rest of the ring or an earlier pass's; they are kept, and recording resumes at page %d of drive %c%s.",
              up, Letter(ud), ud == d && up == p ? w.position.frame : 0u, tp, Letter(td),
              empty ? ", which is empty" : ", whose frames are the oldest");
    SetCounter(td, tp, 0);
    Info(td, tp).changed = true;
    fs_.ClearDateSlotsLocked(td, tp);
    fs_.dateTableDirty_ = true;
    fs_.position_.position = {static_cast<uint8_t>(td), 0, static_cast<uint16_t>(tp), 0};
    fs_.position_.dataOffset = 0;
    fs_.positionDirty_ = true;
    fs_.stateChangedAtStart_ = true;
  }

  dvrFileSystem& fs_;
  std::vector<PageInfo> pages_;
  bool ringRead_ = false;  // newest_ holds the two newest pages' times
  int64_t newest_[2] = {kNoTime, kNoTime};
  std::pair<int, int> newestPage_{-1, -1};
  bool dateTableRefused_ = false;
  uint32_t foundAfterSave_ = 0;  // frames past the saved position found by the counter check
  uint32_t followedEnd_ = 0;     // where the block after the last frame Follow took ends
  std::vector<std::pair<int, int>> continued_;
};

std::string dvrFileSystem::CaptureFolder(char letter) const {
  return PathOf(std::string(1, letter) + ":/capture");
}

bool dvrFileSystem::CaptureFolderMissing(int drive) const {
  struct stat st {};
  return ::stat(CaptureFolder(drives_[drive].letter).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool dvrFileSystem::LoadCounterFile(int drive) {
  dvrDriveRecord& d = drives_[drive];
  std::memset(d.pageImages, 0, sizeof d.pageImages);
  if (CaptureFolderMissing(drive)) {
    // Nothing of the drive can be read or written; said once, and its other files stay as they are.
    dvr::Logf("The capture folder %s of drive %c is missing; the drive records nothing until it is back.",
              CaptureFolder(d.letter).c_str(), d.letter);
    folderMissing_[drive] = true;
    return true;
  }
  std::string path = PathOf(MasterFileName(d.letter));
  dvr::File f;
  std::string why;
  if (!f.OpenExisting(path, false)) {
    int err = errno;
    if (err != ENOENT) {
      why = "it cannot be read (" + dvr::ErrnoText(err) + ")";
    } else {
      // A drive seen for the first time: zero counters on disk, then whatever its pages hold.
      uint8_t zeros[kMasterFileSize] = {};
      if (!dvr::ReplaceFileAtomically(path, std::string_view(reinterpret_cast<char*>(zeros), sizeof zeros), 0644,
                                      &why))
        dvr::Logf("The page counter file %s cannot be created: %s.", path.c_str(), why.c_str());
      return false;
    }
  } else {
    int64_t size = f.Size();
    uint8_t bytes[kMasterFileSize];
    if (size == static_cast<int64_t>(kMasterFileSize) && f.ReadAt(bytes, sizeof bytes, 0)) {
      DecodeMasterFile(bytes, d.pageImages);
      return true;
    }
    why = "it holds " + std::to_string(size) + " bytes instead of 2048";
  }
  dvr::Logf("The page counter file %s was refused: %s; the counters are rebuilt from the page files.", path.c_str(),
            why.c_str());
  countersDirty_[drive] = true;
  stateChangedAtStart_ = true;
  return false;
}

void dvrFileSystem::LoadMaster(int drive) {
  if (drive < 0 || drive >= driveCount_ || LoadCounterFile(drive)) return;
  dvrStoreRecovery(*this).RecountDrive(drive);
}

void dvrFileSystem::Recover() { dvrStoreRecovery(*this).Run(); }
