// The HiCap family of capture boards on the maker's library ComArT2D: 16 inputs shared by 1 to 8
// capture engines, 4 outputs, 16 alarm inputs, a watchdog and a monitor output.
#pragma once
#include <atomic>
#include <cstdint>

#include "capture/maker_board.h"

class dvrHiCapBoard : public dvrMakerBoard {
 public:
  static constexpr int kInputs = 16;
  static constexpr int kOutputs = 4;
  static constexpr int kAlarmInputs = 16;
  // Model codes of the dispatch.
  enum Model : uint8_t {
    kMIS8n16 = 0,
    kMID8n16 = 1,
    kHICAP200 = 2,
    kHICAP100 = 3,
    kHICAP50 = 4,
    kHICAP25 = 12,
    kUnsupported = 5,
  };
  // What a board search gives: the engine count, or 99 (the search failed) or 31 (no board).
  static constexpr int kSearchFailed = 99;
  static constexpr int kNoBoard = 31;
  struct Search {
    int result = kSearchFailed;
    uint8_t model = kUnsupported;
    int boards = 0;
  };

  dvrHiCapBoard();
  ~dvrHiCapBoard() override;

  int Probe() override;
  int Open() override;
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

  int SetNoSwitch(int input, int flag);
  // The geometry of an input by its resolution index and the board's "videostd" (0 for another
  // index or input).
  int GetInputWidth(int input);
  int GetInputHeight(int input);
  static int WidthOf(int resolution);
  static int HeightOf(int resolution, bool pal);

  // The board search: always through the HiCap25 export; only status 0 with at least one board of
  // a known type finds one.
  static Search SearchBoards();

  int IsOpen() const { return open_.load(); }
  int IsCapturing() const { return capturing_.load(); }
  uint8_t GetModel() const { return model_.load(); }
  int GetEngineCount() const { return engines_.load(); }
  int GetMonitorInput() const { return monitorInput_.load(); }
  int GetNoSwitch(int input) const { return input >= 0 && input < kInputs ? noSwitch_[input].load() : 0; }

 private:
  void SizeCodes(int32_t codes[kInputs]);
  // Board open and init with the present size codes; on failure the board is closed again.
  bool OpenHardware(const char* logOpen, const char* logInit);
  void SetUpSlices();
  void MonitorOutput(int input);
  int PictureControl(int which, int input, int value);
  void CloseHardware();

  // The family dispatch: the export of this board's own model.
  uint32_t HICAP_dw_CArTBDDetailInfo(int32_t board, int32_t* record);
  uint32_t HICAP_dw_BoardOpen(int32_t videoFormat, int32_t board, const int32_t* sizeCodes);
  void HICAP_no_BoardClose();
  uint32_t HICAP_dw_BoardInitEx(int32_t acFilter);
  int32_t HICAP_bl_CaptureGroupSliceCtrl(int32_t engine, const int32_t* words);
  int32_t HICAP_bl_CAPTUREFRAME_CONTROL(int32_t engine, int32_t delay);
  uint32_t HICAP_dw_CaptureVideoTransferON();
  void HICAP_no_CaptureVideoTransferOFF();
  uint32_t HICAP_dw_LockWait4GetImageAddr(int32_t input, uint8_t** address);
  void HICAP_no_UnLockWait4GetImageAddr(int32_t input);
  void HICAP_no_CancelLockWait4GetImageAddr(int32_t input);
  int32_t HICAP_bl_CAMERA_SIGNAL(int32_t* presence);
  int32_t HICAP_bl_DIGITALIN_SIGNAL(int32_t* states);
  int32_t HICAP_bl_DIGITALOUT_SIGNAL(int32_t bits);
  int32_t HICAP_bl_WDOGEnable(int32_t seconds);
  int32_t HICAP_bl_WDOGDisable();
  int32_t HICAP_bl_Control(int which, int32_t input, int32_t value);
  uint32_t HICAP_dw_HWIDRead();
  int32_t HICAP_bl_TVOUT(int32_t input);

  std::atomic<uint8_t> model_{kUnsupported};
  std::atomic<int32_t> engines_{1};
  std::atomic<int32_t> previousAlarm_[kAlarmInputs] = {};
  std::atomic<int32_t> alarm_[kAlarmInputs] = {};
  // The states the alarm actions last acted on, and the "iodef" of the read that seeded them.
  int32_t handled_[kAlarmInputs] = {};
  bool seeded_ = false;
  int32_t seededInverted_ = 0;
  std::atomic<int32_t> output_[kOutputs] = {};
  std::atomic<int32_t> monitorInput_{0};
  std::atomic<int32_t> noSwitch_[kInputs] = {};
  std::atomic<int32_t> open_{0};
  std::atomic<int32_t> capturing_{0};
  // The geometry the library was opened with, per input (what its pictures hold).
  std::atomic<int32_t> openWidth_[kInputs] = {};
  std::atomic<int32_t> openHeight_[kInputs] = {};
};
