/*
 * Coordinates the boards driven through a board maker's library, which serves one board per
 * family. A process-wide holder table, guarded by a mutex, records which board of each family may
 * drive the library. ClaimFamily takes the slot and the destructor gives it back. A replaceable
 * 32-bit millisecond clock feeds the stall watch: NotePicture stamps each picture, and
 * RestartWhenStalled sends "stop" and then "start" once the stamp ages past kStallMs. The same
 * clock times monitor switching. CopyPicture moves a 2-byte-per-pixel library picture into a
 * camera's current buffer.
 */
#include "capture/maker_board.h"

#include <algorithm>
#include <cstring>

#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// Every read and write of g_holder takes this lock. family_ indexes g_holder without a check, so
// it must lie in 0..kFamilyUSBCap.
std::mutex g_familyMutex;
const dvrMakerBoard* g_holder[kFamilyUSBCap + 1] = {};

}  // namespace

dvrMakerBoard::dvrMakerBoard(int family) : family_(family) {}

// ReleaseFamily clears the slot only when this board holds it, so destroying a board that never
// claimed leaves the holder alone.
dvrMakerBoard::~dvrMakerBoard() { ReleaseFamily(); }

void dvrMakerBoard::SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(clockMutex_);
  clock_ = std::move(clock);
}

uint32_t dvrMakerBoard::Now() const {
  {
    // The clock is read under its lock so a SetClock on another thread cannot swap it mid-call.
    std::lock_guard<std::mutex> lock(clockMutex_);
    if (clock_) return clock_();
  }
  return static_cast<uint32_t>(dvr::MonotonicMs());
}

// Out-of-range values are pinned, not rejected: a stored 45 read with lo 1 and hi 30 gives 30.
int dvrMakerBoard::Setting(const char* key, int lo, int hi) { return std::clamp(GetSettings()->GetInt(key), lo, hi); }

bool dvrMakerBoard::IsPal() { return GetVideoStandard() == 1; }

bool dvrMakerBoard::ClaimFamily() {
  std::lock_guard<std::mutex> lock(g_familyMutex);
  // A reference to the slot, so the assignment below writes the table itself.
  const dvrMakerBoard*& holder = g_holder[family_];
  // Claiming again by the current holder succeeds, so repeated opens of the same board are
  // harmless.
  if (holder == nullptr || holder == this) {
    holder = this;
    return true;
  }
  // Not named yet: the board list names a board once it opened.
  dvr::Logf(Tr("%s board not opened: the library drives one board of this type, and board %s has it.").c_str(),
            GetTypeName(), dvr::EscapeControl(holder->GetName()).c_str());
  return false;
}

void dvrMakerBoard::ReleaseFamily() {
  std::lock_guard<std::mutex> lock(g_familyMutex);
  if (g_holder[family_] == this) g_holder[family_] = nullptr;
}

bool dvrMakerBoard::HoldsFamily() const {
  std::lock_guard<std::mutex> lock(g_familyMutex);
  return g_holder[family_] == this;
}

int dvrMakerBoard::CopyPicture(int input, const uint8_t* picture, int width, int height, dvrImageBuffers* buffers) {
  // input must index mismatchLogged_, which has kMaxTrackedInputs entries.
  if (!picture || !buffers || input < 0 || input >= kMaxTrackedInputs) return 0;
  // The lock is held across the geometry check and the copy, so the buffers cannot be resized in
  // between.
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  uint8_t* current = buffers->GetBuffer(DVR_BUF_CURRENT);
  const bool fits = current && width > 0 && height > 0 && buffers->GetWidth() == width &&
                    buffers->GetHeight() == height && buffers->GetBytesPerPixel() == 2;
  if (!fits) {
    // exchange returns the previous flag, so only the first mismatch of an input is logged until a
    // good copy clears it.
    if (!mismatchLogged_[input].exchange(true)) {
      dvr::Logf(Tr("%s board %s, input %d: the board delivers %d x %d pictures, the camera holds %d x %d; no picture "
                   "is copied.")
                    .c_str(),
                GetTypeName(), dvr::EscapeControl(GetName()).c_str(), input + 1, width, height,
                buffers->GetWidth(), buffers->GetHeight());
    }
    return 0;
  }
  // At 640 x 480 this copies 614400 bytes.
  std::memcpy(current, picture, static_cast<size_t>(width) * height * 2);
  mismatchLogged_[input] = false;
  return 1;
}

bool dvrMakerBoard::AnyInputInUse() {
  const int inputs = std::min(GetInputCount(), kMaxInputs);
  for (int i = 0; i < inputs; ++i)
    if (IsInputInUse(i)) return true;
  return false;
}

void dvrMakerBoard::RestartWhenStalled(bool capturing) {
  if (!capturing || !AnyInputInUse()) return;
  // The unsigned difference survives wraparound: with Now() at 5 and lastPicture_ at 0xFFFFFFF0 it
  // gives 21 ms.
  if (static_cast<uint32_t>(Now() - lastPicture_.load()) <= kStallMs) return;
  dvr::LogWrite("Jummaa - restarting.");
  ExecuteCommand("stop");
  ExecuteCommand("start");
  // Restamping after the restart makes the next check wait another kStallMs instead of restarting
  // on every call.
  NotePicture();
}

bool dvrMakerBoard::SwitchDue() {
  if (!Setting("switch", 0, 1)) return false;
  // lastSwitch_ starts at 0. With Now() at 12500 and the last switch at 2000, this gives 10
  // seconds, so a switchtime of 10 is due.
  const uint32_t seconds = static_cast<uint32_t>(Now() - lastSwitch_.load()) / 1000;
  if (seconds < static_cast<uint32_t>(Setting("switchtime", 1, 30))) return false;
  lastSwitch_.store(Now());
  return true;
}

int dvrMakerBoard::NextSwitchInput(int current, int count, const std::atomic<int32_t>* skipped) {
  for (int step = 1; step < count; ++step) {
    // The double modulo keeps k in 0..count-1 even for a negative current: current -1 with count 4
    // gives 0 at step 1. skipped needs count entries. A count of 1 or less returns current.
    const int k = ((current + step) % count + count) % count;
    if (IsInputInUse(k) && !skipped[k].load()) return k;
  }
  return current;
}
