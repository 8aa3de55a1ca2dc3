// A capturing camera's thread: grab, motion test, encode under the process-wide encode lock,
// and hand each picture with motion to the recording store.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "store/records.h"

class dvrCamera;
class dvrImageBuffers;

// Where recorded frames go: QueueFrame's contract (1 queued, 2 writer busy, 0 queue full).
// Empty (the default) sends them to the recording store; without a store they are dropped.
using dvrFrameQueue = std::function<int(const uint8_t* payload, const dvrIndexRecord& record, uint32_t length)>;
void SetFrameQueue(dvrFrameQueue queue);

// The largest compressed picture a stored block can carry.
constexpr int DVR_MAX_RECORDED_PICTURE = static_cast<int>(kMaxStoredLength - kStoredFrameHeaderSize);  // 130,866

class dvrCaptureThread {
 public:
  static constexpr size_t kBlockSize = 0x20000;

  // Starts the thread at once.
  explicit dvrCaptureThread(dvrCamera* camera);
  ~dvrCaptureThread();
  dvrCaptureThread(const dvrCaptureThread&) = delete;
  dvrCaptureThread& operator=(const dvrCaptureThread&) = delete;

  // Asks the thread to end; every wait it is in ends at once.
  void RequestStop();
  // Waits until the thread has ended (after RequestStop).
  void Join();
  bool IsIdle() const { return idle_.load() != 0; }

  using Clock = std::chrono::steady_clock;
  // The pause between two attempts to hand a frame to a busy store. A frame waits for it until the
  // camera's next grab is due, then it is dropped as queue full: a busy store costs frames, never
  // the camera's pace.
  static constexpr unsigned kStoreBusyPauseMs = 10;
  // When the grab after one that was due at lastDue is due: one frame period later, but never
  // more than one period before now, so a late camera catches up by one picture at most. A rate
  // of 0 pauses 10 ms after each picture.
  static Clock::time_point NextDue(Clock::time_point lastDue, Clock::time_point now, int frameRate);
  // The grabs of a camera at frameRate that fell due after lastDue and before nextDue (the next
  // grab) and were not made, as far as `held` (the time the store's calls kept the thread) accounts
  // for them.
  static int32_t MissedGrabs(Clock::time_point lastDue, Clock::time_point nextDue, Clock::duration held,
                             int frameRate);
  // The index record of a picture of the buffers, stamped with the local time t.
  static dvrIndexRecord BuildIndexRecord(int input, int keyFrame, std::string_view id, int width, int height,
                                         time_t t, uint64_t tickMs);
  // Fills block with the stored-frame payload of the buffers' last encoded picture: the code, the
  // packed motion bits and the picture. Returns its length, or 0 when the picture does not fit.
  static uint32_t BuildBlock(dvrImageBuffers& buffers, const char* fourcc, uint8_t* block, size_t blockSize);

  // Serialises every encode made by a capture thread in the process.
  static std::mutex& EncodeLock();

  // For a camera's Grab that waits on the network, called on the calling thread. On a capture
  // thread inside Grab, fn runs with the thread's picture lock released, so drawing, commands
  // and peers are not held up by a slow camera; anywhere else fn simply runs.
  static void RunUnlocked(const std::function<void()>& fn);
  // True on a capture thread that has been asked to end.
  static bool StopRequestedHere();
  // Pauses the calling capture thread until ms pass or it is asked to end (false then); on any
  // other thread a plain sleep.
  static bool PauseHere(unsigned ms);

 private:
  void Entry();
  // Sleeps ms milliseconds (or until `until`) unless a stop is asked; false when it was.
  bool Wait(unsigned ms);
  bool WaitUntil(Clock::time_point until);
  // Encodes the picture under the encode lock, then builds its block and index record outside
  // it. The block's length; 0 when nothing is to be stored.
  uint32_t EncodeAndBuild(dvrImageBuffers& buffers, dvrIndexRecord& record);
  // Hands one built frame to the store, retrying while the writer is busy until giveUp. 1 stored,
  // 0 dropped (counted). inStore: the time the store's own calls kept the thread.
  int Queue(const uint8_t* block, const dvrIndexRecord& record, uint32_t length, Clock::time_point giveUp,
            Clock::duration& inStore);
  void UpdateStatistics(dvrImageBuffers& buffers);
  // Why a frame was not recorded; each reason has its own count and log line.
  enum DropReason { kQueueFull, kStoreWait, kOversize, kDropReasons };
  void LogDrop(DropReason why, int32_t frames = 1);
  // Writes the counts not yet logged.
  void FlushDrops();

  dvrCamera* camera_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> idle_{0};
  std::mutex waitMutex_;
  std::condition_variable wake_;
  bool windowOpen_ = false;
  uint64_t windowStart_ = 0;
  int32_t windowCount_ = 0;
  uint64_t lastDropLogMs_ = 0;
  int32_t dropsSinceLog_[kDropReasons] = {};
  std::vector<uint8_t> block_;
  std::thread thread_;
};
