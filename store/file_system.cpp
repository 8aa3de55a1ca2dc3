#include "store/file_system.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/drives.h"
#include "platform/log.h"

dvrFileSystem* g_fileSystem = nullptr;

namespace {

constexpr unsigned kReopenDelayMs = 1000;

bool NoRoom(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }
constexpr int kWriteFailuresBeforeMoving = 3;
// Bytes of blocks the writer writes in one go before it frees their slots.
constexpr uint64_t kRunBytes = 64 * 1024;
// How far ahead of the frames a page's old blocks are zeroed in one go.
constexpr uint64_t kClearStretch = 8u << 20;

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
  fs.writerThread_ = std::this_thread::get_id();
  fs.lastSaveMs_ = dvr::MonotonicMs();
  for (;;) {
    int count = 0;
    if (!fs.WaitForFrames(count)) break;
    if (count > 0) {
      if (fs.WriteFrames(count)) fs.SaveState(false);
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
  if (const char* limit = std::getenv("DVR_STORE_PAGE_LIMIT"))
    SetPageLimit(static_cast<uint32_t>(std::strtoul(limit, nullptr, 0)));
  dateTable_.assign(kDateTableSlots, dvrDateSlot{});
  slotMemory_.assign(static_cast<size_t>(kFrameSlotCount) * kFrameSlotSize, 0);
  for (int i = 0; i < kFrameSlotCount; ++i) freeSlots_[i] = kFrameSlotCount - 1 - i;
  freeCount_ = kFrameSlotCount;
  Recover();
  VoidAheadOfWritePosition();
  // The start leaves a marker that no longer says "stopped cleanly", and all of the state when
  // it was not all of one save.
  const uint64_t generation = generation_;
  SaveState(stateChangedAtStart_);
  if (generation_ == generation && startedClean_) ClearCleanMark();
  if (startWriter) StartWriter();
}

void dvrFileSystem::SetPageLimit(uint32_t bytes) {
  if (bytes >= kStoredFrameHeaderSize + 4 && bytes <= kPageDataLimit) pageLimit_ = bytes;
}

void dvrFileSystem::SetCrashHook(CrashHook hook) {
  std::lock_guard<std::mutex> guard(lock_);
  crashHook_ = std::move(hook);
}

bool dvrFileSystem::CrashAt(const char* point) {
  CrashHook hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    hook = crashHook_;
  }
  if (hook && hook(point)) crashed_ = true;
  return crashed_;
}

dvrFileSystem::~dvrFileSystem() {
  StopWriter();
  // What did not change since the last save is on disk as it is: the stop writes the rest.
  if (passive_ || SaveState(false, true) || crashed_) return;
  std::lock_guard<std::mutex> saving(saveMutex_);
  if (!lastSaveOk_)
    dvr::Logf("The store stops without saving its state (%s); the next start finds the frames written since its "
              "last save.",
              lastSaveWhy_.c_str());
}

void dvrFileSystem::ClearCleanMark() {
  const std::string path = PathOf(kSaveMarkerPath);
  std::string why;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    why = "it cannot be removed: " + dvr::ErrnoText(errno);
  else if (!dvr::SyncDirectory(path.substr(0, path.rfind('/')), &why))
    why = "its folder cannot be flushed: " + why;
  else
    return;
  // Frames recorded now would lie past a position that the mark says ends the recording: the
  // next start would write over them.
  recordingBlocked_ = true;
  dvr::Logf("The store cannot clear the mark of its clean stop %s (%s): recording does not start.", path.c_str(),
            why.c_str());
}

bool dvrFileSystem::VoidAhead(uint32_t frame, uint32_t offset, std::string& why) {
  const int64_t indexSize = indexFile_.Size();
  const uint64_t from = uint64_t{frame} * kIndexRecordSize;
  cleared_ = {};
  if (!indexFile_.ZeroRange(from, indexSize > static_cast<int64_t>(from) ? indexSize - from : 0) ||
      !indexFile_.SyncData()) {
    why = "the index file of page " + std::to_string(openPage_) + " of drive " +
          std::string(1, drives_[openDrive_].letter) + " cannot be cleared (" + dvr::ErrnoText(errno) + ")";
    return false;
  }
  // The old blocks go a stretch at a time ahead of the frames (ClearBlocksTo): no record can
  // name a block before the bytes under it are zeros on disk.
  cleared_ = {openDrive_, openPage_, offset};
  return true;
}

bool dvrFileSystem::ClearBlocksTo(uint64_t end) {
  if (cleared_.drive != openDrive_ || cleared_.page != openPage_) {
    std::string why;
    if (!VoidAhead(position_.position.frame, position_.dataOffset, why)) return false;
  }
  if (end <= cleared_.dataTo) return true;
  // A block that ends the page ends 4 bytes past its limit at most.
  const uint64_t ahead = std::min<uint64_t>(cleared_.dataTo + kClearStretch, uint64_t{pageLimit_} + 4);
  const uint64_t to = std::max(end, ahead);
  if (!dataFile_.ZeroRange(cleared_.dataTo, to - cleared_.dataTo) || !dataFile_.SyncData()) return false;
  cleared_.dataTo = to;
  return true;
}

void dvrFileSystem::VoidAheadOfWritePosition() {
  tailVoid_ = false;
  if (driveCount_ == 0) return;
  const dvrWritePosition w = position_;
  if (!OpenWritePage(w.position.drive, w.position.page)) return;  // said; the writer moves on
  std::string why;
  tailVoid_ = VoidAhead(w.position.frame, w.dataOffset, why);
  if (!tailVoid_)
    dvr::Logf("The write page cannot be cleared past the write position: %s; until the next page change a crash is "
              "recovered from the page files.",
              why.c_str());
}

bool dvrFileSystem::FlushWritePage(const dvrWritePosition& w, std::string& why) {
  const bool writerSide = !writer_ || std::this_thread::get_id() == writerThread_.load();
  if (writerSide && !pageSyncWhy_.empty()) {
    why = pageSyncWhy_;
    pageSyncWhy_.clear();
    return false;
  }
  const int d = w.position.drive, p = w.position.page;
  // Through the writer's own descriptors while they are open: a flush error is told to them.
  const bool open = writerSide && dataFile_.IsOpen() && openDrive_ == d && openPage_ == p;
  const std::string names[2] = {PageDataFileName(drives_[d].letter, p), PageIndexFileName(drives_[d].letter, p)};
  for (int i = 0; i < 2; ++i) {
    dvr::File own;
    const dvr::File* f = open ? (i == 0 ? &dataFile_ : &indexFile_) : &own;
    // A page file that does not open holds nothing this run wrote.
    if (!open && !own.OpenExisting(PathOf(names[i]), false)) continue;
    if (!f->SyncData()) {
      why = "the page file " + PathOf(names[i]) + " cannot be flushed (" + dvr::ErrnoText(errno) + ")";
      return false;
    }
  }
  return true;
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

// ---------------------------------------------------------------------------------------------
// Queueing and the writer's steps

int dvrFileSystem::QueueFrame(const uint8_t* payload, const dvrIndexRecord& record, uint32_t length) {
  if (passive_) return 1;
  if (!payload || length < 1 || length > kMaxStoredLength) return 0;
  int slot;
  bool halfFull;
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
    slot = freeSlots_[--freeCount_];
    ++queued_;
    halfFull = queued_ >= kWakeQueued;
    Slot& s = slots_[slot];
    s.inUse = true;
    s.ready = false;
    s.taken = false;
    s.ticket = nextTicket_++;
  }
  // The copy runs outside the lock; the writer takes a slot once it is marked ready, in the order
  // the slots were handed out. It is woken only when it sleeps without a beat to come, or when
  // half the slots are in use (it looks at the slots again after saying so).
  uint8_t* buffer = slotMemory_.data() + static_cast<size_t>(slot) * kFrameSlotSize;
  PutU32(buffer, length);
  std::memcpy(buffer + 4, payload, length);
  slots_[slot].length = length;
  slots_[slot].record = record;
  slots_[slot].ready = true;
  if (writerWaiting_ && (halfFull || writerIdle_)) {
    std::lock_guard<std::mutex> guard(lock_);
    frameQueued_.notify_one();
  }
  return 1;
}

int dvrFileSystem::TakeReadySlotsLocked() {
  // A slot still being copied into holds back no other: a camera's next frame comes only after
  // its last one was copied in, so each camera's frames keep their order.
  int count = 0;
  for (int i = 0; i < kFrameSlotCount; ++i) {
    const Slot& s = slots_[i];
    if (s.inUse && !s.taken && s.ready) batch_[count++] = i;
  }
  std::sort(batch_, batch_ + count, [this](int a, int b) { return slots_[a].ticket < slots_[b].ticket; });
  for (int i = 0; i < count; ++i) slots_[batch_[i]].taken = true;
  return count;
}

void dvrFileSystem::StartBatchLocked(uint64_t now, bool atBeat) {
  writerBusy_ = true;
  // A stream that keeps the beat busy, or brings frames faster than it, is taken on the beat.
  beatMode_ = atBeat || now < lastBatchMs_ + kBatchBeatMs;
  lastBatchMs_ = now;
  nextBatchMs_ = now + kBatchBeatMs;
}

bool dvrFileSystem::WaitForFrames(int& count) {
  std::unique_lock<std::mutex> lk(lock_);
  bool beatWait = false;  // the last wait was for the beat
  for (;;) {
    const bool stopping = writer_ && writer_->TestDestroy();
    if (queued_ == 0 && stopping) return false;
    const uint64_t now = dvr::MonotonicMs();
    // In step with a busy stream frames wait for the beat (or half-full slots); otherwise each is
    // taken as it comes. Either way one wake-up takes a batch.
    const bool open = !beatMode_ || now >= nextBatchMs_ || stopping || queued_ >= kWakeQueued;
    count = open ? TakeReadySlotsLocked() : 0;
    if (count > 0) {
      StartBatchLocked(now, beatWait);
      return true;
    }
    if (beatWait) beatMode_ = false;  // the beat found nothing: the stream has thinned
    uint64_t wait = 1000;
    if (unsavedFrames_) {
      uint64_t due = lastSaveMs_.load() + kSaveIntervalMs;
      wait = due > now ? std::min<uint64_t>(due - now, 1000) : 0;
    }
    if (wait == 0 && queued_ == 0) return true;
    beatWait = !open;
    if (beatWait) wait = std::min<uint64_t>(wait ? wait : 1, nextBatchMs_ - now);
    // Said before the last look: a frame marked ready after it sees the flags and wakes us.
    writerIdle_ = open;
    writerWaiting_ = true;
    count = open ? TakeReadySlotsLocked() : 0;
    if (count == 0) {
      frameQueued_.wait_for(lk, std::chrono::milliseconds(wait ? wait : 1));
      ++writerWakeups_;
    }
    writerWaiting_ = false;
    writerIdle_ = false;
    if (count > 0) {
      StartBatchLocked(dvr::MonotonicMs(), false);
      return true;
    }
  }
}

bool dvrFileSystem::ReleaseSlots(int from, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int i = from; i < from + count; ++i) {
    const int slot = batch_[i];
    Written& w = written_[slot];
    if (w.valid) {
      // The frame counts: both of its writes completed.
      const int d = w.drive, p = w.page;
      if (move_.active) CommitMoveLocked();
      AddDateSlotLocked(d, p, w.date);
      position_.position.frame = w.frame + 1;
      position_.dataOffset = w.end;
      drives_[d].pageImages[p] = w.frame + 1;
      countersDirty_[d] = true;
      positionDirty_ = true;
      unsavedFrames_ = true;
      w.valid = false;
    }
    Slot& s = slots_[slot];
    s.ready = false;
    s.inUse = false;
    s.length = 0;
    freeSlots_[freeCount_++] = slot;
    --queued_;
  }
  // Waiting producers are woken once half the slots are free, as many as there are free slots, so
  // one wake-up lets each queue a frame or more (a wait that times out takes any free slot).
  if (producersWaiting_ > 0 && queued_ <= kMaxQueuedFrames / 2)
    for (int i = std::min(producersWaiting_, kMaxQueuedFrames - queued_); i > 0; --i) slotFreed_.notify_one();
  writerBusy_ = false;
  const bool pageChanged = moveSaveDue_;
  moveSaveDue_ = false;
  return pageChanged || (unsavedFrames_ && dvr::MonotonicMs() >= lastSaveMs_.load() + kSaveIntervalMs);
}

bool dvrFileSystem::WriteFrames(int count) {
  bool saveDue = false;
  int done = 0;
  while (done < count) {
    const uint32_t length = slots_[batch_[done]].length;
    if (!PrepareWrite(length)) {
      saveDue |= ReleaseSlots(done, 1);
      ++done;
      continue;
    }
    // The frames after it that still fit in the page go with it (their blocks lie back to back),
    // up to a few hundred kilobytes, so that slots come free while the writer writes on.
    int n = 1;
    uint64_t end = uint64_t{position_.dataOffset} + 4 + length;
    uint64_t bytes = 4 + length;
    while (done + n < count && bytes < kRunBytes) {
      const uint32_t next = slots_[batch_[done + n]].length;
      if (end + next > pageLimit_) break;
      bytes += 4 + next;
      end += 4 + next;
      ++n;
    }
    if (WriteRun(done, n)) {
      saveDue |= ReleaseSlots(done, n);
    } else {
      // Something failed: frame by frame, so that each failure is met and counted on its own.
      for (int i = done; i < done + n; ++i) {
        WriteSlot(batch_[i]);
        saveDue |= ReleaseSlots(i, 1);
      }
    }
    done += n;
  }
  return saveDue;
}

bool dvrFileSystem::WriteRun(int from, int n) {
  const int d = position_.position.drive, p = position_.position.page;
  const uint32_t k = position_.position.frame;
  uint32_t offset = position_.dataOffset;
  struct iovec blocks[kFrameSlotCount];
  uint8_t records[kFrameSlotCount * kIndexRecordSize];
  for (int i = 0; i < n; ++i) {
    const int at = batch_[from + i];
    const uint32_t length = slots_[at].length;
    blocks[i].iov_base = slotMemory_.data() + static_cast<size_t>(at) * kFrameSlotSize;
    blocks[i].iov_len = 4 + static_cast<size_t>(length);
    const dvrRecordDate date = EncodeSlotRecord(at, offset, records + static_cast<size_t>(i) * kIndexRecordSize);
    written_[at] = {true, d, p, k + static_cast<uint32_t>(i), offset + 4 + length, date};
    offset += 4 + length;
  }
  // The blocks first, then their records: a record never names a block that is not written.
  size_t dataWritten = 0;
  const bool ok = ClearBlocksTo(offset) && dataFile_.WriteVAt(blocks, n, position_.dataOffset, &dataWritten) &&
                  indexFile_.WriteAt(records, static_cast<size_t>(n) * kIndexRecordSize, uint64_t{k} * kIndexRecordSize);
  moveOverwritten_ = moveOverwritten_ || dataWritten > 0;
  if (ok) {
    writeFailures_ = 0;
    storedFrames_ += static_cast<uint64_t>(n);
    if (full_ || !fullDrives_.empty()) GoOnWithRoom();
    return true;
  }
  for (int i = 0; i < n; ++i) written_[batch_[from + i]].valid = false;
  return false;
}

void dvrFileSystem::ClosePageFiles(bool flush) {
  // After a simulated crash nothing more reaches the disk, a flush included.
  if (flush && !crashed_) {
    for (const dvr::File* f : {&dataFile_, &indexFile_})
      if (f->IsOpen() && !f->SyncData() && pageSyncWhy_.empty())
        pageSyncWhy_ = "the page file " + f->Path() + " cannot be flushed (" + dvr::ErrnoText(errno) + ")";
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

bool dvrFileSystem::TakeNextPage(bool pageFull) {
  ClosePageFiles(true);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (move_.active) CommitMoveLocked();
  }
  int total = 0;
  for (int d = 0; d < driveCount_; ++d) total += drives_[d].pageCount;
  const int fromDrive = position_.position.drive, fromPage = position_.position.page;
  int d = fromDrive, p = fromPage;
  for (int i = 0; i < total; ++i) {
    NextPageLocked(d, p);  // page counts never change after construction
    if (d == fromDrive && p == fromPage && !pageFull) break;
    // A page that cannot be opened is passed over and keeps its frames and counter.
    if (!OpenWritePage(d, p)) continue;
    {
      std::lock_guard<std::mutex> guard(lock_);
      move_.active = true;
      move_.committed = false;
      move_.from = position_;
      move_.frames = drives_[d].pageImages[p];
      std::copy_n(&dateTable_[DateSlotIndex(d, p, 0)], kDateSlotsPerPage, move_.days);
      moveOverwritten_ = false;
      // Readers see the page empty at once: its blocks are being written over.
      position_.position.drive = static_cast<uint8_t>(d);
      position_.position.page = static_cast<uint16_t>(p);
      position_.position.frame = 0;
      position_.dataOffset = 0;
      drives_[d].pageImages[p] = 0;
      ClearDateSlotsLocked(d, p);
    }
    return true;
  }
  return false;
}

bool dvrFileSystem::ClearMovedPage(std::string& why, int& err) {
  // A disk that takes no write erases nothing: the page's first bytes are written again as they
  // are before its old frames are given up.
  uint8_t head[4096], record[kIndexRecordSize];
  size_t got = 0, gotRecord = 0;
  // A hole is not written: that would take room the frames need.
  auto dataAtStart = [](const dvr::File& f) { return ::lseek(f.Descriptor(), 0, SEEK_DATA) == 0; };
  if (dataAtStart(dataFile_)) dataFile_.ReadAt(head, sizeof head, 0, &got);
  if (dataAtStart(indexFile_)) indexFile_.ReadAt(record, sizeof record, 0, &gotRecord);
  if ((got > 0 && !dataFile_.WriteAt(head, got, 0)) || (gotRecord > 0 && !indexFile_.WriteAt(record, gotRecord, 0))) {
    err = errno;
    why = "writing page " + std::to_string(openPage_) + " of drive " + std::string(1, drives_[openDrive_].letter) +
          " failed (" + dvr::ErrnoText(err) + ")";
    return false;
  }
  // Its old frames are made void on disk before any state names the page as the write page:
  // after a crash every valid record chained on it is then a frame of this pass, and a record
  // whose block did not reach the disk finds zeros, not an earlier pass's picture.
  const bool cleared = VoidAhead(0, 0, why);
  err = cleared ? 0 : errno;
  std::lock_guard<std::mutex> guard(lock_);
  moveOverwritten_ = true;  // what is left of its old frames is given up
  if (cleared) {
    tailVoid_ = true;
    move_.frames = 0;
    for (dvrDateSlot& slot : move_.days) slot = dvrDateSlot{};
  }
  return cleared;
}

void dvrFileSystem::CommitMoveLocked() {
  // A move saved before the page was written needs no save of its own.
  if (!move_.committed) moveSaveDue_ = true;
  move_.active = false;
  countersDirty_[position_.position.drive] = true;
  positionDirty_ = true;
}

bool dvrFileSystem::CommitMove() {
  std::string why;
  int err = 0;
  if (!ClearMovedPage(why, err)) {
    const int d = position_.position.drive;
    if (!full_) writeLog_.Write("A frame was not stored: " + why + ".");  // and counted by the caller
    const bool noRoom = NoRoomFor(d, err);
    AbandonMove(moveOverwritten_);
    if (noRoom) {
      StopWhileFull();
    } else {
      pageLog_.Write("The page moved to cannot be made ready for recording: " + why + ".");
      retryOpenAtMs_ = dvr::MonotonicMs() + kReopenDelayMs;
    }
    return false;
  }
  CrashAt("page-cleared");  // the move's save then writes nothing
  {
    std::lock_guard<std::mutex> guard(lock_);
    move_.committed = true;
    countersDirty_[position_.position.drive] = true;
    dateTableDirty_ = true;
    positionDirty_ = true;
  }
  movingSave_ = true;
  const bool saved = SaveState(false);
  movingSave_ = false;
  if (saved && CrashAt("page-moved")) return false;
  if (crashed_) return false;
  if (!saved) {
    // The ring stays where the saved state says it is; the page moved to was cleared for nothing.
    AbandonMove(false);
    StopUntilSaved();
    return false;
  }
  GoOnSaved();
  return true;
}

std::string dvrFileSystem::SaveFailureCause() const {
  // The error and the drive: a full disk is one cause whichever state file it refuses first.
  return std::to_string(lastSaveError_.load()) + ":" + std::string(1, lastSaveDrive_.load());
}

void dvrFileSystem::StopUntilSaved() {
  ClosePageFiles(false);
  retryOpenAtMs_ = dvr::MonotonicMs() + kReopenDelayMs;
  const int err = lastSaveError_.load();
  const char drive = lastSaveDrive_.load();
  {
    // What follows says why saves fail: the periodic ones say it no more.
    std::lock_guard<std::mutex> saving(saveMutex_);
    loggedCause_ = SaveFailureCause();
  }
  if (NoRoom(err)) {
    if (drive && fullDrives_.find(drive) == std::string::npos) fullDrives_ += drive;
    StopWhileFull();
    return;
  }
  if (saveStopped_ || full_) return;
  saveStopped_ = true;
  std::string why;
  {
    std::lock_guard<std::mutex> saving(saveMutex_);
    why = lastSaveWhy_;
  }
  dvr::Logf("The store cannot save its state (%s): recording stops until its state can be saved.", why.c_str());
}

void dvrFileSystem::GoOnSaved() {
  if (full_) GoOnWithRoom();
  if (!saveStopped_) return;
  saveStopped_ = false;
  dvr::Logf("The store's state is saved again: recording goes on at page %d of drive %c.", position_.position.page,
            drives_[position_.position.drive].letter);
}

void dvrFileSystem::AbandonMove(bool overwritten) {
  ClosePageFiles(false);
  std::lock_guard<std::mutex> guard(lock_);
  if (!move_.active) return;
  const int d = position_.position.drive, p = position_.position.page;
  move_.active = false;
  position_ = move_.from;
  if (move_.committed) {
    // The saved state names the page moved to: the next save names this position again.
    countersDirty_[d] = countersDirty_[position_.position.drive] = true;
    dateTableDirty_ = true;
    positionDirty_ = true;
    unsavedFrames_ = true;
  }
  move_.committed = false;
  if (overwritten && move_.frames > 0) {
    // Its first frames are written over: the page gives them up, as the ring's step would have.
    countersDirty_[d] = true;
    positionDirty_ = true;
    return;
  }
  drives_[d].pageImages[p] = move_.frames;
  std::copy_n(move_.days, kDateSlotsPerPage, &dateTable_[DateSlotIndex(d, p, 0)]);
}

bool dvrFileSystem::NoRoomFor(int drive, int err) {
  if (!NoRoom(err)) return false;
  const char letter = drives_[drive].letter;
  if (fullDrives_.find(letter) == std::string::npos) fullDrives_ += letter;
  return true;
}

void dvrFileSystem::StopWhileFull() {
  ClosePageFiles(false);
  retryOpenAtMs_ = dvr::MonotonicMs() + kReopenDelayMs;
  if (full_) return;
  full_ = true;
  std::string drives;
  for (size_t i = 0; i < fullDrives_.size(); ++i)
    drives += std::string(i == 0 ? "" : i + 1 == fullDrives_.size() ? " and " : ", ") + fullDrives_[i];
  dvr::Logf("%s %s %s full: recording stops until space is free.", fullDrives_.size() > 1 ? "Drives" : "Drive",
            drives.c_str(), fullDrives_.size() > 1 ? "are" : "is");
}

void dvrFileSystem::GoOnWithRoom() {
  fullDrives_.clear();
  if (!full_) return;
  full_ = false;
  dvr::Logf("The store has room again: recording goes on at page %d of drive %c.", position_.position.page,
            drives_[position_.position.drive].letter);
}

bool dvrFileSystem::PrepareWrite(uint32_t length) {
  uint64_t now = dvr::MonotonicMs();
  auto lose = [this](const std::string& why) {
    LoseFrame(why);
    return false;
  };
  if (crashed_ || recordingBlocked_) {
    ++lostFrames_;  // a blocked start said why once
    return false;
  }
  const bool open = dataFile_.IsOpen() && openDrive_ == position_.position.drive && openPage_ == position_.position.page;
  if (!open) {
    if (now < retryOpenAtMs_) return lose("no page file can be opened");
    if (!OpenWritePage(position_.position.drive, position_.position.page) && !TakeNextPage(false)) {
      retryOpenAtMs_ = now + kReopenDelayMs;
      return lose("no page file can be opened");
    }
  }
  if (static_cast<uint64_t>(position_.dataOffset) + length > pageLimit_ && !TakeNextPage(true)) {
    retryOpenAtMs_ = now + kReopenDelayMs;
    return lose("no page file can be opened");
  }
  if (move_.active && !move_.committed && !CommitMove()) {
    ++lostFrames_;  // said once, by the stop
    return false;
  }
  return true;
}

void dvrFileSystem::LoseFrame(const std::string& why) {
  ++lostFrames_;
  // While the store is full that was said once.
  if (!full_) writeLog_.Write("A frame was not stored: " + why + ".");
}

dvrRecordDate dvrFileSystem::EncodeSlotRecord(int slot, uint32_t offset, uint8_t* out) const {
  dvrIndexRecord r = slots_[slot].record;
  r.dataOffset = offset;
  std::memset(r.reserved1, 0, sizeof r.reserved1);
  r.reserved2 = 0;
  EncodeIndexRecord(r, out);
  return r.date;
}

void dvrFileSystem::WriteSlot(int slot) {
  const uint32_t length = slots_[slot].length;
  const uint8_t* block = slotMemory_.data() + static_cast<size_t>(slot) * kFrameSlotSize;
  uint64_t now = dvr::MonotonicMs();
  if (!PrepareWrite(length)) return;
  const int d = position_.position.drive, p = position_.position.page;
  const uint32_t k = position_.position.frame;
  const uint32_t offset = position_.dataOffset;
  uint8_t bytes[kIndexRecordSize];
  const dvrRecordDate date = EncodeSlotRecord(slot, offset, bytes);
  size_t dataWritten = 0;
  bool ok = ClearBlocksTo(uint64_t{offset} + 4 + length) &&
            dataFile_.WriteAt(block, 4 + static_cast<size_t>(length), offset, &dataWritten);
  const char* what = "data";
  if (ok) {
    what = "index";
    ok = indexFile_.WriteAt(bytes, sizeof bytes, static_cast<uint64_t>(k) * kIndexRecordSize);
  }
  moveOverwritten_ = moveOverwritten_ || dataWritten > 0;
  if (!ok) {
    int err = errno;
    const bool noRoom = NoRoomFor(d, err);
    bool moved;
    {
      std::lock_guard<std::mutex> guard(lock_);
      moved = move_.active;
      // Any other failure of the page moved to keeps the move: the ring goes on past it.
      if (moved && !noRoom) CommitMoveLocked();
    }
    const std::string why = std::string("writing the ") + what + " file of page " + std::to_string(p) +
                            " of drive " + std::string(1, drives_[d].letter) + " failed (" + dvr::ErrnoText(err) + ")";
    if (moved && noRoom) {
      // No page has room for a frame: nothing is reset, and each page stays as it is.
      LoseFrame(why);
      AbandonMove(moveOverwritten_);
      StopWhileFull();
      return;
    }
    LoseFrame(why);
    if (++writeFailures_ >= kWriteFailuresBeforeMoving) {
      if (!full_)
        pageLog_.Write("Page " + std::to_string(p) + " of drive " + std::string(1, drives_[d].letter) +
                       " keeps failing; recording goes on in the next page.");
      if (!TakeNextPage(false)) {
        if (noRoom)
          StopWhileFull();
        else
          retryOpenAtMs_ = now + kReopenDelayMs;
      }
    }
    return;
  }
  if (full_ || !fullDrives_.empty()) GoOnWithRoom();
  writeFailures_ = 0;
  written_[slot] = {true, d, p, k, offset + 4 + length, date};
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

namespace {

// Writes data to path (created or truncated) and flushes it; err tells why it failed.
bool WriteFlushed(const std::string& path, const std::string& data, int& err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::close(fd) != 0) {
    err = errno;
    return false;
  }
  dvr::File file;
  errno = 0;
  if (file.OpenExisting(path, true) && file.WriteAt(data.data(), data.size(), 0) && file.SyncData()) return true;
  err = errno ? errno : EIO;
  return false;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool dvrFileSystem::SaveState(bool everything, bool clean) {
  std::lock_guard<std::mutex> saving(saveMutex_);
  if (crashed_) return false;
  dvrWritePosition w;
  struct Pending {
    std::string name, what, bytes;
  };
  std::vector<Pending> files;
  std::vector<int> masterDrives;
  bool writeDates;
  bool savedCounters[kMaxDrives] = {};
  dvrSaveMarker marker;
  {
    std::lock_guard<std::mutex> guard(lock_);
    saveBusy_ = true;
    // A page the ring moved to is saved as it was until the move is saved.
    const bool pending = move_.active && !move_.committed;
    const int movedDrive = pending ? position_.position.drive : -1, movedPage = position_.position.page;
    w = pending ? move_.from : position_;
    for (int d = 0; d < driveCount_; ++d) {
      if (!everything && !countersDirty_[d]) continue;
      uint32_t counters[kMaxPagesPerDrive];
      std::copy_n(drives_[d].pageImages, kMaxPagesPerDrive, counters);
      if (d == movedDrive) counters[movedPage] = move_.frames;
      std::string bytes(kMasterFileSize, '\0');
      EncodeMasterFile(counters, reinterpret_cast<uint8_t*>(bytes.data()));
      files.push_back({MasterFileName(drives_[d].letter), "page counter file", std::move(bytes)});
      masterDrives.push_back(d);
      countersDirty_[d] = false;
      savedCounters[d] = true;
    }
    writeDates = everything || dateTableDirty_;
    if (writeDates) {
      std::string dateBytes(kDateTableFileSize, '\0');
      uint8_t* out = reinterpret_cast<uint8_t*>(dateBytes.data());
      for (size_t i = 0; i < kDateTableSlots; ++i) EncodeDateSlot(dateTable_[i], out + i * kDateSlotSize);
      if (movedDrive >= 0)
        for (int slot = 0; slot < kDateSlotsPerPage; ++slot)
          EncodeDateSlot(move_.days[slot], out + DateSlotIndex(movedDrive, movedPage, slot) * kDateSlotSize);
      files.push_back({kDateTablePath, "date table", std::move(dateBytes)});
      dateTableDirty_ = false;
    }
    positionDirty_ = false;
    unsavedFrames_ = false;
  }
  {
    std::string bytes(kPositionFileSize, '\0');
    EncodePositionFile(w, reinterpret_cast<uint8_t*>(bytes.data()));
    files.push_back({kPositionPath, "write position file", std::move(bytes)});
  }
  lastSaveMs_ = dvr::MonotonicMs();
  // The page files come first: the state must never describe frames that are not on disk.
  std::string why;
  bool ok = FlushWritePage(w, why);
  if (!ok) lastSaveError_ = EIO;
  marker.tailVoid = tailVoid_;

  // A drive without its folder waits for the next save without making one due.
  bool folderWaits = false;
  for (size_t i = 0; i < masterDrives.size(); ++i) {
    const int d = masterDrives[i];
    if (!CaptureFolderMissing(d)) {
      folderMissing_[d] = false;
      continue;
    }
    if (!folderMissing_[d])
      dvr::Logf("The capture folder %s of drive %c is missing; its page counters are saved again when it is back.",
                CaptureFolder(drives_[d].letter).c_str(), drives_[d].letter);
    folderMissing_[d] = true;
    folderWaits = true;
    const std::string name = MasterFileName(drives_[d].letter);
    files.erase(std::remove_if(files.begin(), files.end(), [&](const Pending& f) { return f.name == name; }),
                files.end());
  }
  // All or nothing: every new file is written and flushed beside the old one, the marker that
  // names them all is written, and only then do they take their places. A start after a crash
  // between two of those steps finishes the renames (the marker is there) or keeps the old files.
  std::vector<std::string> written, folders;
  std::vector<dvrSavedFile> saved = savedFiles_;
  for (const Pending& f : files) {
    if (!ok) break;
    const std::string path = PathOf(f.name);
    int err = 0;
    if (!WriteFlushed(path + kSaveTemporarySuffix, f.bytes, err)) {
      why = "the " + f.what + " " + path + " cannot be written (" + dvr::ErrnoText(err) + ")";
      lastSaveError_ = err;
      lastSaveDrive_ = f.name[0];
      ok = false;
      written.push_back(path);
      break;
    }
    written.push_back(path);
    if (std::find(folders.begin(), folders.end(), FolderOf(path)) == folders.end()) folders.push_back(FolderOf(path));
    dvrSavedFile entry{f.name, static_cast<uint32_t>(f.bytes.size()), Crc32(f.bytes.data(), f.bytes.size())};
    auto at = std::find_if(saved.begin(), saved.end(), [&](const dvrSavedFile& s) { return s.name == f.name; });
    if (at == saved.end())
      saved.push_back(entry);
    else
      *at = entry;
  }
  // Each folder's flush, every one checked: false (why said) when one fails.
  auto flushFolders = [&] {
    for (const std::string& folder : folders) {
      std::string text;
      if (dvr::SyncDirectory(folder, &text)) continue;
      lastSaveError_ = errno;
      lastSaveDrive_ = 0;
      why = "the folder " + folder + " cannot be flushed (" + text + ")";
      return false;
    }
    return true;
  };
  // The new files' names are durable before the marker that names them.
  ok = ok && flushFolders();
  if (ok) {
    marker.generation = generation_ + 1;
    marker.clean = clean && !folderWaits;
    marker.files = saved;
    const std::string path = PathOf(kSaveMarkerPath);
    std::string text;
    if (!dvr::ReplaceFileAtomically(path, EncodeSaveMarker(marker), 0644, &text)) {
      lastSaveError_ = errno;
      lastSaveDrive_ = kSaveMarkerPath[0];
      why = "the save marker " + path + " cannot be written: " + text;
      ok = false;
    }
  }
  if (ok) {
    generation_ = marker.generation;
    savedFiles_ = saved;
    for (size_t i = 0; i < written.size(); ++i) {
      if (::rename((written[i] + kSaveTemporarySuffix).c_str(), written[i].c_str()) != 0)
        saveLog_.Write("The state file " + written[i] + " cannot take its new content (" + dvr::ErrnoText(errno) +
                       "); the next start puts it in place.");
      if (i == 0 && CrashAt("renamed")) break;
    }
    // Until the renames are durable a start finishes them from the marker; a folder that cannot
    // be flushed fails the save all the same.
    if (!crashed_) ok = flushFolders();
  } else {
    for (const std::string& path : written) ::unlink((path + kSaveTemporarySuffix).c_str());
  }
  lastSaveOk_ = ok;
  if (!ok) {
    lastSaveWhy_ = why;
    // Said at once, once for each cause; a page move's save that fails is said by the stop it
    // brings.
    if (SaveFailureCause() != loggedCause_ && !movingSave_ && !crashed_) {
      dvr::Logf("The store's state is not saved: %s.", why.c_str());
      loggedCause_ = SaveFailureCause();
    }
  } else if (!loggedCause_.empty() && !crashed_) {
    loggedCause_.clear();
    // While recording is stopped, the line that says it goes on says this too.
    if (!saveStopped_ && !full_) dvr::Logf("The store's state is saved again.");
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    saveBusy_ = false;
    if (!ok || folderWaits) {
      for (int d = 0; d < driveCount_; ++d) countersDirty_[d] = countersDirty_[d] || savedCounters[d];
    }
    if (!ok) {
      dateTableDirty_ = dateTableDirty_ || writeDates;
      positionDirty_ = true;
      unsavedFrames_ = true;
    }
  }
  return ok && !folderWaits && !crashed_;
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

