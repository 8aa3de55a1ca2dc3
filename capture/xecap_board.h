// The XeCap capture boards on the maker's library CAT3DI: up to 32 inputs captured by 2, 4 or 8
// converter groups, each group following a slot table of the second built by dvrSlotScheduler;
// two monitor outputs with timed switching and a watchdog.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "capture/maker_board.h"
#include "capture/slot_scheduler.h"

class dvrXeCapBoard : public dvrMakerBoard {
 public:
  static constexpr int kMaxChannels = 32;
  static constexpr int kMaxGroups = 8;
  static constexpr int kIdleSlot = 99;
  // Picture sizes by resolution index (the transfer's size code is the index + 1).
  static constexpr int kSizes = 12;
  // A picture wait gives up after kWaitMs, holding the XeCap lock kWaitSliceMs at a time.
  static constexpr int kWaitMs = 1000;
  static constexpr int kWaitSliceMs = 10;

  dvrXeCapBoard();
  ~dvrXeCapBoard() override;

  int Probe() override;
  int Open() override;
  int SetResolution(int input, int resolution) override;
  int SetFrameRate(int input, int framesPerSecond) override;
  int Reset() override;
  int StartCapture() override;
  int StopCapture() override;
  int GetInputCount() override;
  int HasSignal(int input) override;
  int GetAlarmInputCount() override;
  int GetOutputCount() override;
  int SetOutput(int output, int on) override;
  int GetAlarmInput(int alarmInput) override;
  int UpdateIO() override;
  int SetBrightness(int input, int value) override;
  int SetContrast(int input, int value) override;
  int SetSharpness(int input, int value) override;
  int SetColor(int input, int value) override;
  int GetCameraModel(int input) override;
  int GetImage(int input, dvrImageBuffers* buffers) override;
  int StopInput(int input) override;
  const char* GetTypeName() override;
  void Poll() override;
  // While capturing, an input in use whose transfer StopInput turned off runs again with its
  // stored resolution and format.
  int StartInput(int input) override;

  // TV output 0 or 1, input number 1..32 (of the board's channels).
  int SelectMonitor(int output, int number);
  int SetNoSwitch(int output, int input, int flag);
  // Rebuilds and sends a group's slot table (under the XeCap lock).
  int BuildGroupSlots(int group);

  // The size of a resolution index (0 for another), heights by standard.
  static int WidthOf(int resolution);
  static int HeightOf(int resolution, bool pal);
  // Converter groups of a board model id.
  static int GroupsOf(int modelId);
  // Serialises every frame wait and copy, slot-table set-up and capture stop of all XeCap boards.
  static std::mutex& XeCapLock();
  // Time the picture grabs of all XeCap boards spent waiting for that lock, in nanoseconds.
  static std::atomic<int64_t>& LockWaitNs();
  // Benchmarks only: the picture wait runs outside the lock, which then covers copy and release.
  static void SetLockAroundCopyOnly(bool on);

  int IsOpen() const { return open_.load(); }
  int IsCapturing() const { return capturing_.load(); }
  int GetGroups() const { return groups_.load(); }
  int GetCamerasPerGroup() const { return camerasPerGroup_.load(); }
  int GetSlotsPerSecond() const { return slotsPerSecond_.load(); }
  int IsTransferOn(int input) const;
  int GetNoSwitch(int output, int input) const;
  int GetMonitorInput(int output) const;

 private:
  // Channels as the information record gives them: a whole number of groups, at most 32.
  bool ReadChannels(int groups, int& channels);
  void TransferOn(int input);
  int PictureControl(int32_t (*call)(int32_t, int32_t, int32_t), int input, int value);

  const int32_t index_ = 0;
  std::atomic<int32_t> modelId_{0};
  std::atomic<int32_t> groups_{4};
  std::atomic<int32_t> camerasPerGroup_{4};
  std::atomic<int32_t> slotsPerSecond_{25};
  std::atomic<int32_t> channels_{16};
  std::atomic<int32_t> open_{0};
  std::atomic<int32_t> capturing_{0};
  std::atomic<int32_t> transferOn_[kMaxChannels] = {};
  // The geometry each input's transfer was started with (what its pictures hold).
  std::atomic<int32_t> transferWidth_[kMaxChannels] = {};
  std::atomic<int32_t> transferHeight_[kMaxChannels] = {};
  int32_t slotTables_[kMaxGroups][kMaxChannels] = {};  // under the XeCap lock
  dvrSlotScheduler scheduler_;                           // under the XeCap lock
  std::atomic<int32_t> monitorInput_[2] = {};
  std::atomic<int32_t> noSwitch_[2][kMaxChannels] = {};
};
