#include "capture/capture_thread.h"

#include <wx/translation.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#include "capture/camera.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "store/file_system.h"

namespace {

std::mutex g_queueMutex;
dvrFrameQueue g_queue;

// Without a store of its own the thread encodes and drops, as the recorder without drives does.
int QueueToStore(const uint8_t* payload, const dvrIndexRecord& record, uint32_t length) {
  dvrFrameQueue q;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    q = g_queue;
  }
  if (q) return q(payload, record, length);
  if (dvrFileSystem* store = g_fileSystem) return store->QueueFrame(payload, record, length);
  return -1;
}

constexpr uint64_t kDropLogIntervalMs = 10000;

// The capture thread running on this thread, and the picture lock it holds around Grab.
thread_local dvrCaptureThread* t_current = nullptr;
thread_local std::recursive_mutex* t_grabLock = nullptr;

}  // namespace

void dvrCaptureThread::RunUnlocked(const std::function<void()>& fn) {
  std::recursive_mutex* held = t_grabLock;
  if (!held) {
    fn();
    return;
  }
  t_grabLock = nullptr;
  held->unlock();
  struct Relock {
    std::recursive_mutex* m;
    ~Relock() {
      m->lock();
      t_grabLock = m;
    }
  } relock{held};
  fn();
}

bool dvrCaptureThread::StopRequestedHere() { return t_current && t_current->stop_.load(); }

bool dvrCaptureThread::PauseHere(unsigned ms) {
  if (t_current) return t_current->Wait(ms);
  dvr::SleepMs(ms);
  return true;
}

void SetFrameQueue(dvrFrameQueue queue) {
  std::lock_guard<std::mutex> lock(g_queueMutex);
  g_queue = std::move(queue);
}

std::mutex& dvrCaptureThread::EncodeLock() {
  static std::mutex lock;
  return lock;
}

dvrCaptureThread::dvrCaptureThread(dvrCamera* camera) : camera_(camera), block_(kBlockSize) {
  thread_ = std::thread([this] { Entry(); });
}

dvrCaptureThread::~dvrCaptureThread() {
  RequestStop();
  Join();
}

void dvrCaptureThread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void dvrCaptureThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool dvrCaptureThread::Wait(unsigned ms) { return WaitUntil(Clock::now() + std::chrono::milliseconds(ms)); }

bool dvrCaptureThread::WaitUntil(Clock::time_point until) {
  if (stop_.load()) return false;
  if (Clock::now() >= until) return true;
  std::unique_lock<std::mutex> lock(waitMutex_);
  return !wake_.wait_until(lock, until, [this] { return stop_.load(); });
}

dvrCaptureThread::Clock::time_point dvrCaptureThread::NextDue(Clock::time_point lastDue, Clock::time_point now,
                                                              int frameRate) {
  if (frameRate <= 0) return now + std::chrono::milliseconds(10);
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1000000000LL / frameRate));
  return std::max(lastDue + period, now - period);
}

int32_t dvrCaptureThread::MissedGrabs(Clock::time_point lastDue, Clock::time_point nextDue, Clock::duration held,
                                      int frameRate) {
  if (frameRate <= 0 || held <= Clock::duration::zero() || nextDue <= lastDue) return 0;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1000000000LL / frameRate));
  // Grid slots after lastDue and before nextDue were never grabbed (nextDue itself is the one
  // picture of catch-up); only as many as the store's calls lasted periods are the store's.
  const int64_t passed = (nextDue - lastDue + period - Clock::duration(1)) / period - 1;
  const int64_t missed = std::min<int64_t>(passed, held / period);
  return missed > 0 ? static_cast<int32_t>(std::min<int64_t>(missed, INT32_MAX)) : 0;
}

dvrIndexRecord dvrCaptureThread::BuildIndexRecord(int input, int keyFrame, std::string_view id, int width,
                                                  int height, time_t t, uint64_t tickMs) {
  dvrIndexRecord r;
  r.input = static_cast<uint8_t>(input & 0xFF);
  r.keyFrame = static_cast<uint8_t>(keyFrame & 0xFF);
  SetIdentifierTail(r.idTail, id);
  const struct tm lt = dvr::LocalTime(t);
  r.date.year = static_cast<uint16_t>(lt.tm_year);
  r.date.month = static_cast<uint8_t>(lt.tm_mon);
  r.date.day = static_cast<uint8_t>(lt.tm_mday);
  r.hour = static_cast<uint8_t>(lt.tm_hour);
  r.minute = static_cast<uint8_t>(lt.tm_min);
  r.second = static_cast<uint8_t>(lt.tm_sec);
  r.dataOffset = 0;
  r.tick = static_cast<uint16_t>(tickMs & 0xFFFF);
  r.width = static_cast<uint16_t>(width);
  r.height = static_cast<uint16_t>(height);
  return r;
}

uint32_t dvrCaptureThread::BuildBlock(dvrImageBuffers& buffers, const char* fourcc, uint8_t* block,
                                      size_t blockSize) {
  const int size = buffers.GetCompressedSize();
  if (size < 0 || size > DVR_MAX_RECORDED_PICTURE) return 0;
  const size_t length = kStoredFrameHeaderSize + static_cast<size_t>(size);
  if (length > blockSize) return 0;
  buffers.PackMotion();
  const uint8_t* bits = buffers.GetBuffer(DVR_BUF_MOTION_BITS);
  const uint8_t* picture = buffers.GetCompressed();
  if (!bits || !picture) return 0;
  std::memset(block, 0, 4);
  std::memcpy(block, fourcc, std::min<size_t>(4, std::strlen(fourcc)));
  std::memcpy(block + 4, bits, kMotionBytes);
  std::memcpy(block + kStoredFrameHeaderSize, picture, static_cast<size_t>(size));
  return static_cast<uint32_t>(length);
}

void dvrCaptureThread::LogDrop(DropReason why, int32_t frames) {
  // Counted every time, logged at most once per interval with the counts since the last lines.
  dropsSinceLog_[why] += frames;
  const uint64_t now = dvr::MonotonicMs();
  if (lastDropLogMs_ != 0 && now - lastDropLogMs_ < kDropLogIntervalMs) return;
  FlushDrops();
  lastDropLogMs_ = now ? now : 1;
}

void dvrCaptureThread::FlushDrops() {
  static const char* const kWhy[kDropReasons] = {wxTRANSLATE("the store's queue is full"),
                                                 wxTRANSLATE("the store kept the camera waiting"),
                                                 wxTRANSLATE("the picture is larger than a stored frame can hold")};
  for (int i = 0; i < kDropReasons; ++i) {
    if (dropsSinceLog_[i] == 0) continue;
    dvr::Logf(Tr("Camera %s: %d frame(s) not recorded (%s).").c_str(), dvr::EscapeControl(camera_->GetId()).c_str(),
              dropsSinceLog_[i], Tr(kWhy[i]).c_str());
    dropsSinceLog_[i] = 0;
  }
}

int dvrCaptureThread::Queue(const uint8_t* block, const dvrIndexRecord& record, uint32_t length,
                            Clock::time_point giveUp, Clock::duration& inStore) {
  // A store that stays busy (a disk that stopped answering) costs this frame, never the camera:
  // grabbing, motion and the live picture go on at the camera's rate.
  for (;;) {
    const Clock::time_point t0 = Clock::now();
    const int result = QueueToStore(block, record, length);
    const Clock::time_point t1 = Clock::now();
    inStore += t1 - t0;
    if (result < 0) return 0;  // no recording store: encoded and dropped
    if (result == 1) return 1;
    // A stop asked meanwhile loses the frame too; it is counted with the others.
    if (result == 2 && t1 + std::chrono::milliseconds(kStoreBusyPauseMs) <= giveUp && Wait(kStoreBusyPauseMs))
      continue;
    camera_->GetStatistics().droppedQueueFull++;
    LogDrop(kQueueFull);
    return 0;
  }
}

void dvrCaptureThread::UpdateStatistics(dvrImageBuffers& buffers) {
  dvrCameraStats& s = camera_->GetStatistics();
  ++windowCount_;
  const uint64_t now = dvr::MonotonicMs();
  if (!windowOpen_ || now - windowStart_ >= 4995) {
    windowOpen_ = true;
    windowStart_ = now;
    s.fps = static_cast<float>(windowCount_) / 5.0f;
    windowCount_ = 0;
  }
  for (int i = 9; i > 0; --i) s.sizes[i] = s.sizes[i - 1].load();
  const int size = buffers.GetCompressedSize();
  s.sizes[0] = size;
  s.lastSize = size;
  int64_t sum = 0;
  int n = 0;
  for (int i = 0; i < 10; ++i) {
    const int v = s.sizes[i].load();
    if (v > 0) {
      sum += v;
      ++n;
    }
  }
  s.averageSize = n ? static_cast<int32_t>(sum / n) : 0;
}

uint32_t dvrCaptureThread::EncodeAndBuild(dvrImageBuffers& buffers, dvrIndexRecord& record) {
  dvrCameraStats& stats = camera_->GetStatistics();
  // The encode lock serialises the encodes of every camera and is held for the codec's own work
  // only: the conversion comes before it, the copy of the result and the block after. It is taken
  // before the picture lock, so windows can draw this camera while it waits its turn.
  dvrCompressor* compressor = nullptr;
  int ok = 0;
  {
    std::lock_guard<std::recursive_mutex> pictureLock(buffers.Mutex());
    compressor = camera_->GetCompressor();
    if (!compressor) return 0;
    buffers.SetBusy(1);
    ok = compressor->PrepareEncode();
  }
  std::unique_lock<std::mutex> encodeLock(EncodeLock(), std::defer_lock);
  if (ok) {
    const auto t0 = Clock::now();
    encodeLock.lock();
    stats.encodeWaitUs += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  }
  std::lock_guard<std::recursive_mutex> pictureLock(buffers.Mutex());
  // A compressor replaced meanwhile (a new quality) has no picture prepared and encodes nothing;
  // one that failed to open leaves none.
  dvrCompressor* current = camera_->GetCompressor();
  if (ok) ok = current ? current->EncodePrepared() : 0;
  if (encodeLock.owns_lock()) encodeLock.unlock();
  // The encoder drops a picture it cannot bring under the store's limit; this camera says so.
  auto* mpeg4 = dynamic_cast<dvrFmpgCompressor*>(current);
  const int64_t droppedBefore = mpeg4 ? mpeg4->GetDroppedFrames() : 0;
  if (ok) ok = current->FinishEncode();
  buffers.SetBusy(0);
  if (!current) return 0;
  const bool tooLarge = mpeg4 && mpeg4->GetDroppedFrames() > droppedBefore;
  if (ok) stats.encoded++;
  if (tooLarge || (ok && buffers.GetCompressedSize() > DVR_MAX_RECORDED_PICTURE)) {
    stats.droppedOversize++;
    LogDrop(kOversize);
    return 0;
  }
  if (!ok) return 0;
  const uint32_t length = BuildBlock(buffers, current->GetFourcc(), block_.data(), block_.size());
  if (length)
    record = BuildIndexRecord(camera_->GetInput().input.load(), buffers.GetKeyFrame(), camera_->GetId(),
                              buffers.GetWidth(), buffers.GetHeight(), time(nullptr), dvr::MonotonicMs());
  return length;
}

void dvrCaptureThread::Entry() {
  dvrCameraStats& stats = camera_->GetStatistics();
  dvrCameraInput& in = camera_->GetInput();
  int n = 0;
  t_current = this;
  // Paced by deadline: the time a grab takes (a board that waits for its picture, a network
  // camera) and the store's hand-over come out of the frame period instead of adding to it.
  Clock::time_point due = Clock::now();
  while (!stop_) {
    if (camera_->IsSettingUp()) {
      idle_ = 1;
      Wait(50);
      due = Clock::now();
      continue;
    }
    idle_ = 0;
    std::shared_ptr<dvrImageBuffers> buffers = camera_->GetImageRef();
    if (!buffers) break;
    const bool remote = in.remote.load() != 0;
    bool motion = false;
    bool grabbed = false;
    {
      std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
      t_grabLock = &buffers->Mutex();
      grabbed = camera_->Grab() != 0;
      t_grabLock = nullptr;
      if (grabbed) {
        buffers->SetTag(n++);
        if (!remote) {
          const int level = camera_->DetectMotion();
          stats.motionLevel = level;
          stats.motionTests.fetch_add(1);
          motion = level >= 1;
          stats.motionFlag = motion ? 1 : 0;
        }
      }
    }
    if (!grabbed) {
      buffers.reset();
      if (!Wait(3)) break;
      continue;
    }
    bool recorded = false;
    const int rate = camera_->ClampedFrameRate();
    Clock::duration inStore{0};
    if (motion && !remote) {
      dvrIndexRecord record;
      const uint32_t length = EncodeAndBuild(*buffers, record);
      if (length > 0 && Queue(block_.data(), record, length, NextDue(due, Clock::now(), rate), inStore)) {
        stats.stored++;
        recorded = true;
      }
    }
    if (!remote && !recorded) stats.motionFlag = 0;
    UpdateStatistics(*buffers);
    buffers.reset();
    const Clock::time_point next = NextDue(due, Clock::now(), rate);
    // The grabs the store's hand-over made the thread pass over are frames lost to the store.
    if (const int32_t missed = MissedGrabs(due, next, inStore, rate)) {
      stats.droppedStoreWait += missed;
      LogDrop(kStoreWait, missed);
    }
    due = next;
    if (!WaitUntil(due)) break;
  }
  FlushDrops();
  idle_ = 0;
  t_current = nullptr;
}
