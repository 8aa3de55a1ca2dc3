#include <algorithm>
#include <array>
#include <cstring>

#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/tcp_socket.h"
#include "remote/client_board.h"

using namespace dvrProtocol;

dvrClientThread::dvrClientThread(dvrClientBoard* board, std::unique_ptr<dvrSocket> data)
    : board_(board), data_(std::move(data)), buffer_(kMaxLivePicture) {}

dvrClientThread::~dvrClientThread() { Stop(); }

void dvrClientThread::Start() { thread_ = std::thread([this] { Entry(); }); }

void dvrClientThread::Stop() {
  {
    std::unique_lock<std::mutex> lock(waitMutex_);
    stop_ = true;
    wake_.notify_all();
    dvrClientBoard::NotifySlotFreed();
    // The exchange under way may finish, so that the connection can still be ended in step;
    // one that takes longer is cut.
    const bool ended = !thread_.joinable() ||
                       wake_.wait_for(lock, std::chrono::milliseconds(kGoodbyeWaitMs), [this] { return exited_; });
    if (!ended && data_) data_->Cancel();
  }
  if (thread_.joinable()) thread_.join();
  if (!data_) return;
  if (inStep_ && !gaveUp_) {
    // The server ends the connection as a disconnect, not as a failed read.
    const HeaderBytes h = Encode(RequestHeader{kDisconnect, 0});
    data_->SetTimeout(kGoodbyeWaitMs);
    data_->SendBlock(h.data(), h.size());
  }
  data_->Close();
  data_.reset();
}

bool dvrClientThread::Pause(int ms) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  return !stop_;
}

bool dvrClientThread::WaitForSlot() {
  std::unique_lock<std::mutex> lock(dvrClientBoard::SubscriptionLock());
  while (!stop_) {
    const uint64_t now = dvr::MonotonicMs();
    uint64_t retryAt = 0;
    for (int i = 0; i < kSubscriptions; ++i) {
      const auto& s = board_->subs_[i];
      if (!s.slot || s.slot->ready.load(std::memory_order_acquire)) continue;
      if (retryAtMs_[i] <= now) return true;
      retryAt = retryAt ? std::min(retryAt, retryAtMs_[i]) : retryAtMs_[i];
    }
    if (retryAt)
      dvrClientBoard::SlotFreed().wait_for(lock, std::chrono::milliseconds(retryAt - now));
    else
      dvrClientBoard::SlotFreed().wait(lock);
  }
  return false;
}

int dvrClientThread::NextDelay(int delayMs, uint64_t bytes, uint64_t elapsedMs, int limitKbps) {
  if (limitKbps <= 0 || elapsedMs <= 1000) return delayMs;
  const uint64_t kbps = bytes * 8 / 1000;
  if (kbps > static_cast<uint64_t>(limitKbps)) return delayMs + 5;
  return std::max(0, delayMs - 5);
}

void dvrClientThread::Entry() {
  int failures = 0;
  checkMs_ = dvr::MonotonicMs();
  while (!stop_ && failures <= kMaxFailures) {
    bool fetched = false, failed = false;
    for (int i = 0; i < kSubscriptions && !stop_; ++i) {
      std::string id;
      {
        std::lock_guard<std::mutex> lock(dvrClientBoard::SubscriptionLock());
        const auto& s = board_->subs_[i];
        // A ready slot holds a picture its camera has not taken yet: fetching now would tear it.
        if (!s.slot || s.slot->ready.load(std::memory_order_acquire)) continue;
        id = s.id;
      }
      if (retryAtMs_[i] > dvr::MonotonicMs()) continue;
      const Fetch f = FetchImage(i, id);
      if (f == Fetch::kOk) {
        failures = 0;
        fetched = true;
      } else if (f == Fetch::kEmpty) {
        // The server has no picture of this camera: not a transport failure; asked again later.
        retryAtMs_[i] = dvr::MonotonicMs() + static_cast<uint64_t>(board_->GetTimeouts().emptyRetryMs);
      } else if (f == Fetch::kOutOfStep) {
        failures = kMaxFailures + 1;
        break;
      } else {
        ++failures;
        failed = true;
      }
      if (failures > kMaxFailures) break;
    }
    const int limit = board_->GetBandwidthLimit();
    const uint64_t now = dvr::MonotonicMs();
    if (limit > 0 && now - checkMs_ > 1000) {
      delayMs_ = NextDelay(delayMs_, bytes_, now - checkMs_, limit);
      bytes_ = 0;
      checkMs_ = now;
    }
    // A pass that fetched goes straight on: a slot its camera has taken meanwhile is asked for at
    // once. One with nothing to fetch waits until a camera takes its picture; failures pause.
    if (failed && !fetched) {
      if (!Pause(kPauseMs)) break;
    } else if (!fetched) {
      if (!WaitForSlot()) break;
    }
  }
  if (!stop_) {
    // Given up: the board is lost and its Poll (on the GUI thread) disconnects it.
    gaveUp_ = true;
    board_->MarkLost();
  }
  std::lock_guard<std::mutex> lock(waitMutex_);
  exited_ = true;
  wake_.notify_all();
}

dvrClientThread::Fetch dvrClientThread::FetchImage(int index, const std::string& id) {
  inStep_ = false;
  // The header and the camera go out together: the server answers a live-image header with its
  // status before it reads on, so the camera waits in its input meanwhile and the picture costs one
  // round trip instead of two.
  const HeaderBytes h = Encode(RequestHeader{kLiveImage, 0});
  CameraRecord r;
  SetField(r.id, id);
  const CameraBytes rb = Encode(r);
  std::array<uint8_t, sizeof h + sizeof rb> request;
  std::memcpy(request.data(), h.data(), h.size());
  std::memcpy(request.data() + h.size(), rb.data(), rb.size());
  // A failed call says nothing: the board says once that the connection was lost.
  if (data_->SendBlock(request.data(), request.size()) != dvrTransfer::kDone) return Fetch::kFailed;
  StatusBytes sb{};
  if (data_->ReceiveBlock(sb.data(), sb.size(), true) != dvrTransfer::kDone) return Fetch::kFailed;
  // A refusal reads no camera: the one sent is now out of step with the server.
  if (DecodeStatus(sb.data()).ok == 0) return Fetch::kOutOfStep;
  ParamBytes pb{};
  if (data_->ReceiveBlock(pb.data(), pb.size(), true) != dvrTransfer::kDone) return Fetch::kFailed;
  const ParamBlock p = DecodeParam(pb.data());
  if (p.word[0] != 1) {
    inStep_ = true;
    return Fetch::kEmpty;
  }
  const uint32_t size = p.word[1], width = p.word[2], height = p.word[3];
  if (size > kMaxLivePicture || width == 0 || height == 0 || width > DVR_MAX_PICTURE_SIDE ||
      height > DVR_MAX_PICTURE_SIDE) {
    dvr::Logf(Tr("[CLIENT] A live picture of %u bytes, %u x %u, is out of bounds: the connection is given up.").c_str(),
              size, width, height);
    return Fetch::kOutOfStep;
  }
  if (data_->ReceiveBlock(buffer_.data(), size, true) != dvrTransfer::kDone) return Fetch::kFailed;
  inStep_ = true;
  {
    // The camera may have gone meanwhile: the picture goes into its slot only while subscribed.
    std::lock_guard<std::mutex> lock(dvrClientBoard::SubscriptionLock());
    dvrImageSlot* slot = board_->subs_[index].slot;
    if (slot && board_->subs_[index].id == id && !slot->ready.load(std::memory_order_acquire)) {
      std::memcpy(slot->data.data(), buffer_.data(), size);
      slot->size = size;
      slot->width = width;
      slot->height = height;
      slot->format = p.word[4];
      slot->keyFrame = p.word[6];
      slot->ready.store(1, std::memory_order_release);
      slot->ready.notify_all();
    }
  }
  bytes_ += size;
  const int delay = delayMs_.load();
  if (board_->GetBandwidthLimit() > 0 && delay > 0) Pause(delay);
  return Fetch::kOk;
}
