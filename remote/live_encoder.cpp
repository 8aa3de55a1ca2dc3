#include "remote/live_encoder.h"

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstring>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/virtual_camera.h"

namespace {
std::atomic<uint64_t> g_totalEncodes{0};
std::atomic<int64_t> g_threadCpuNs{0};

int64_t ThisThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// Waiters look at their stop flags this often; the channel's thread at its end, too.
constexpr int kWatchSliceMs = 20;
}  // namespace

uint64_t dvrLiveChannel::TotalEncodes() { return g_totalEncodes.load(); }
int64_t dvrLiveChannel::TotalThreadCpuNs() { return g_threadCpuNs.load(); }

dvrLiveChannel::dvrLiveChannel(dvrBoard* board, const std::shared_ptr<dvrCamera>& source, int keyInterval,
                               int quality)
    : source_(source), board_(board), keyInterval_(keyInterval), quality_(quality) {
  camera_ = NewCamera(source ? source->GetId() : std::string());
  thread_ = std::thread([this] { Run(); });
}

std::unique_ptr<dvrVirtualCamera> dvrLiveChannel::NewCamera(const std::string& id) const {
  // The camera names the server board as its own without keeping it alive: the board outlives
  // every channel, since it ends its connections before it goes.
  auto camera = std::make_unique<dvrVirtualCamera>(std::shared_ptr<dvrBoard>(std::shared_ptr<dvrBoard>(), board_), 25);
  if (!id.empty()) camera->SetId(id);
  camera->SetRecompression(keyInterval_, quality_);
  return camera;
}

dvrLiveChannel::~dvrLiveChannel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

bool dvrLiveChannel::Serves(const std::shared_ptr<dvrCamera>& source) const {
  return !source_.owner_before(source) && !source.owner_before(source_) && !source_.expired();
}

void dvrLiveChannel::WakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

std::shared_ptr<const dvrLivePicture> dvrLiveChannel::Pick(const dvrLiveCursor& cursor) const {
  if (chain_.empty()) return nullptr;
  const uint64_t first = chain_.front()->sequence;
  const uint64_t last = chain_.back()->sequence;
  // A newcomer, or one whose next picture is gone: the newest key frame.
  if (cursor.last == 0 || cursor.last + 1 < first) return chain_.front();
  if (cursor.last >= last) return nullptr;
  return chain_[cursor.last + 1 - first];
}

bool dvrLiveChannel::Encode(std::unique_lock<std::mutex>& lock, dvrCamera& source) {
  encoding_ = true;
  lock.unlock();
  // A source set up anew (a capture restart) has new buffers, and whoever decodes this channel
  // may have started again too: the stream starts again at a key frame from a new encoder.
  if (const std::shared_ptr<dvrImageBuffers> from = source.GetImageRef()) {
    const bool other = from.owner_before(encodedFrom_) || encodedFrom_.owner_before(from);
    if (other && sawSource_) camera_ = NewCamera(source.GetId());
    encodedFrom_ = from;
    sawSource_ = true;
  }
  std::shared_ptr<dvrLivePicture> picture;
  if (camera_->Recompress(source)) {
    std::shared_ptr<dvrImageBuffers> own = camera_->GetImageRef();
    if (own) {
      std::lock_guard<std::recursive_mutex> ownLock(own->Mutex());
      const int size = own->GetCompressedSize();
      if (size > 0 && size <= DVR_MAX_COMPRESSED_SIZE) {
        picture = std::make_shared<dvrLivePicture>();
        picture->tag = own->GetTag();
        picture->keyFrame = own->GetKeyFrame();
        picture->width = static_cast<uint32_t>(own->GetWidth());
        picture->height = static_cast<uint32_t>(own->GetHeight());
        picture->format = static_cast<uint32_t>(own->GetFormat());
        picture->bytes.assign(own->GetCompressed(), own->GetCompressed() + size);
      }
    }
    encodes_++;
    g_totalEncodes++;
  }
  lock.lock();
  encoding_ = false;
  ++rounds_;
  lastFailed_ = !picture;
  if (picture) {
    wanted_ = false;
    picture->sequence = nextSequence_++;
    haveTag_ = true;
    lastTag_ = picture->tag;
    if (picture->keyFrame) chain_.clear();
    chain_.push_back(std::move(picture));
    if (chain_.size() > kMaxChain) chain_.pop_front();
  }
  changed_.notify_all();
  return !lastFailed_;
}

void dvrLiveChannel::Run() {
  pthread_setname_np(pthread_self(), "dvr-live");
  std::unique_lock<std::mutex> lock(mutex_);
  const auto slice = std::chrono::milliseconds(kWatchSliceMs);
  int64_t counted = ThisThreadCpuNs();
  for (;; ) {
    const int64_t cpu = ThisThreadCpuNs();
    g_threadCpuNs += cpu - counted;
    counted = cpu;
    if (ending_) break;
    if (encoding_ || !wanted_) {
      changed_.wait_for(lock, slice, [&] { return ending_ || (!encoding_ && wanted_); });
      continue;
    }
    lock.unlock();
    // The source is held only while it is looked at: its last holder may be this thread.
    std::shared_ptr<dvrCamera> source = source_.lock();
    std::shared_ptr<dvrImageBuffers> buffers = source ? source->GetImageRef() : nullptr;
    lock.lock();
    if (ending_ || encoding_) {
      // Dropped outside the lock.
    } else if (!buffers) {
      changed_.wait_for(lock, slice, [&] { return ending_; });
    } else if (!haveTag_ || buffers->GetTag() != lastTag_) {
      // A failed encode is tried again on the next slice, not at once.
      if (!Encode(lock, *source)) changed_.wait_for(lock, slice, [&] { return ending_; });
    } else {
      const int32_t seen = lastTag_;
      lock.unlock();
      source.reset();
      buffers->WaitForTag(seen, kWatchSliceMs);
      buffers.reset();
      lock.lock();
      continue;
    }
    lock.unlock();
    source.reset();
    buffers.reset();
    lock.lock();
  }
}

std::shared_ptr<const dvrLivePicture> dvrLiveChannel::Next(dvrCamera& source, dvrLiveCursor& cursor, int waitMs,
                                                           const std::atomic<bool>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t round = rounds_;
  // An encode finished since this request began and found nothing to send.
  auto failed = [&] { return rounds_ != round && lastFailed_; };
  for (;;) {
    if (stop) return nullptr;
    if (auto p = Pick(cursor)) {
      cursor.last = p->sequence;
      // Its next request wants the source's next picture.
      if (p == chain_.back() && !wanted_) {
        wanted_ = true;
        changed_.notify_all();
      }
      return p;
    }
    if (failed() || !source.GetImageRef()) return nullptr;
    if (!wanted_) {
      wanted_ = true;
      changed_.notify_all();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline && !encoding_) {
      // No newer source picture came within the wait: the current one once more.
      if (!Encode(lock, source)) return nullptr;
      continue;
    }
    const auto until = now >= deadline ? now + std::chrono::milliseconds(kWatchSliceMs) : deadline;
    changed_.wait_until(lock, until, [&] {
      return stop.load() || failed() || Pick(cursor) != nullptr ||
             (!encoding_ && std::chrono::steady_clock::now() >= deadline);
    });
  }
}

std::shared_ptr<dvrLiveChannel> dvrLiveChannels::Get(const std::shared_ptr<dvrCamera>& source, const std::string& id,
                                                     int keyInterval, int quality) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (it->second.expired())
      it = channels_.erase(it);
    else
      ++it;
  }
  auto& slot = channels_[{id, keyInterval, quality}];
  std::shared_ptr<dvrLiveChannel> channel = slot.lock();
  if (!channel || !channel->Serves(source)) {
    channel = std::make_shared<dvrLiveChannel>(board_, source, keyInterval, quality);
    slot = channel;
  }
  return channel;
}

void dvrLiveChannels::WakeAll() {
  std::vector<std::shared_ptr<dvrLiveChannel>> alive;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, weak] : channels_)
      if (auto c = weak.lock()) alive.push_back(std::move(c));
  }
  for (auto& c : alive) c->WakeAll();
}

int dvrLiveChannels::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (auto& [key, weak] : channels_)
    if (!weak.expired()) ++n;
  return n;
}
