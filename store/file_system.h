// The recording store: drives, page counters, write position and date table in memory, the
// frame slots the capture threads fill, the writer thread that appends frames to the ring of
// page files, and the readers that find frames again.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/log.h"
#include "store/records.h"

class dvrFileSystem;

// One entry of a page list: the pages that hold a date.
struct dvrPageListEntry {
  uint32_t drive = 0;
  uint32_t page = 0;
};

// The writer thread: appends queued frames to the current page, moves through the ring and saves
// the state files. Stops cooperatively; everything queued before the stop is written first.
class dvrFileWriter {
 public:
  explicit dvrFileWriter(dvrFileSystem& owner) : owner_(owner) {}
  ~dvrFileWriter();
  dvrFileWriter(const dvrFileWriter&) = delete;
  dvrFileWriter& operator=(const dvrFileWriter&) = delete;

  void Run();
  void RequestStop();
  void Wait();
  bool TestDestroy() const { return stopAsked_.load(); }
  // The thread body.
  void Entry();

 private:
  dvrFileSystem& owner_;
  std::thread thread_;
  std::atomic<bool> stopAsked_{false};
};

class dvrFileSystem {
 public:
  // Builds the store from the drive list (a file path, already mapped to this machine). Without a
  // usable drive list the store is passive: it takes frames and stores nothing.
  explicit dvrFileSystem(const std::string& driveListPath, bool startWriter = true);
  // Stops the writer (after it has written what was queued) and saves.
  virtual ~dvrFileSystem();
  dvrFileSystem(const dvrFileSystem&) = delete;
  dvrFileSystem& operator=(const dvrFileSystem&) = delete;

  // Hands one frame (payload = the L bytes of the stored frame) to the writer.
  // 1: taken (also in passive mode, where nothing is stored);
  // 2: the slots stayed full for 10 ms while the writer drains them: try again;
  // 0: not taken: the slots are full and no writer runs, or a length outside 1..0x1FFFC.
  int QueueFrame(const uint8_t* payload, const dvrIndexRecord& record, uint32_t length);

  uint32_t GetPageImages(int drive, int page) const;
  // Writes every state file (page files flushed first). False when a file could not be written.
  bool Save();
  void LoadMaster(int drive);
  void StartWriter();
  void StopWriter();
  void AddDateSlot(int drive, int page, const dvrRecordDate& date);
  void ClearDateSlots(int drive, int page);

  // ---- Readers; every one answers 0 (and moves nothing) in passive mode ----
  // Appends the pages whose frames span the date, oldest first; returns the number appended.
  int ListPagesForDate(const dvrRecordDate& date, std::vector<dvrPageListEntry>& list) const;
  // Appends (drive, page) and counts it when the page's first and last records span the date.
  void MatchPageDate(int drive, int page, const dvrRecordDate& date, std::vector<dvrPageListEntry>& list,
                     int& count) const;
  // The distinct recorded days, ascending; when more exist than fit, the newest are kept.
  int ListRecordedDays(dvrDateSlot* list, int capacity = kDayListCapacity) const;
  int ReadIndexRecord(dvrIndexRecord& out, int drive, int page, uint32_t frame) const;
  // Opens a page index file for reading (existing file only); false outside the drives and pages.
  bool OpenPageIndex(dvr::File& file, int drive, int page) const;
  // Reads up to count records from `first` into out (count x 28 bytes): the number of whole
  // records read, -1 when the page index file does not open.
  int ReadIndexChunk(uint8_t* out, int drive, int page, uint32_t first, uint32_t count) const;
  // buffer holds at least capacity bytes (128 KiB for any frame).
  int ReadFrameData(uint8_t* buffer, uint32_t& length, int drive, int page, uint32_t offset,
                    size_t capacity = kFrameBufferSize) const;
  // The block's length and its first `bytes` bytes (the four-character code and motion bytes of a
  // stored frame, at most kStoredFrameHeaderSize) in one read, without its picture: enough to tell
  // whether the frame is wanted. 1 when the length is 1..kMaxReadLength; what lies past a shorter
  // block's end is not its own.
  int ReadFrameHead(uint8_t* buffer, uint32_t& length, int drive, int page, uint32_t offset, size_t bytes) const;
  void MovePosition(dvrStorePosition& position, int64_t delta) const;
  int ListPositionsForward(dvrPositionEntry* list, int drive, int page, uint32_t frame, int max) const;
  int ListPositionsBackward(dvrPositionEntry* list, int drive, int page, uint32_t frame, int max) const;
  int64_t CountImagesBetween(const dvrStorePosition& a, const dvrStorePosition& b) const;
  bool IsValidPosition(int drive, int page, int64_t frame) const;

  // ---- State, for the drive tool, the windows and the tests ----
  bool IsPassive() const { return passive_; }
  int GetDriveCount() const { return driveCount_; }
  char GetDriveLetter(int drive) const;
  int GetPageCount(int drive) const;
  dvrWritePosition GetWritePosition() const;
  void GetDateSlots(int drive, int page, dvrDateSlot* out10) const;
  bool IsWriterRunning() const { return writer_ != nullptr; }
  // Frames written and counted, and frames taken but lost to a failing page file.
  uint64_t StoredFrames() const { return storedFrames_.load(); }
  uint64_t LostFrames() const { return lostFrames_.load(); }
  // Times the writer thread woke from a wait (for frames, a save or its stop).
  uint64_t WriterWakeups() const { return writerWakeups_.load(); }

  // ---- For tests and small rings ----
  // Pages end after `bytes` of blocks instead of their full size (set before the writer starts; the
  // environment variable DVR_STORE_PAGE_LIMIT does the same). Files and formats are unchanged.
  void SetPageLimit(uint32_t bytes);
  uint32_t PageLimit() const { return pageLimit_; }
  // From now on nothing reaches the store's files, as if the process had been killed: frames are
  // taken and lost, saves and the stop's save write nothing.
  void SimulateCrash() { crashed_ = true; }
  // Called at the named points of a save ("renamed": after the first state file took its new
  // content) and of a page move ("page-cleared": the page's old frames are void on disk, the move
  // not yet saved; "page-moved": the move is saved, the page not yet written);
  // returning true simulates a crash there.
  using CrashHook = std::function<bool(const char* point)>;
  void SetCrashHook(CrashHook hook);

  // Seconds between saves while recording.
  static constexpr unsigned kSaveIntervalMs = 3000;
  // Longest wait of QueueFrame for a free slot before it answers 2 (the capture path's retry).
  static constexpr unsigned kQueueWaitMs = 10;
  // While frames come faster than this beat, the writer takes those queued since its last batch on
  // the beat, or as soon as they fill half the slots; otherwise the next frame wakes it.
  static constexpr unsigned kBatchBeatMs = 10;
  static constexpr int kWakeQueued = kMaxQueuedFrames / 2;

 private:
  friend class dvrFileWriter;
  // The page data file, as OpenPageIndex opens the index.
  bool OpenPageData(dvr::File& file, int drive, int page) const;
  struct Slot {
    uint32_t length = 0;
    dvrIndexRecord record;
    std::atomic<bool> ready{false};  // copied in and waiting for the writer
    bool inUse = false;              // handed to a producer, not yet freed by the writer
    bool taken = false;              // in the writer's batch
    uint64_t ticket = 0;             // the order in which slots were handed out
  };
  struct RateLimitedLog : dvr::RateLimitedLog {
    RateLimitedLog() : dvr::RateLimitedLog(10000) {}
  };

  // Start-up steps; the recovery of the state from the page files is in recovery.cpp.
  friend class dvrStoreRecovery;
  void LoadDriveList(const std::string& driveListPath);
  void Recover();
  // Reads a drive's counter file (creating a missing one); false when its counters must be
  // counted from the page files.
  bool LoadCounterFile(int drive);
  std::string CaptureFolder(char letter) const;
  bool CaptureFolderMissing(int drive) const;

  // Writer thread steps.
  // Waits for frames: count of them copied in, taken into batch_ in the order they were queued
  // (0: a periodic save may be due); false when the writer is to end.
  bool WaitForFrames(int& count);
  void StartBatchLocked(uint64_t now, bool atBeat);
  int TakeReadySlotsLocked();
  // Writes and counts the batch; true when a periodic save is due.
  bool WriteFrames(int count);
  // Opens the write page or moves on for a frame of length bytes; false (the frame lost) when no
  // page takes it.
  bool PrepareWrite(uint32_t length);
  // n frames of the batch from `from` on that fit in the write page, their blocks and records each
  // in one write.
  bool WriteRun(int from, int n);
  void WriteSlot(int slot);
  void LoseFrame(const std::string& why);
  // The slot's record as written at offset; its date.
  dvrRecordDate EncodeSlotRecord(int slot, uint32_t offset, uint8_t* out) const;
  // Counts the frames of the batch from `from` on whose writes completed and frees their slots;
  // true when a periodic save is due.
  bool ReleaseSlots(int from, int count);
  bool OpenWritePage(int drive, int page);
  // Makes the open write page's records from `frame` on void on disk (zeroed and flushed), its
  // blocks from `offset` on to be zeroed before frames go there; false with why when it cannot.
  bool VoidAhead(uint32_t frame, uint32_t offset, std::string& why);
  // The open write page's old blocks up to end are zeros on disk; false (errno set) when not.
  bool ClearBlocksTo(uint64_t end);
  // The start: what lies past the write position on the write page is made void, so that after a
  // crash only this run's frames chain from the position.
  void VoidAheadOfWritePosition();
  // The start could not save: the marker that says the last stop was clean goes, or nothing is
  // recorded.
  void ClearCleanMark();
  // The write page's files flushed for a save; false with why when a flush fails.
  bool FlushWritePage(const dvrWritePosition& w, std::string& why);
  // Opens the next page of the ring that opens and makes it the write page; its frames count
  // until it takes one (CommitMoveLocked) or go back to it when it takes none (AbandonMove).
  // Round to the write page itself only past its end (pageFull): a page that fails is not reset.
  bool TakeNextPage(bool pageFull);
  void CommitMoveLocked();
  // The page moved to took no frame: the write position and what the page held come back;
  // overwritten says its first bytes were written over, so its old frames are given up.
  void AbandonMove(bool overwritten);
  // A failed write of the page moved to or of the write page: true when the store stops.
  bool NoRoomFor(int drive, int err);
  void StopWhileFull();
  void GoOnWithRoom();
  void ClosePageFiles(bool flush);
  void MaybePeriodicSave();
  // Saves the state files all or nothing: every changed one (all with everything) and the
  // position, then the marker; clean says the writer has stopped and everything is in them.
  bool SaveState(bool everything, bool clean = false);
  // The page moved to is made the saved write page before its first frame is written; false
  // (the move taken back, recording stopped until a save succeeds) when that save fails.
  bool CommitMove();
  // The page moved to, opened, is made ready for its first frame: its old frames void on disk;
  // false with why and errno err (nothing erased when a first write fails) when it cannot be.
  bool ClearMovedPage(std::string& why, int& err);
  void StopUntilSaved();
  // What the last failed save failed on, as one cause of failing saves.
  std::string SaveFailureCause() const;
  void GoOnSaved();

  // Locked helpers (the caller holds lock_).
  void AddDateSlotLocked(int drive, int page, const dvrRecordDate& date);
  void ClearDateSlotsLocked(int drive, int page);
  void NextPageLocked(int& drive, int& page) const;
  void PreviousPageLocked(int& drive, int& page) const;
  void MoveLocked(dvrStorePosition& position, int64_t delta) const;
  bool InRangeLocked(int drive, int page) const;

  std::string PathOf(const std::string& systemName) const;

  bool passive_ = false;
  uint32_t pageLimit_ = kPageDataLimit;
  std::atomic<bool> crashed_{false};
  CrashHook crashHook_;
  bool CrashAt(const char* point);
  int driveCount_ = 0;
  dvrDriveRecord drives_[kMaxDrives];
  dvrWritePosition position_;
  std::vector<dvrDateSlot> dateTable_;

  std::vector<uint8_t> slotMemory_;  // kFrameSlotCount x kFrameSlotSize, allocated once
  Slot slots_[kFrameSlotCount];
  int freeSlots_[kFrameSlotCount] = {};  // the slots no producer holds
  int freeCount_ = 0;
  uint64_t nextTicket_ = 0;
  int batch_[kFrameSlotCount] = {};  // the writer's batch, in queue order
  int queued_ = 0;   // slots in use: being filled, waiting, or being written
  bool writerBusy_ = false;  // the writer holds a slot
  bool saveBusy_ = false;    // a save is running
  bool writerActive_ = false;  // a writer thread runs and drains the slots
  std::atomic<bool> writerWaiting_{false};  // the writer sleeps
  std::atomic<bool> writerIdle_{false};     // ... and the next frame is to wake it
  bool beatMode_ = false;                   // the writer waits for its beat
  uint64_t lastBatchMs_ = 0;
  uint64_t nextBatchMs_ = 0;                // the writer's next beat
  int producersWaiting_ = 0;    // QueueFrame calls waiting for a free slot
  bool countersDirty_[kMaxDrives] = {};
  bool folderMissing_[kMaxDrives] = {};  // said once; its counters are saved again when it is back
  bool dateTableDirty_ = false;
  bool positionDirty_ = false;
  bool stateChangedAtStart_ = false;
  bool unsavedFrames_ = false;  // frames counted since the last save
  std::atomic<uint64_t> lastSaveMs_{0};

  mutable std::mutex lock_;  // the store lock
  std::condition_variable frameQueued_;
  std::condition_variable slotFreed_;
  std::mutex saveMutex_;     // one save at a time
  std::unique_ptr<dvrFileWriter> writer_;

  // Writer-thread state.
  dvr::File dataFile_;
  dvr::File indexFile_;
  int openDrive_ = -1;
  int openPage_ = -1;
  int writeFailures_ = 0;
  // The page the ring moved to before its first frame is stored (guarded by lock_): the write
  // position and the page's counter and days as they were, which saves write meanwhile.
  struct PageMove {
    bool active = false;
    dvrWritePosition from;
    uint32_t frames = 0;
    dvrDateSlot days[kDateSlotsPerPage];
    bool committed = false;  // saved as the write page: its old frames are given up on disk
  } move_;
  bool moveOverwritten_ = false;  // bytes of the page moved to were written over
  bool moveSaveDue_ = false;      // a page change was counted: save it
  bool full_ = false;             // no page takes a frame: recording stops until there is room
  std::string fullDrives_;        // the letters of the drives without room
  struct Written {
    bool valid = false;
    int drive = 0, page = 0;
    uint32_t frame = 0, end = 0;
    dvrRecordDate date;
  } written_[kFrameSlotCount];  // frames whose writes completed, counted by ReleaseSlots
  // What the last save left on disk (guarded by saveMutex_): the files the marker names.
  uint64_t generation_ = 0;
  std::vector<dvrSavedFile> savedFiles_;
  std::atomic<int> lastSaveError_{0};    // errno of the last failed save
  std::atomic<char> lastSaveDrive_{0};   // the drive of the file it failed on
  std::string lastSaveWhy_;              // what failed
  bool movingSave_ = false;              // the writer saves a page move
  bool startedClean_ = false;  // the state was taken as a clean stop saved it
  bool saveStopped_ = false;   // recording stops until the state can be saved
  // The saved write page's records and blocks past the write position are void or this run's
  // (writer thread; the start sets it).
  std::atomic<bool> tailVoid_{false};
  bool recordingBlocked_ = false;  // the clean-stop mark could not be cleared: nothing is recorded
  std::string loggedCause_;        // the cause of failing saves the log said (guarded by saveMutex_)
  bool lastSaveOk_ = true;         // guarded by saveMutex_
  std::string pageSyncWhy_;        // a flush of the write page's files that failed (writer thread)
  struct Cleared {
    int drive = -1, page = -1;
    uint64_t dataTo = 0;  // up to here the old blocks are zeros on disk
  } cleared_;             // the page whose records past the position are void (writer thread)
  std::atomic<std::thread::id> writerThread_{};
  uint64_t retryOpenAtMs_ = 0;
  RateLimitedLog pageLog_;
  RateLimitedLog writeLog_;
  RateLimitedLog saveLog_;

  std::atomic<uint64_t> storedFrames_{0};
  std::atomic<uint64_t> lostFrames_{0};
  std::atomic<uint64_t> writerWakeups_{0};
};

// The one recording store of the recorder; null before the start sequence creates it.
extern dvrFileSystem* g_fileSystem;
