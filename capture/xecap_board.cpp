/*
 * Drives the XeCap capture boards through the CAT3DI library. Open finds and opens the board,
 * derives its converter groups and channel count, and sets up the slot scheduler. StartCapture
 * builds each group's slot table and turns on the transfer of every input in use, while
 * SetFrameRate shares each group's per-second slot budget among its inputs. GetImage waits for and
 * copies a picture under the XeCap lock shared by all boards, and StopCapture cancels those waits.
 * Poll handles stall restarts, timed monitor switching and the watchdog.
 */
#include "capture/xecap_board.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "capture/capture_thread.h"
#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/cat3di.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// When set, GetImage waits for a picture outside the XeCap lock and takes the lock only to copy
// and release it.
std::atomic<bool> g_lockAroundCopyOnly{false};

// Indexes 0-2 are full-height widths, 3-8 half height and 9-11 quarter height (see HeightOf).
constexpr int kWidths[dvrXeCapBoard::kSizes] = {720, 704, 640, 720, 704, 640, 360, 352, 320, 180, 176, 160};

}  // namespace

std::mutex& dvrXeCapBoard::XeCapLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<int64_t>& dvrXeCapBoard::LockWaitNs() {
  static std::atomic<int64_t> ns{0};
  return ns;
}

void dvrXeCapBoard::SetLockAroundCopyOnly(bool on) { g_lockAroundCopyOnly = on; }

int dvrXeCapBoard::WidthOf(int resolution) {
  return resolution >= 0 && resolution < kSizes ? kWidths[resolution] : 0;
}

int dvrXeCapBoard::HeightOf(int resolution, bool pal) {
  const int full = pal ? 576 : 480;
  if (resolution < 0 || resolution >= kSizes) return 0;
  // For example, index 4 under PAL gives 704 x 288 and index 10 gives 176 x 144, while index 7
  // under NTSC gives 352 x 240.
  return resolution < 3 ? full : resolution < 9 ? full / 2 : full / 4;
}

// Model id 3 has 2 groups, 5 has 8, and every other id has 4.
int dvrXeCapBoard::GroupsOf(int modelId) { return modelId == 3 ? 2 : modelId == 5 ? 8 : 4; }

dvrXeCapBoard::dvrXeCapBoard() : dvrMakerBoard(kFamilyXeCap) {
  dvrSettingTable* t = GetSettings();
  t->AddEntry("watchdog", Tr("Enable watchdog"), kSetCheck, 0x11);
  t->AddRangeEntry("watchdogtime", Tr("Watchdog timer"), kSetRange, kFlagSaveInt, 10, 60);
  t->SetInt("watchdogtime", 10);
  t->AddEntry("switch", Tr("Switching"), kSetCheck, kFlagSaveInt);
  t->AddRangeEntry("switchtime", Tr("Switch time"), kSetRange, kFlagSaveInt, 1, 30);
  t->SetInt("switchtime", 5);
  // Every slot of every group starts idle until BuildGroupSlots fills it.
  for (auto& table : slotTables_) std::fill(std::begin(table), std::end(table), kIdleSlot);
}

dvrXeCapBoard::~dvrXeCapBoard() {
  if (capturing_) StopCapture();
  if (open_) {
    CAT3DI_WDOGDisable(index_);
    CAT3DI_BDClose(index_);
    open_ = 0;
  }
}

bool dvrXeCapBoard::ReadChannels(int groups, int& channels) {
  int32_t info[CAT3DI_INFO_WORDS] = {};
  if (CAT3DI_BDDetailInfo(index_, info) != CAT3DI_OK) {
    dvr::LogWrite(Tr("XeCap board information could not be read."));
    return false;
  }
  // Word 5 of the information record holds the channel count.
  channels = info[5];
  // Every per-input table of the board holds 32 entries, and each group the same number.
  if (channels < groups || channels > kMaxChannels || channels % groups != 0) {
    dvr::Logf(Tr("XeCap board reports %d channels; with %d groups it needs a multiple of %d up to %d.").c_str(),
              channels, groups, groups, kMaxChannels);
    return false;
  }
  return true;
}

int dvrXeCapBoard::Probe() {
  int32_t list[CAT3DI_SEARCH_WORDS] = {};
  if (CAT3DI_BDSearch(list) != CAT3DI_OK || list[0] <= 0) return 0;
  const int groups = GroupsOf(list[1]);
  int channels = 0;
  if (!ReadChannels(groups, channels)) return 0;
  // An open board keeps what its own open found.
  if (!open_) channels_ = channels;
  return 1;
}

int dvrXeCapBoard::Open() {
  if (open_) {
    // A second Open reopens through Reset, which closes first and then calls Open again with open_
    // at 0.
    Reset();
    return 1;
  }
  // Each failure after the family is claimed releases it again.
  if (!ClaimFamily()) return 0;
  int32_t list[CAT3DI_SEARCH_WORDS] = {};
  if (CAT3DI_BDSearch(list) != CAT3DI_OK || list[0] <= 0) {
    ReleaseFamily();
    return 0;
  }
  const bool pal = IsPal();
  // The standard code is 0 for PAL and 1 otherwise.
  if (CAT3DI_BDOpen(index_, 2, pal ? 0 : 1) != CAT3DI_OK) {
    dvr::LogWrite(Tr("XeCap board not found."));
    ReleaseFamily();
    return 0;
  }
  dvr::LogWrite(Tr("XeCap board added."));
  const int groups = GroupsOf(list[1]);
  int channels = 0;
  if (!ReadChannels(groups, channels)) {
    CAT3DI_BDClose(index_);
    ReleaseFamily();
    return 0;
  }
  modelId_ = list[1];
  groups_ = groups;
  channels_ = channels;
  camerasPerGroup_ = channels / groups;
  dvr::Logf("Adc groups: %d, adc cams: %d, max chans: %d", groups, channels / groups, channels);
  // Each group has one slot per video frame of the standard it was opened with.
  slotsPerSecond_ = pal ? 25 : 30;
  {
    std::lock_guard<std::mutex> lock(XeCapLock());
    scheduler_.SetupAttribute(slotsPerSecond_, camerasPerGroup_, kIdleSlot);
  }
  open_ = 1;
  NotePicture();
  return 1;
}

int dvrXeCapBoard::SetResolution(int input, int resolution) { return dvrBoard::SetResolution(input, resolution); }

int dvrXeCapBoard::SetFrameRate(int input, int framesPerSecond) {
  if (!ValidInput(input)) return 0;
  // The budget is the slot count the board was opened with, whatever "videostd" says now.
  const int budget = slotsPerSecond_;
  // Inputs of a group are g, g + groups, g + 2 * groups and so on. For example, with 4 groups and
  // a budget of 25, input 5 shares with inputs 1, 9 and 13. If those use 18 frames, a request for
  // 12 is granted 7.
  const int asked = std::clamp(framesPerSecond, 0, budget);
  const int groups = groups_;
  const int g = input % groups;
  int used = 0;
  for (int k = 0; k < camerasPerGroup_; ++k) {
    const int j = g + groups * k;
    if (j != input && IsInputInUse(j)) used += GetStoredFrameRate(j);
  }
  const int before = GetStoredFrameRate(input);
  // The input's stored rate is cleared before the granted one is stored, and a full budget grants
  // 0.
  dvrBoard::SetFrameRate(input, 0);
  const int granted = budget - used < 1 ? 0 : std::min(asked, budget - used);
  dvrBoard::SetFrameRate(input, granted);
  // While capturing, the group's slot table is resent only when the grant changes the input's
  // rate.
  if (capturing_ && granted != before) BuildGroupSlots(g);
  return granted;
}

int dvrXeCapBoard::BuildGroupSlots(int group) {
  const int groups = groups_;
  if (!open_ || group < 0 || group >= groups) return 0;
  std::lock_guard<std::mutex> lock(XeCapLock());
  const int slots = scheduler_.GetSlots();
  int32_t* table = slotTables_[group];
  // Slots beyond the scheduler's count keep their previous contents; only the first `slots` are
  // cleared and refilled.
  std::fill(table, table + slots, kIdleSlot);
  int rates[dvrSlotScheduler::kMaxCameras] = {};
  for (int k = 0; k < camerasPerGroup_ && k < dvrSlotScheduler::kMaxCameras; ++k) {
    const int j = group + groups * k;
    rates[k] = IsInputInUse(j) ? GetStoredFrameRate(j) : 0;
  }
  int cameras[dvrSlotScheduler::kMaxSlots] = {};
  scheduler_.BuildSchedule(rates, cameras);
  for (int s = 0; s < slots; ++s)
    table[s] = cameras[s] == scheduler_.GetIdle() ? kIdleSlot : cameras[s] * groups + group;
  CAT3DI_VideoSliceCtrl(index_, group, table, slots, 0);
  return 1;
}

int dvrXeCapBoard::Reset() {
  // Only a board that holds the family claim is reset.
  if (!HoldsFamily()) return 0;
  const bool wasCapturing = capturing_.load() != 0;
  if (wasCapturing) StopCapture();
  if (open_) {
    CAT3DI_BDClose(index_);
    open_ = 0;
  }
  if (!Open()) return 0;
  if (wasCapturing) StartCapture();
  return 1;
}

void dvrXeCapBoard::TransferOn(int input) {
  const int resolution = GetStoredResolution(input);
  // The standard is taken from the slot count that Open chose, not from the current setting.
  const bool pal = slotsPerSecond_ == 25;
  const int32_t answer = CAT3DI_CaptureVideoTransferON(index_, input, resolution + 1,
                                                       GetStoredFormat(input) == DVR_PIXEL_Y41P ? 1 : 0);
  // The geometry is stored even when the transfer is refused. transferOn_ alone says whether
  // pictures come.
  transferWidth_[input] = WidthOf(resolution);
  transferHeight_[input] = HeightOf(resolution, pal);
  transferOn_[input] = answer == CAT3DI_OK ? 1 : 0;
  if (answer != CAT3DI_OK)
    dvr::Logf(Tr("XeCap board %s: input %d does not capture (resolution %d refused).").c_str(),
              dvr::EscapeControl(GetName()).c_str(), input + 1, resolution);
}

int dvrXeCapBoard::StartCapture() {
  dvr::LogWrite("XE: startcapture");
  if (!open_) {
    dvr::Logf(Tr("XeCap board %s is not open; it does not capture.").c_str(), dvr::EscapeControl(GetName()).c_str());
    return 0;
  }
  // Slot tables are set before transfers so that each input has slots when it starts.
  for (int g = 0; g < groups_; ++g) BuildGroupSlots(g);
  for (int i = 0; i < channels_; ++i)
    if (IsInputInUse(i)) TransferOn(i);
  capturing_ = 1;
  NotePicture();
  return 1;
}

int dvrXeCapBoard::StopCapture() {
  std::lock_guard<std::mutex> lock(XeCapLock());
  dvr::LogWrite("XE: stopcapture");
  // Cleared first, so GetImage's wait loop stops at its next timed-out slice.
  capturing_ = 0;
  for (int i = 0; i < channels_; ++i) {
    // Inputs that are neither in use nor transferring are skipped, and the library is called only
    // while the board is open.
    if (!IsInputInUse(i) && !transferOn_[i]) continue;
    transferOn_[i] = 0;
    if (!open_) continue;
    CAT3DI_CancelLockWait4GetImageAddress(index_, i);
    CAT3DI_CaptureVideoTransferOFF(index_, i);
  }
  return 1;
}

int dvrXeCapBoard::GetInputCount() { return channels_; }

int dvrXeCapBoard::HasSignal(int input) {
  if (!open_ || !ValidInput(input)) return 0;
  int32_t presence[kMaxChannels] = {};
  // Reads the presence of all channels at once and returns the requested entry.
  CAT3DI_CAMERA_SIGNAL(index_, presence);
  return presence[input] != 0 ? 1 : 0;
}

// Fixed answers: 16 alarm inputs, one output, output changes accepted and ignored, and every alarm
// input reads 1.
int dvrXeCapBoard::GetAlarmInputCount() { return 16; }
int dvrXeCapBoard::GetOutputCount() { return 1; }
int dvrXeCapBoard::SetOutput(int, int) { return 1; }
int dvrXeCapBoard::GetAlarmInput(int) { return 1; }
int dvrXeCapBoard::UpdateIO() { return 1; }

int dvrXeCapBoard::PictureControl(int32_t (*call)(int32_t, int32_t, int32_t), int input, int value) {
  if (!open_ || !ValidInput(input)) return 0;
  // Values are clamped to 0..255 before being passed to the library.
  call(index_, input, std::clamp(value, 0, 255));
  return 1;
}

int dvrXeCapBoard::SetBrightness(int input, int value) { return PictureControl(CAT3DI_BRIGHTNESSControl, input, value); }
int dvrXeCapBoard::SetContrast(int input, int value) { return PictureControl(CAT3DI_CONTRASTControl, input, value); }
int dvrXeCapBoard::SetSharpness(int input, int value) { return PictureControl(CAT3DI_SHARPNESSControl, input, value); }

int dvrXeCapBoard::SetColor(int input, int value) {
  // Hue is fixed at 127, and one value sets both saturation channels.
  if (!PictureControl(CAT3DI_HUEControl, input, 127)) return 0;
  PictureControl(CAT3DI_SATURATIONUControl, input, value);
  PictureControl(CAT3DI_SATURATIONVControl, input, value);
  return 1;
}

int dvrXeCapBoard::GetCameraModel(int) { return kModelXeCap; }

int dvrXeCapBoard::GetImage(int input, dvrImageBuffers* buffers) {
  // No picture is fetched unless capture and this input's transfer are both on.
  if (!ValidInput(input) || !buffers || !capturing_ || !transferOn_[input]) return 0;
  // An input granted no frames has no slot: its wait would only hold the lock to the time-out.
  if (GetStoredFrameRate(input) <= 0) return 0;
  bool waited = false;
  int copied = 0;
  // Without the picture lock while waiting; the XeCap lock is taken first, then the picture lock.
  dvrCaptureThread::RunUnlocked([&] {
    const bool copyOnly = g_lockAroundCopyOnly.load();
    std::unique_lock<std::mutex> lock(XeCapLock(), std::defer_lock);
    auto take = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      lock.lock();
      // Adds the time spent waiting for the lock to the total kept for all boards.
      LockWaitNs() += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    };
    uint8_t* address = nullptr;
    if (copyOnly) {
      // With a wait time of 0 outside the lock, a picture that is not ready returns at once with
      // nothing copied.
      if (CAT3DI_LockWait4GetImageAddress(index_, input, &address, 0) != CAT3DI_OK) return;
      take();
    } else {
      // A wait and its copy stay under the lock, but the lock is held one slice at a time: a stalled
      // input must not keep the board's other inputs from their pictures until its time-out.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
      for (;;) {
        take();
        const int32_t r = CAT3DI_LockWait4GetImageAddress(index_, input, &address, kWaitSliceMs);
        if (r == CAT3DI_OK) break;
        lock.unlock();
        // A failure other than a timeout, a stopped capture or transfer, or the 1000 ms deadline
        // ends the wait with nothing copied.
        if (r != CAT3DI_TIMED_OUT || !capturing_ || !transferOn_[input] || std::chrono::steady_clock::now() >= end)
          return;
        // Lets a thread that waits for the lock take it before this one takes it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // A picture address was obtained, and the lock is still held for the copy and the release
    // below.
    waited = true;
    // Copies with the geometry the transfer was started with, not the input's current resolution.
    if (address) copied = CopyPicture(input, address, transferWidth_[input], transferHeight_[input], buffers);
    // Releases the image address back to the board; the lock is freed when the lambda ends.
    CAT3DI_CancelLockWait4GetImageAddress(index_, input);
  });
  if (waited) NotePicture();
  return copied;
}

int dvrXeCapBoard::StopInput(int input) {
  if (!ValidInput(input)) return 0;
  // Cleared before the library calls, so a wait in GetImage stops at its next check.
  transferOn_[input] = 0;
  if (open_) {
    CAT3DI_CaptureVideoTransferOFF(index_, input);
    CAT3DI_CancelLockWait4GetImageAddress(index_, input);
  }
  return 1;
}

const char* dvrXeCapBoard::GetTypeName() { return "XeCap"; }

int dvrXeCapBoard::StartInput(int input) {
  if (!ValidInput(input)) return 0;
  // Turns on only an input in use whose transfer is off, while the board is open and capturing.
  if (open_ && capturing_ && IsInputInUse(input) && !transferOn_[input]) TransferOn(input);
  return 1;
}

void dvrXeCapBoard::Poll() {
  // Polling is also where a stall is checked for, whether or not the board is capturing.
  RestartWhenStalled(capturing_.load() != 0);
  if (open_ && SwitchDue()) {
    for (int o = 0; o < 2; ++o) {
      // Each monitor moves to its next input among the channels, passing over those marked
      // no-switch.
      monitorInput_[o] = NextSwitchInput(monitorInput_[o], channels_, noSwitch_[o]);
      SelectMonitor(o, monitorInput_[o] + 1);
    }
  }
  if (!open_) return;
  // The watchdog is enabled or disabled on every poll from the current settings, with the time
  // kept within 10..60.
  if (Setting("watchdog", 0, 1))
    CAT3DI_WDOGEnable(index_, Setting("watchdogtime", 10, 60));
  else
    CAT3DI_WDOGDisable(index_);
}

int dvrXeCapBoard::SelectMonitor(int output, int number) {
  if (output < 0 || output > 1 || number < 1 || number > std::min<int>(channels_, kMaxChannels)) return 0;
  if (!open_) return 0;
  // Numbers are 1-based here but 0-based for the library.
  if (output == 0)
    CAT3DI_TVOUT(index_, number - 1);
  else
    CAT3DI_TVOUT2(index_, number - 1);
  return 1;
}

int dvrXeCapBoard::SetNoSwitch(int output, int input, int flag) {
  if (output < 0 || output > 1 || input < 0 || input >= kMaxChannels) return 0;
  noSwitch_[output][input] = flag != 0 ? 1 : 0;
  return 1;
}

int dvrXeCapBoard::IsTransferOn(int input) const {
  // Out-of-range indexes read as 0 in all three getters.
  return input >= 0 && input < kMaxChannels ? transferOn_[input].load() : 0;
}

int dvrXeCapBoard::GetMonitorInput(int output) const {
  return output == 0 || output == 1 ? monitorInput_[output].load() : 0;
}

int dvrXeCapBoard::GetNoSwitch(int output, int input) const {
  return (output == 0 || output == 1) && input >= 0 && input < kMaxChannels ? noSwitch_[output][input].load() : 0;
}
