#include "store/file_system.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <set>

#include "core/system.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/log.h"

dvrFileSystem* g_fileSystem = nullptr;

namespace {

constexpr uint32_t kChunkRecords = 4096;
constexpr unsigned kLogIntervalMs = 10000;
constexpr unsigned kReopenDelayMs = 1000;
constexpr int kWriteFailuresBeforeMoving = 3;

const char kPositionMissingText[] =
    "***********************************************\n"
    "The index file was not found or it was corrupt.\n"
    "This can be due to a power failure or a system\n"
    "crash. Please consult the Vantor DVR reseller if\n"
    "you experience problems.\n"
    "***********************************************\n";

void FlushFileByName(const std::string& path) {
  dvr::File f;
  if (f.OpenExisting(path, false)) f.SyncData();
}

bool LengthFits(uint32_t offset, uint32_t length) {
  return length >= 1 && length <= kMaxStoredLength && static_cast<uint64_t>(offset) + length <= kPageDataLimit;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer thread

dvrFileWriter::~dvrFileWriter() {
  RequestStop();
  Wait();
}

void dvrFileWriter::Run() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Entry(); });
}

void dvrFileWriter::RequestStop() {
  {
    std::lock_guard<std::mutex> guard(owner_.lock_);
    stopAsked_ = true;
  }
  owner_.frameQueued_.notify_all();
}

void dvrFileWriter::Wait() {
  if (thread_.joinable()) thread_.join();
}

void dvrFileWriter::Entry() {
  // Below the capture threads: a quarter of the scale is a few nice steps down.
  pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(19, nice + 5));
  ::pthread_setname_np(::pthread_self(), "store-writer");

  dvrFileSystem& fs = owner_;
  fs.lastSaveMs_ = dvr::MonotonicMs();
  int slot = -1;
  for (;;) {
    if (slot < 0 && !fs.WaitForFrame(slot)) break;
    if (slot >= 0) {
      fs.WriteSlot(slot);
      bool saveDue = false;
      slot = fs.ReleaseSlot(saveDue);
      if (saveDue) fs.SaveState(false);
    } else {
      fs.MaybePeriodicSave();
    }
  }
  fs.ClosePageFiles(true);
}

// ---------------------------------------------------------------------------------------------
// Construction and start-up checks

dvrFileSystem::dvrFileSystem(const std::string& driveListPath, bool startWriter) {
  LoadDriveList(driveListPath);
  if (passive_) return;
  dateTable_.assign(kDateTableSlots, dvrDateSlot{});
  slotMemory_.assign(static_cast<size_t>(kFrameSlotCount) * kFrameSlotSize, 0);
  for (int i = 0; i < driveCount_; ++i) LoadMaster(i);
  ClampCounters();
  LoadDateTable();
  LoadWritePosition();
  if (stateChangedAtStart_) SaveState(true);
  if (startWriter) StartWriter();
}

dvrFileSystem::~dvrFileSystem() {
  StopWriter();
  if (!passive_) SaveState(true);
}

std::string dvrFileSystem::PathOf(const std::string& systemName) const { return dvr::MapDrivePath(systemName); }

void dvrFileSystem::LoadDriveList(const std::string& driveListPath) {
  std::string text;
  if (!dvr::ReadWholeFile(driveListPath, text, 1u << 20)) {
    passive_ = true;
    dvr::Logf("%s", Tr("No filesystem found, working in passive mode").c_str());
    return;
  }
  std::vector<std::string> problems;
  std::vector<dvrDriveListEntry> list = ParseDriveList(text, &problems);
  for (const auto& p : problems) dvr::Logf("%s", dvr::EscapeControl(p).c_str());
  if (list.empty()) {
    dvr::Logf("The drive list %s names no usable drive.", dvr::EscapeControl(driveListPath).c_str());
    passive_ = true;
    dvr::Logf("%s", Tr("No filesystem found, working in passive mode").c_str());
    return;
  }
  driveCount_ = static_cast<int>(list.size());
  for (int i = 0; i < driveCount_; ++i) {
    drives_[i].letter = list[i].letter;
    drives_[i].pageCount = list[i].pageCount;
    std::memset(drives_[i].pageImages, 0, sizeof drives_[i].pageImages);
  }
}

void dvrFileSystem::LoadMaster(int drive) {
  if (drive < 0 || drive >= driveCount_) return;
  dvrDriveRecord& d = drives_[drive];
  std::memset(d.pageImages, 0, sizeof d.pageImages);
  std::string path = PathOf(MasterFileName(d.letter));
  dvr::File f;
  if (!f.OpenExisting(path, false)) {
    int err = errno;
    if (err == ENOENT) {
      // A drive seen for the first time: zero counters on disk, then whatever its pages hold.
      uint8_t zeros[kMasterFileSize] = {};
      std::string why;
      if (!dvr::ReplaceFileAtomically(path, std::string_view(reinterpret_cast<char*>(zeros), sizeof zeros), 0644,
                                      &why))
        dvr::Logf("The page counter file %s cannot be created: %s.", path.c_str(), why.c_str());
    } else {
      dvr::Logf("The page counter file %s cannot be read (%s); the counters are rebuilt from the page files.",
                path.c_str(), dvr::ErrnoText(err).c_str());
    }
    RecoverCounters(drive);
    return;
  }
  int64_t size = f.Size();
  uint8_t bytes[kMasterFileSize];
  if (size != static_cast<int64_t>(kMasterFileSize) || !f.ReadAt(bytes, sizeof bytes, 0)) {
    dvr::Logf("The page counter file %s holds %" PRId64
              " bytes instead of 2048; the counters are rebuilt from the page files.",
              path.c_str(), size);
    RecoverCounters(drive);
    countersDirty_[drive] = true;
    stateChangedAtStart_ = true;
    return;
  }
  DecodeMasterFile(bytes, d.pageImages);
}

void dvrFileSystem::RecoverCounters(int drive) {
  dvrDriveRecord& d = drives_[drive];
  uint64_t frames = 0;
  int pages = 0;
  for (int p = 0; p < d.pageCount; ++p) {
    dvrIndexRecord first;
    d.pageImages[p] = 0;
    if (!ReadIndexRecord(first, drive, p, 0)) continue;
    uint32_t offset = first.dataOffset;
    uint64_t lastTime = 0;
    uint32_t n = WalkChain(drive, p, 0, offset, lastTime, false, nullptr);
    d.pageImages[p] = n;
    if (n > 0) {
      frames += n;
      ++pages;
    }
  }
  if (frames > 0) {
    dvr::Logf("Page counters of drive %c rebuilt from its page files: %" PRIu64 " frames in %d pages.", d.letter,
              frames, pages);
    countersDirty_[drive] = true;
    stateChangedAtStart_ = true;
  }
}

void dvrFileSystem::ClampCounters() {
  for (int d = 0; d < driveCount_; ++d) {
    for (int p = 0; p < drives_[d].pageCount; ++p) {
      uint32_t& c = drives_[d].pageImages[p];
      if (c == 0) continue;
      int64_t size = dvr::FileSize(PathOf(PageIndexFileName(drives_[d].letter, p)));
      if (size < 0) continue;  // an absent page: reading it fails anyway, its counter is kept
      uint64_t holds = static_cast<uint64_t>(size) / kIndexRecordSize;
      if (c > holds) {
        // More frames than the index file has room for: the page's records are counted again.
        uint32_t found = 0;
        dvrIndexRecord first;
        if (ReadIndexRecord(first, d, p, 0)) {
          uint32_t offset = first.dataOffset;
          uint64_t lastTime = 0;
          found = WalkChain(d, p, 0, offset, lastTime, false, nullptr);
        }
        dvr::Logf("Page %d of drive %c counts %u frames but its index file holds %" PRIu64
                  "; counter refused, %u frames found.",
                  p, drives_[d].letter, c, holds, found);
        c = found;
        countersDirty_[d] = true;
        stateChangedAtStart_ = true;
      }
    }
  }
}

void dvrFileSystem::LoadDateTable() {
  std::string path = PathOf(kDateTablePath);
  dvr::File f;
  std::string why;
  if (f.OpenExisting(path, false)) {
    int64_t size = f.Size();
    if (size == static_cast<int64_t>(kDateTableFileSize)) {
      std::vector<uint8_t> bytes(kDateTableFileSize);
      if (f.ReadAt(bytes.data(), bytes.size(), 0)) {
        for (size_t i = 0; i < kDateTableSlots; ++i) dateTable_[i] = DecodeDateSlot(&bytes[i * kDateSlotSize]);
        return;
      }
      why = "it cannot be read (" + dvr::ErrnoText(errno) + ")";
    } else {
      why = "it holds " + std::to_string(size) + " bytes instead of " + std::to_string(kDateTableFileSize);
    }
  } else if (errno != ENOENT) {
    why = "it cannot be opened (" + dvr::ErrnoText(errno) + ")";
  }
  // Every slot free, then the days of the pages that hold frames read again from their records.
  std::fill(dateTable_.begin(), dateTable_.end(), dvrDateSlot{});
  if (!why.empty())
    dvr::Logf("The date table %s was refused: %s; the recorded days are read again from the page files.",
              path.c_str(), why.c_str());
  bool any = false;
  for (int d = 0; d < driveCount_; ++d)
    for (int p = 0; p < drives_[d].pageCount; ++p)
      if (drives_[d].pageImages[p] > 0) {
        RebuildDateSlots(d, p);
        any = true;
      }
  if (any || !why.empty()) {
    dateTableDirty_ = true;
    stateChangedAtStart_ = true;
  }
}

void dvrFileSystem::RebuildDateSlots(int drive, int page) {
  std::lock_guard<std::mutex> guard(lock_);
  ClearDateSlotsLocked(drive, page);
  uint32_t count = drives_[drive].pageImages[page];
  if (count == 0) return;
  dvr::File f;
  if (!f.OpenExisting(PathOf(PageIndexFileName(drives_[drive].letter, page)), false)) return;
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
      if (key == lastKey || !IsValidDate(r.date)) continue;
      AddDateSlotLocked(drive, page, r.date);
      lastKey = key;
    }
    if (records < n) break;
  }
}

bool dvrFileSystem::ReadBlockLength(int drive, int page, uint32_t offset, uint32_t& length) const {
  dvr::File f;
  if (!f.OpenExisting(PathOf(PageDataFileName(drives_[drive].letter, page)), false)) return false;
  uint8_t b[4];
  if (!f.ReadAt(b, 4, offset)) return false;
  length = GetU32(b);
  return true;
}

bool dvrFileSystem::PageLastTime(int drive, int page, uint64_t& time) const {
  uint32_t c = drives_[drive].pageImages[page];
  dvrIndexRecord r;
  if (c == 0 || !ReadIndexRecord(r, drive, page, c - 1)) return false;
  time = FullTimeKey(r);
  return true;
}

uint32_t dvrFileSystem::WalkChain(int drive, int page, uint32_t frame, uint32_t& offset, uint64_t& lastTime,
                                  bool everyBlock, std::vector<dvrRecordDate>* dates) const {
  dvr::File idx, data;
  const char letter = drives_[drive].letter;
  if (!idx.OpenExisting(PathOf(PageIndexFileName(letter, page)), false)) return frame;
  if (!data.OpenExisting(PathOf(PageDataFileName(letter, page)), false)) return frame;
  auto blockLength = [&](uint32_t at, uint32_t& length) {
    uint8_t b[4];
    if (!data.ReadAt(b, 4, at)) return false;
    length = GetU32(b);
    return LengthFits(at, length);
  };
  // Without everyBlock, a record's block length is taken from the next record's offset and only
  // the block that ends the chain is read from the data file.
  std::vector<uint8_t> chunk((kChunkRecords + 1) * kIndexRecordSize);
  uint32_t k = frame;
  uint32_t expected = offset;
  uint64_t time = lastTime;
  bool lastDerived = false;
  uint32_t lastOffset = 0;
  bool stop = false;
  while (!stop) {
    size_t got = 0;
    idx.ReadAt(chunk.data(), chunk.size(), static_cast<uint64_t>(k) * kIndexRecordSize, &got);
    size_t n = got / kIndexRecordSize;
    if (n == 0) break;
    size_t usable = n > kChunkRecords ? kChunkRecords : n;
    for (size_t i = 0; i < usable; ++i) {
      dvrIndexRecord r = DecodeIndexRecord(&chunk[i * kIndexRecordSize]);
      uint64_t t = FullTimeKey(r);
      if (r.dataOffset != expected || !IsValidRecordTime(r) || t < time || k == UINT32_MAX) {
        stop = true;
        break;
      }
      uint32_t length = 0;
      bool derived = false;
      if (!everyBlock && i + 1 < n) {
        uint32_t next = GetU32(&chunk[(i + 1) * kIndexRecordSize + 16]);
        if (next > r.dataOffset + 4u) {
          length = next - r.dataOffset - 4;
          derived = LengthFits(r.dataOffset, length);
        }
      }
      if (!derived) {
        if (!blockLength(r.dataOffset, length)) {
          stop = true;
          break;
        }
      }
      lastDerived = derived;
      lastOffset = r.dataOffset;
      if (dates) dates->push_back(r.date);
      expected = r.dataOffset + 4 + length;
      time = t;
      ++k;
    }
    if (n <= kChunkRecords) break;
  }
  if (lastDerived && k > frame) {
    // The chain ended right after a length taken from the record behind it: the data file decides.
    uint32_t length = 0;
    if (blockLength(lastOffset, length)) {
      expected = lastOffset + 4 + length;
    } else {
      --k;
      expected = lastOffset;
      if (dates && !dates->empty()) dates->pop_back();
    }
  }
  offset = expected;
  lastTime = time;
  return k;
}

bool dvrFileSystem::CheckWritePosition(dvrWritePosition& w, std::string& why) {
  const dvrStorePosition& p = w.position;
  if (p.drive >= driveCount_) {
    why = "drive index " + std::to_string(p.drive) + " is not in the drive list";
    return false;
  }
  const dvrDriveRecord& d = drives_[p.drive];
  if (p.page >= d.pageCount) {
    why = "page " + std::to_string(p.page) + " is past the last page of drive " + std::string(1, d.letter);
    return false;
  }
  // A block that ends the page leaves the next offset at most 4 bytes past the limit.
  if (w.dataOffset > kPageDataLimit + 4) {
    why = "data offset " + std::to_string(w.dataOffset) + " is past the page's end";
    return false;
  }
  if (p.frame == 0) return true;
  int64_t size = dvr::FileSize(PathOf(PageIndexFileName(d.letter, p.page)));
  if (size >= 0 && static_cast<uint64_t>(p.frame) * kIndexRecordSize > static_cast<uint64_t>(size)) {
    why = "frame index " + std::to_string(p.frame) + " is past the page's index file";
    return false;
  }
  dvrIndexRecord r;
  uint32_t length = 0;
  if (!ReadIndexRecord(r, p.drive, p.page, p.frame - 1) || !ReadBlockLength(p.drive, p.page, r.dataOffset, length) ||
      !LengthFits(r.dataOffset, length)) {
    why = "the frame before it cannot be read";
    return false;
  }
  uint32_t end = r.dataOffset + 4 + length;
  if (end != w.dataOffset) {
    dvr::Logf("The write position's data offset %u does not follow frame %u of page %u of drive %c; resuming at %u.",
              w.dataOffset, p.frame - 1, p.page, d.letter, end);
    w.dataOffset = end;
    positionDirty_ = true;
    stateChangedAtStart_ = true;
  }
  return true;
}

void dvrFileSystem::LoadWritePosition() {
  std::string path = PathOf(kPositionPath);
  dvr::File f;
  std::string why;
  bool ok = false;
  if (f.OpenExisting(path, false)) {
    int64_t size = f.Size();
    uint8_t bytes[kPositionFileSize];
    if (size != static_cast<int64_t>(kPositionFileSize) || !f.ReadAt(bytes, sizeof bytes, 0)) {
      why = "it holds " + std::to_string(size) + " bytes instead of 16";
    } else {
      dvrWritePosition w = DecodePositionFile(bytes);
      ok = CheckWritePosition(w, why);
      if (ok) position_ = w;
    }
  } else if (errno != ENOENT) {
    why = "it cannot be opened (" + dvr::ErrnoText(errno) + ")";
  }
  f.Close();
  if (!ok) {
    dvr::Logf("%s", Tr(kPositionMissingText).c_str());
    if (!why.empty()) dvr::Logf("The write position file %s was refused: %s.", path.c_str(), why.c_str());
    RebuildWritePosition();
    positionDirty_ = true;
    stateChangedAtStart_ = true;
  }
  RollForward();
}

void dvrFileSystem::RebuildWritePosition() {
  // Resume after the newest frame: the page whose last record is newest; on a tie, the page
  // whose first record is newer (the one the ring moved into).
  bool found = false;
  int bestDrive = 0, bestPage = 0;
  uint64_t bestLast = 0, bestFirst = 0;
  for (int d = 0; d < driveCount_; ++d) {
    for (int p = 0; p < drives_[d].pageCount; ++p) {
      uint64_t last = 0;
      dvrIndexRecord first;
      if (!PageLastTime(d, p, last) || !ReadIndexRecord(first, d, p, 0)) continue;
      uint64_t firstTime = FullTimeKey(first);
      if (!found || last > bestLast || (last == bestLast && firstTime > bestFirst)) {
        found = true;
        bestDrive = d;
        bestPage = p;
        bestLast = last;
        bestFirst = firstTime;
      }
    }
  }
  position_ = {};
  if (!found) return;
  uint32_t k = drives_[bestDrive].pageImages[bestPage];
  uint32_t offset = 0;
  while (k > 0) {
    dvrIndexRecord r;
    uint32_t length = 0;
    if (ReadIndexRecord(r, bestDrive, bestPage, k - 1) && ReadBlockLength(bestDrive, bestPage, r.dataOffset, length) &&
        LengthFits(r.dataOffset, length)) {
      offset = r.dataOffset + 4 + length;
      break;
    }
    --k;
  }
  if (k != drives_[bestDrive].pageImages[bestPage]) {
    dvr::Logf("The last frames of page %d of drive %c cannot be read; %u frames are kept.", bestPage,
              drives_[bestDrive].letter, k);
    drives_[bestDrive].pageImages[bestPage] = k;
    countersDirty_[bestDrive] = true;
  }
  position_.position.drive = static_cast<uint8_t>(bestDrive);
  position_.position.page = static_cast<uint16_t>(bestPage);
  position_.position.frame = k;
  position_.dataOffset = offset;
}

void dvrFileSystem::RollForward() {
  std::lock_guard<std::mutex> guard(lock_);
  int d = position_.position.drive, p = position_.position.page;
  uint32_t k = position_.position.frame;
  uint32_t offset = position_.dataOffset;
  const dvrWritePosition saved = position_;
  // The time of the frame written before the position.
  uint64_t lastTime = 0;
  if (k > 0) {
    dvrIndexRecord r;
    if (ReadIndexRecord(r, d, p, k - 1)) lastTime = FullTimeKey(r);
  } else {
    int pd = d, pp = p;
    PreviousPageLocked(pd, pp);
    uint64_t t = 0;
    if ((pd != d || pp != p) && PageLastTime(pd, pp, t)) lastTime = t;
    // A page at frame 0 holds no counted frames: no days either.
    ClearDateSlotsLocked(d, p);
  }
  std::set<std::pair<int, int>> entered;
  std::vector<std::pair<int, int>> touched;
  uint64_t found = 0;
  for (;;) {
    std::vector<dvrRecordDate> dates;
    uint32_t end = WalkChain(d, p, k, offset, lastTime, true, &dates);
    for (const auto& date : dates) AddDateSlotLocked(d, p, date);
    found += end - k;
    if (end != k) touched.push_back({d, p});
    k = end;
    if (drives_[d].pageImages[p] != k) {
      drives_[d].pageImages[p] = k;
      countersDirty_[d] = true;
    }
    // Did the ring move on to the next page? Its first record then starts at offset 0 and is not
    // older than the last frame found. Without a frame to compare with, nothing tells a new page
    // from one of the ring's previous turn, so the walk ends.
    int nd = d, np = p;
    NextPageLocked(nd, np);
    if (lastTime == 0 || entered.count({nd, np})) break;
    dvrIndexRecord first;
    uint32_t length = 0;
    if (!ReadIndexRecord(first, nd, np, 0) || first.dataOffset != 0 || !IsValidRecordTime(first) ||
        FullTimeKey(first) < lastTime || !ReadBlockLength(nd, np, 0, length) || !LengthFits(0, length))
      break;
    entered.insert({nd, np});
    d = nd;
    p = np;
    k = 0;
    offset = 0;
    drives_[d].pageImages[p] = 0;
    countersDirty_[d] = true;
    ClearDateSlotsLocked(d, p);
  }
  position_.position.drive = static_cast<uint8_t>(d);
  position_.position.page = static_cast<uint16_t>(p);
  position_.position.frame = k;
  position_.dataOffset = offset;
  if (found > 0 || !(position_.position == saved.position) || position_.dataOffset != saved.dataOffset) {
    dvr::Logf("Recording resumes at page %d of drive %c, frame %u: %" PRIu64
              " frames written after the last save were found.",
              p, drives_[d].letter, k, found);
    // What the state is about to describe is made durable first.
    for (const auto& [td, tp] : touched) {
      FlushFileByName(PathOf(PageDataFileName(drives_[td].letter, tp)));
      FlushFileByName(PathOf(PageIndexFileName(drives_[td].letter, tp)));
    }
    positionDirty_ = true;
    dateTableDirty_ = true;
    stateChangedAtStart_ = true;
  }
}

// ---------------------------------------------------------------------------------------------
// Queueing and the writer's steps

int dvrFileSystem::QueueFrame(const uint8_t* payload, const dvrIndexRecord& record, uint32_t length) {
  if (passive_) return 1;
  if (!payload || length < 1 || length > kMaxStoredLength) return 0;
  int slot;
  {
    std::unique_lock<std::mutex> lk(lock_);
    if (queued_ >= kMaxQueuedFrames) {
      // Without a writer nothing drains the slots: the frame is not taken.
      if (!writerActive_ && !writerBusy_ && !saveBusy_) return 0;
      // A running writer frees a slot soon: wait for it as long as the caller would sleep before
      // trying again, and only then answer "busy".
      ++producersWaiting_;
      bool freed = slotFreed_.wait_for(lk, std::chrono::milliseconds(kQueueWaitMs),
                                       [this] { return queued_ < kMaxQueuedFrames; });
      --producersWaiting_;
      if (!freed) return 2;
    }
    slot = (head_ + queued_) % kFrameSlotCount;
    ++queued_;
    slots_[slot].ready = false;
  }
  // The copy runs outside the lock; the writer takes a slot only once it is marked ready.
  uint8_t* buffer = slotMemory_.data() + static_cast<size_t>(slot) * kFrameSlotSize;
  PutU32(buffer, length);
  std::memcpy(buffer + 4, payload, length);
  bool wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    slots_[slot].length = length;
    slots_[slot].record = record;
    slots_[slot].ready = true;
    wake = writerWaiting_;
  }
  if (wake) frameQueued_.notify_one();
  return 1;
}

bool dvrFileSystem::WaitForFrame(int& slot) {
  std::unique_lock<std::mutex> lk(lock_);
  for (;;) {
    if (queued_ > 0 && slots_[head_].ready) {
      writerBusy_ = true;
      slot = head_;
      return true;
    }
    if (queued_ == 0 && writer_ && writer_->TestDestroy()) return false;
    uint64_t now = dvr::MonotonicMs();
    uint64_t wait = 1000;
    if (unsavedFrames_) {
      uint64_t due = lastSaveMs_.load() + kSaveIntervalMs;
      wait = due > now ? std::min<uint64_t>(due - now, 1000) : 0;
    }
    if (wait == 0 && queued_ == 0) {
      slot = -1;
      return true;
    }
    writerWaiting_ = true;
    frameQueued_.wait_for(lk, std::chrono::milliseconds(wait ? wait : 1));
    writerWaiting_ = false;
  }
}

int dvrFileSystem::ReleaseSlot(bool& saveDue) {
  std::lock_guard<std::mutex> guard(lock_);
  if (written_.valid) {
    // The frame counts: both of its writes completed.
    const int d = written_.drive, p = written_.page;
    AddDateSlotLocked(d, p, written_.date);
    position_.position.frame = written_.frame + 1;
    position_.dataOffset = written_.end;
    drives_[d].pageImages[p] = written_.frame + 1;
    countersDirty_[d] = true;
    positionDirty_ = true;
    unsavedFrames_ = true;
    written_.valid = false;
  }
  saveDue = unsavedFrames_ && dvr::MonotonicMs() >= lastSaveMs_.load() + kSaveIntervalMs;
  Slot& s = slots_[head_];
  s.ready = false;
  s.length = 0;
  head_ = (head_ + 1) % kFrameSlotCount;
  --queued_;
  // Waiting producers are woken once half the slots are free, so one wake-up lets each queue
  // several frames (a wait that times out takes any free slot).
  if (producersWaiting_ > 0 && queued_ <= kMaxQueuedFrames / 2) slotFreed_.notify_all();
  if (queued_ > 0 && slots_[head_].ready) return head_;  // stays busy
  writerBusy_ = false;
  return -1;
}

void dvrFileSystem::ClosePageFiles(bool flush) {
  if (flush) {
    if (dataFile_.IsOpen()) dataFile_.SyncData();
    if (indexFile_.IsOpen()) indexFile_.SyncData();
  }
  dataFile_.Close();
  indexFile_.Close();
  openDrive_ = openPage_ = -1;
}

bool dvrFileSystem::OpenWritePage(int d, int p) {
  ClosePageFiles(true);
  std::string dataPath = PathOf(PageDataFileName(drives_[d].letter, p));
  std::string indexPath = PathOf(PageIndexFileName(drives_[d].letter, p));
  const std::string* failed = nullptr;
  if (!dataFile_.OpenExisting(dataPath, true))
    failed = &dataPath;
  else if (!indexFile_.OpenExisting(indexPath, true))
    failed = &indexPath;
  if (failed) {
    int err = errno;
    pageLog_.Write("The page file " + *failed + " cannot be opened for writing (" + dvr::ErrnoText(err) +
                   "); recording goes on in the next page.");
    ClosePageFiles(false);
    return false;
  }
  openDrive_ = d;
  openPage_ = p;
  writeFailures_ = 0;
  return true;
}

bool dvrFileSystem::TakeNextPage() {
  ClosePageFiles(true);
  int total = 0;
  for (int d = 0; d < driveCount_; ++d) total += drives_[d].pageCount;
  int d = position_.position.drive, p = position_.position.page;
  for (int i = 0; i < total; ++i) {
    NextPageLocked(d, p);  // page counts never change after construction
    // A page that cannot be opened is passed over and keeps its frames and counter.
    if (OpenWritePage(d, p)) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        position_.position.drive = static_cast<uint8_t>(d);
        position_.position.page = static_cast<uint16_t>(p);
        position_.position.frame = 0;
        position_.dataOffset = 0;
        drives_[d].pageImages[p] = 0;
        ClearDateSlotsLocked(d, p);
        countersDirty_[d] = true;
        positionDirty_ = true;
      }
      SaveState(false);
      return true;
    }
  }
  return false;
}

void dvrFileSystem::WriteSlot(int slot) {
  const Slot& s = slots_[slot];
  const uint32_t length = s.length;
  const uint8_t* block = slotMemory_.data() + static_cast<size_t>(slot) * kFrameSlotSize;
  uint64_t now = dvr::MonotonicMs();
  auto lose = [&](const std::string& why) {
    ++lostFrames_;
    writeLog_.Write("A frame was not stored: " + why + ".");
  };
  const bool open = dataFile_.IsOpen() && openDrive_ == position_.position.drive && openPage_ == position_.position.page;
  if (!open) {
    if (now < retryOpenAtMs_) return lose("no page file can be opened");
    if (!OpenWritePage(position_.position.drive, position_.position.page) && !TakeNextPage()) {
      retryOpenAtMs_ = now + kReopenDelayMs;
      return lose("no page file can be opened");
    }
  }
  if (static_cast<uint64_t>(position_.dataOffset) + length > kPageDataLimit && !TakeNextPage()) {
    retryOpenAtMs_ = now + kReopenDelayMs;
    return lose("no page file can be opened");
  }
  const int d = position_.position.drive, p = position_.position.page;
  const uint32_t k = position_.position.frame;
  const uint32_t offset = position_.dataOffset;
  dvrIndexRecord r = s.record;
  r.dataOffset = offset;
  std::memset(r.reserved1, 0, sizeof r.reserved1);
  r.reserved2 = 0;
  uint8_t bytes[kIndexRecordSize];
  EncodeIndexRecord(r, bytes);
  bool ok = dataFile_.WriteAt(block, 4 + static_cast<size_t>(length), offset);
  const char* what = "data";
  if (ok) {
    what = "index";
    ok = indexFile_.WriteAt(bytes, sizeof bytes, static_cast<uint64_t>(k) * kIndexRecordSize);
  }
  if (!ok) {
    int err = errno;
    lose(std::string("writing the ") + what + " file of page " + std::to_string(p) + " of drive " +
         std::string(1, drives_[d].letter) + " failed (" + dvr::ErrnoText(err) + ")");
    if (++writeFailures_ >= kWriteFailuresBeforeMoving) {
      pageLog_.Write("Page " + std::to_string(p) + " of drive " + std::string(1, drives_[d].letter) +
                     " keeps failing; recording goes on in the next page.");
      if (!TakeNextPage()) retryOpenAtMs_ = now + kReopenDelayMs;
    }
    return;
  }
  writeFailures_ = 0;
  written_ = {true, d, p, k, offset + 4 + length, r.date};
  ++storedFrames_;
}

void dvrFileSystem::MaybePeriodicSave() {
  bool due;
  {
    std::lock_guard<std::mutex> guard(lock_);
    due = unsavedFrames_ && dvr::MonotonicMs() >= lastSaveMs_.load() + kSaveIntervalMs;
  }
  if (due) SaveState(false);
}

// ---------------------------------------------------------------------------------------------
// Saving

bool dvrFileSystem::Save() {
  if (passive_) return true;
  return SaveState(true);
}

bool dvrFileSystem::SaveState(bool everything) {
  std::lock_guard<std::mutex> saving(saveMutex_);
  dvrWritePosition w;
  std::vector<int> masterDrives;
  std::vector<uint32_t> counters;
  std::string dateBytes;
  bool writeDates;
  bool savedCounters[kMaxDrives] = {};
  {
    std::lock_guard<std::mutex> guard(lock_);
    saveBusy_ = true;
    w = position_;
    for (int d = 0; d < driveCount_; ++d) {
      if (!everything && !countersDirty_[d]) continue;
      masterDrives.push_back(d);
      counters.insert(counters.end(), drives_[d].pageImages, drives_[d].pageImages + kMaxPagesPerDrive);
      countersDirty_[d] = false;
      savedCounters[d] = true;
    }
    writeDates = everything || dateTableDirty_;
    if (writeDates) {
      dateBytes.resize(kDateTableFileSize);
      uint8_t* out = reinterpret_cast<uint8_t*>(dateBytes.data());
      for (size_t i = 0; i < kDateTableSlots; ++i) EncodeDateSlot(dateTable_[i], out + i * kDateSlotSize);
      dateTableDirty_ = false;
    }
    positionDirty_ = false;
    unsavedFrames_ = false;
  }
  lastSaveMs_ = dvr::MonotonicMs();
  // The page files come first: the state must never describe frames that are not on disk.
  const char letter = drives_[w.position.drive].letter;
  FlushFileByName(PathOf(PageDataFileName(letter, w.position.page)));
  FlushFileByName(PathOf(PageIndexFileName(letter, w.position.page)));

  bool ok = true;
  std::string why;
  for (size_t i = 0; i < masterDrives.size(); ++i) {
    int d = masterDrives[i];
    uint8_t bytes[kMasterFileSize];
    EncodeMasterFile(&counters[i * kMaxPagesPerDrive], bytes);
    std::string path = PathOf(MasterFileName(drives_[d].letter));
    if (!dvr::ReplaceFileAtomically(path, std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes), 0644,
                                    &why)) {
      saveLog_.Write("The page counter file " + path + " cannot be written: " + why + ".");
      ok = false;
    } else {
      savedCounters[d] = false;
    }
  }
  if (ok && writeDates) {
    std::string path = PathOf(kDateTablePath);
    if (!dvr::ReplaceFileAtomically(path, dateBytes, 0644, &why)) {
      saveLog_.Write("The date table " + path + " cannot be written: " + why + ".");
      ok = false;
    }
  }
  // The position goes last: an older position is rolled forward at the next start.
  if (ok) {
    uint8_t bytes[kPositionFileSize];
    EncodePositionFile(w, bytes);
    std::string path = PathOf(kPositionPath);
    if (!dvr::ReplaceFileAtomically(path, std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes), 0644,
                                    &why)) {
      saveLog_.Write("The write position file " + path + " cannot be written: " + why + ".");
      ok = false;
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    saveBusy_ = false;
    if (!ok) {
      for (int d = 0; d < driveCount_; ++d) countersDirty_[d] = countersDirty_[d] || savedCounters[d];
      dateTableDirty_ = dateTableDirty_ || writeDates;
      positionDirty_ = true;
      unsavedFrames_ = true;
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Writer control and small accessors

void dvrFileSystem::StartWriter() {
  if (passive_ || writer_) return;
  writer_ = std::make_unique<dvrFileWriter>(*this);
  {
    std::lock_guard<std::mutex> guard(lock_);
    writerActive_ = true;
  }
  writer_->Run();
}

void dvrFileSystem::StopWriter() {
  if (passive_ || !writer_) return;
  writer_->RequestStop();
  writer_->Wait();
  writer_.reset();
  std::lock_guard<std::mutex> guard(lock_);
  writerActive_ = false;
}

void dvrFileSystem::AddDateSlot(int drive, int page, const dvrRecordDate& date) {
  if (passive_) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (InRangeLocked(drive, page)) AddDateSlotLocked(drive, page, date);
}

void dvrFileSystem::ClearDateSlots(int drive, int page) {
  if (passive_) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (InRangeLocked(drive, page)) ClearDateSlotsLocked(drive, page);
}

void dvrFileSystem::AddDateSlotLocked(int drive, int page, const dvrRecordDate& date) {
  if (!IsValidDate(date)) return;
  dvrDateSlot* slots = &dateTable_[DateSlotIndex(drive, page, 0)];
  for (int s = 0; s < kDateSlotsPerPage; ++s) {
    if (slots[s].state == kDateSlotUsed && SameDate(slots[s].date, date)) return;
    if (slots[s].state == kDateSlotFree) {
      slots[s].date = date;
      slots[s].zero = 0;
      slots[s].state = kDateSlotUsed;
      slots[s].reserved = 0;
      dateTableDirty_ = true;
      return;
    }
  }
}

void dvrFileSystem::ClearDateSlotsLocked(int drive, int page) {
  dvrDateSlot* slots = &dateTable_[DateSlotIndex(drive, page, 0)];
  for (int s = 0; s < kDateSlotsPerPage; ++s) {
    if (slots[s].state == kDateSlotFree && DateKey(slots[s].date) == 0 && slots[s].zero == 0) continue;
    slots[s] = dvrDateSlot{};
    dateTableDirty_ = true;
  }
}

bool dvrFileSystem::InRangeLocked(int drive, int page) const {
  return !passive_ && drive >= 0 && drive < driveCount_ && page >= 0 && page < drives_[drive].pageCount;
}

void dvrFileSystem::NextPageLocked(int& drive, int& page) const {
  if (++page >= drives_[drive].pageCount) {
    page = 0;
    if (++drive >= driveCount_) drive = 0;
  }
}

void dvrFileSystem::PreviousPageLocked(int& drive, int& page) const {
  if (--page < 0) {
    if (--drive < 0) drive = driveCount_ - 1;
    page = drives_[drive].pageCount - 1;
  }
}

uint32_t dvrFileSystem::GetPageImages(int drive, int page) const {
  std::lock_guard<std::mutex> guard(lock_);
  return InRangeLocked(drive, page) ? drives_[drive].pageImages[page] : 0;
}

char dvrFileSystem::GetDriveLetter(int drive) const {
  return drive >= 0 && drive < driveCount_ ? drives_[drive].letter : 0;
}

int dvrFileSystem::GetPageCount(int drive) const {
  return drive >= 0 && drive < driveCount_ ? drives_[drive].pageCount : 0;
}

dvrWritePosition dvrFileSystem::GetWritePosition() const {
  std::lock_guard<std::mutex> guard(lock_);
  return position_;
}

void dvrFileSystem::GetDateSlots(int drive, int page, dvrDateSlot* out10) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (int s = 0; s < kDateSlotsPerPage; ++s)
    out10[s] = InRangeLocked(drive, page) ? dateTable_[DateSlotIndex(drive, page, s)] : dvrDateSlot{};
}

void dvrFileSystem::RateLimitedLog::Write(const std::string& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  uint64_t now = dvr::MonotonicMs();
  if (any_ && now < lastMs_ + kLogIntervalMs) {
    ++suppressed_;
    return;
  }
  std::string line = message;
  if (suppressed_ > 0) line += " (" + std::to_string(suppressed_) + " similar messages left out)";
  dvr::LogWrite(dvr::EscapeControl(line));
  any_ = true;
  lastMs_ = now;
  suppressed_ = 0;
}
