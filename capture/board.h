// The capture board base: numbered inputs, outputs, alarm inputs, a name and a "board" setting
// table. The base itself is the test board "Null", which paints a moving pattern.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/setting_table.h"

class dvrImageBuffers;
struct dvrCommandArgs;

// Family codes (what AddCard's type word gives and the board factory builds).
enum dvrBoardFamily : int {
  kFamilyHiCap = 1,
  kFamilyXeCap = 2,
  kFamilyUSBCap = 3,
  kFamilyServer = 50,
  kFamilyClient = 51,
  kFamilyNull = 99,
  kFamilyHttp = 100,
};

// Camera model codes (what a board reports for an input).
enum dvrCameraModel : int {
  kModelHiCap = 1,
  kModelXeCap = 2,
  kModelUSBCap = 3,
  kModelSquare = 4,
  kModelAxis = 11,
  kModelURL = 12,
  kModelClient = 50,
  kModelGeneric = 99,
};

// The free inputs of a board as the add-camera dialog lists them.
struct dvrFreeInputList {
  static constexpr int kMax = 64;
  char label[kMax][256] = {};
  int32_t input[kMax] = {};
  int32_t count = 0;
};

class dvrBoard {
 public:
  static constexpr int kMaxInputs = 256;
  static constexpr size_t kNameMax = 31;
  // The highest frame rate any input can be granted; the per-input array and the capture pause
  // never see more (or less than 0).
  static constexpr int kFrameRateBudget = 30;
  // Rows painted by the test pattern and the width of a pattern row in bytes.
  static constexpr int kPatternRows = 40;
  static constexpr int kPatternRowBytes = 704;
  // Each picture's pattern is shifted by an offset below this.
  static constexpr int kPatternOffsets = 100;

  dvrBoard();
  dvrBoard(const dvrBoard&) = delete;
  dvrBoard& operator=(const dvrBoard&) = delete;
  virtual ~dvrBoard();

  // Operations in their fixed order; the base behaviour is the test board's.
  virtual int Probe();
  virtual int Open();
  virtual int SetResolution(int input, int resolution);
  virtual int SetFormat(int input, int format);
  // Returns the rate granted (0 for an input outside the board).
  virtual int SetFrameRate(int input, int framesPerSecond);
  virtual int Reset();
  virtual int StartCapture();
  virtual int StopCapture();
  virtual int GetInputCount();
  virtual int HasSignal(int input);
  virtual int GetAlarmInputCount();
  virtual int GetOutputCount();
  virtual int SetOutput(int output, int on);
  virtual int GetAlarmInput(int alarmInput);
  virtual int UpdateIO();
  virtual int SetBrightness(int input, int value);
  virtual int SetContrast(int input, int value);
  virtual int SetSharpness(int input, int value);
  virtual int SetColor(int input, int value);
  virtual int GetCameraModel(int input);
  virtual int ListFreeInputs(dvrFreeInputList& list);
  virtual int Unused22(int a, int b, int c);
  // Delivers the input's next picture into the buffers' current picture. Called from capture
  // threads; the caller holds the camera's buffer lock.
  virtual int GetImage(int input, dvrImageBuffers* buffers);
  // Cancels a pending picture wait of the input (capture threads block in GetImage otherwise).
  virtual int StopInput(int input);
  virtual int SetSetting(const dvrCommandArgs& args);
  virtual const char* GetTypeName();
  virtual void Poll();
  // A camera starts capturing on the input: a board whose StopInput stopped that input's transfer
  // starts it again (the base does nothing).
  virtual int StartInput(int input);

  int ClaimInput(int input);
  int ReleaseInput(int input);
  int IsInputInUse(int input);
  int GetVideoStandard();
  int SetName(std::string_view name);
  std::string GetName() const;
  dvrSettingTable* GetSettings() { return &settings_; }

  int GetStoredResolution(int input) const;
  int GetStoredFormat(int input) const;
  int GetStoredFrameRate(int input) const;

  // The test pattern's offsets come from this board's own generator; tests fix the seed.
  void SeedPattern(uint64_t seed) { rng_.store(seed); }

  // Set by the board list once Open succeeded: a board that was never opened (a probe) must
  // touch no hardware when it is destroyed.
  void MarkOpened() { opened_ = true; }
  bool WasOpened() const { return opened_; }
  // Set by the board list on a board made only to ask whether the hardware is there: the board
  // opened after it says what it found, once.
  void MarkProbeOnly() { probeOnly_ = true; }
  bool IsProbeOnly() const { return probeOnly_; }

  // An input index that may index the per-input arrays of this board.
  bool ValidInput(int input);

 protected:
  int NextPatternOffset();

 private:
  std::atomic<int32_t> inUse_[kMaxInputs];
  std::atomic<int32_t> resolution_[kMaxInputs];
  std::atomic<int32_t> frameRate_[kMaxInputs];
  std::atomic<int32_t> format_[kMaxInputs];
  mutable std::mutex nameMutex_;
  char name_[kNameMax + 1] = {};
  dvrSettingTable settings_;
  std::atomic<uint64_t> rng_{0x9E3779B97F4A7C15ull};
  bool opened_ = false;
  bool probeOnly_ = false;
};

// The template board of the start sequence: a test board that window words and playback hand
// to the cameras they build. Null before the start sequence creates it and after it is gone.
std::shared_ptr<dvrBoard> GetTemplateBoard();
void CreateTemplateBoard();
void DestroyTemplateBoard();
