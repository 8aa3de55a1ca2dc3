/*
 * Runs a HiCap-family capture board through the export table of whichever model Probe detects.
 * Each HICAP_ method looks up that table by model_ and returns a failure value when no model is
 * known. Open claims the family, finds the board, opens it with per-input size codes and
 * initializes it. StartCapture and Reset reopen the board, split each engine's time among its
 * inputs and start the transfer. GetImage waits for each picture outside the capture lock and
 * copies it at the size the board was opened with. Poll runs periodically: it writes outputs and
 * reads alarm inputs, switches the monitor output, runs the alarm actions and keeps the watchdog
 * matching the settings. model_, engines_, open_, capturing_ and the alarm arrays are the state
 * all of these share.
 */
#include "capture/hicap_board.h"

#include <algorithm>
#include <cstdio>

#include "capture/capture_thread.h"
#include "capture/image_buffers.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/comart2d.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// dw_ calls answer 0 for success; a model without the export answers a failure of its kind.
constexpr uint32_t kDwFailed = 0xFFFFFFFFu;

// One entry per library call of a model. Exactly one of tvout and shape is set for each model in
// ExportsOf, and HICAP_bl_TVOUT relies on that.
struct Exports {
  uint32_t (*detail)(int32_t, int32_t*);
  uint32_t (*open)(int32_t, int32_t, const int32_t*);
  void (*close)();
  uint32_t (*init)(int32_t);
  int32_t (*slice)(int32_t, const int32_t*);  // null: the model captures without slice words
  int32_t (*frame)(int32_t, int32_t);
  uint32_t (*on)();
  void (*off)();
  uint32_t (*wait)(int32_t, uint8_t**);
  void (*unlock)(int32_t);
  void (*cancel)(int32_t);
  int32_t (*signal)(int32_t*);
  int32_t (*in)(int32_t*);
  int32_t (*out)(int32_t);
  int32_t (*watchdogOn)(int32_t);
  int32_t (*watchdogOff)();
  int32_t (*control[4])(int32_t, int32_t);  // brightness, contrast, sharpness, hue
  uint32_t (*hwid)();
  int32_t (*tvout)(int32_t);                              // the HiCap models' monitor output
  uint32_t (*shape)(int32_t, int32_t, int32_t, int32_t);  // the Mid8 and MIS8 one
};

// Pastes prefix P onto every export name. The order must follow the Exports fields, because this
// is aggregate initialization by position.
#define DVR_HICAP_EXPORTS(P, SLICE, TVOUT, SHAPE)                                                           \
  Exports {                                                                                                 \
    P##_dw_CArTBDDetailInfo, P##_dw_BoardOpen, P##_no_BoardClose, P##_dw_BoardInitEx, SLICE,                \
        P##_bl_CAPTUREFRAME_CONTROL, P##_dw_CaptureVideoTransferON, P##_no_CaptureVideoTransferOFF,         \
        P##_dw_LockWait4GetImageAddr, P##_no_UnLockWait4GetImageAddr, P##_no_CancelLockWait4GetImageAddr,   \
        P##_bl_CAMERA_SIGNAL, P##_bl_DIGITALIN_SIGNAL, P##_bl_DIGITALOUT_SIGNAL, P##_bl_WDOGEnable,         \
        P##_bl_WDOGDisable,                                                                                 \
        {P##_bl_BRIGHTNESSControl, P##_bl_CONTRASTControl, P##_bl_SHARPNESSControl, P##_bl_HUEControl},     \
        P##_dw_HWIDRead, TVOUT, SHAPE                                                                       \
  }

// The tables are function-local statics, built on the first call. An unknown model gives null,
// which each dispatcher turns into its failure value (kDwFailed or 0).
const Exports* ExportsOf(uint8_t model) {
  static const Exports kMIS8 = DVR_HICAP_EXPORTS(MIS8n16, MIS8n16_bl_CaptureGroupSliceCtrl, nullptr,
                                                 MIS8n16_dw_LiveVideoShape);
  static const Exports kMID8 = DVR_HICAP_EXPORTS(MID8n16, nullptr, nullptr, MID8n16_dw_LiveVideoShape);
  static const Exports k200 = DVR_HICAP_EXPORTS(HICAP200, HICAP200_bl_CaptureGroupSliceCtrl, HICAP200_bl_TVOUT,
                                                nullptr);
  static const Exports k100 = DVR_HICAP_EXPORTS(HICAP100, HICAP100_bl_CaptureGroupSliceCtrl, HICAP100_bl_TVOUT,
                                                nullptr);
  static const Exports k50 = DVR_HICAP_EXPORTS(HICAP50, HICAP50_bl_CaptureGroupSliceCtrl, HICAP50_bl_TVOUT,
                                               nullptr);
  static const Exports k25 = DVR_HICAP_EXPORTS(HICAP25, HICAP25_bl_CaptureGroupSliceCtrl, HICAP25_bl_TVOUT,
                                               nullptr);
  switch (model) {
    case dvrHiCapBoard::kMIS8n16: return &kMIS8;
    case dvrHiCapBoard::kMID8n16: return &kMID8;
    case dvrHiCapBoard::kHICAP200: return &k200;
    case dvrHiCapBoard::kHICAP100: return &k100;
    case dvrHiCapBoard::kHICAP50: return &k50;
    case dvrHiCapBoard::kHICAP25: return &k25;
    default: return nullptr;
  }
}

struct ModelRow {
  int boardType;
  uint8_t model;
  int engines;
};
// Maps the board-type word of the search record to a model and its number of capture engines; for
// example, type 7 is the HiCap200 with 8 engines.
constexpr ModelRow kModels[] = {
    {1, dvrHiCapBoard::kMIS8n16, 4},  {6, dvrHiCapBoard::kMID8n16, 1},  {7, dvrHiCapBoard::kHICAP200, 8},
    {3, dvrHiCapBoard::kHICAP100, 4}, {2, dvrHiCapBoard::kHICAP50, 2}, {12, dvrHiCapBoard::kHICAP25, 1},
};

void Print(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

// Gives 0 when there are no global settings, so "iodef" and "ioact" then act as their zero values.
int GlobalInt(const char* key) { return g_globalSettings ? g_globalSettings->GetInt(key) : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The dispatch: every operation calls the export of this board's model.

uint32_t dvrHiCapBoard::HICAP_dw_CArTBDDetailInfo(int32_t board, int32_t* record) {
  const Exports* x = ExportsOf(model_);
  return x ? x->detail(board, record) : kDwFailed;
}
uint32_t dvrHiCapBoard::HICAP_dw_BoardOpen(int32_t videoFormat, int32_t board, const int32_t* sizeCodes) {
  const Exports* x = ExportsOf(model_);
  return x ? x->open(videoFormat, board, sizeCodes) : kDwFailed;
}
void dvrHiCapBoard::HICAP_no_BoardClose() {
  if (const Exports* x = ExportsOf(model_)) x->close();
}
uint32_t dvrHiCapBoard::HICAP_dw_BoardInitEx(int32_t acFilter) {
  const Exports* x = ExportsOf(model_);
  return x ? x->init(acFilter) : kDwFailed;
}
// A model without a slice export reports success, so SetUpSlices logs no failure for it.
int32_t dvrHiCapBoard::HICAP_bl_CaptureGroupSliceCtrl(int32_t engine, const int32_t* words) {
  const Exports* x = ExportsOf(model_);
  if (!x) return 0;
  return x->slice ? x->slice(engine, words) : 1;
}
int32_t dvrHiCapBoard::HICAP_bl_CAPTUREFRAME_CONTROL(int32_t engine, int32_t delay) {
  const Exports* x = ExportsOf(model_);
  return x ? x->frame(engine, delay) : 0;
}
uint32_t dvrHiCapBoard::HICAP_dw_CaptureVideoTransferON() {
  const Exports* x = ExportsOf(model_);
  return x ? x->on() : kDwFailed;
}
void dvrHiCapBoard::HICAP_no_CaptureVideoTransferOFF() {
  if (const Exports* x = ExportsOf(model_)) x->off();
}
uint32_t dvrHiCapBoard::HICAP_dw_LockWait4GetImageAddr(int32_t input, uint8_t** address) {
  const Exports* x = ExportsOf(model_);
  return x ? x->wait(input, address) : kDwFailed;
}
void dvrHiCapBoard::HICAP_no_UnLockWait4GetImageAddr(int32_t input) {
  if (const Exports* x = ExportsOf(model_)) x->unlock(input);
}
void dvrHiCapBoard::HICAP_no_CancelLockWait4GetImageAddr(int32_t input) {
  if (const Exports* x = ExportsOf(model_)) x->cancel(input);
}
int32_t dvrHiCapBoard::HICAP_bl_CAMERA_SIGNAL(int32_t* presence) {
  const Exports* x = ExportsOf(model_);
  return x ? x->signal(presence) : 0;
}
int32_t dvrHiCapBoard::HICAP_bl_DIGITALIN_SIGNAL(int32_t* states) {
  const Exports* x = ExportsOf(model_);
  return x ? x->in(states) : 0;
}
int32_t dvrHiCapBoard::HICAP_bl_DIGITALOUT_SIGNAL(int32_t bits) {
  const Exports* x = ExportsOf(model_);
  return x ? x->out(bits) : 0;
}
int32_t dvrHiCapBoard::HICAP_bl_WDOGEnable(int32_t seconds) {
  const Exports* x = ExportsOf(model_);
  return x ? x->watchdogOn(seconds) : 0;
}
int32_t dvrHiCapBoard::HICAP_bl_WDOGDisable() {
  const Exports* x = ExportsOf(model_);
  return x ? x->watchdogOff() : 0;
}
// which indexes control: 0 brightness, 1 contrast, 2 sharpness, 3 hue. The Set* methods below pass
// only these four values.
int32_t dvrHiCapBoard::HICAP_bl_Control(int which, int32_t input, int32_t value) {
  const Exports* x = ExportsOf(model_);
  return x ? x->control[which](input, value) : 0;
}
uint32_t dvrHiCapBoard::HICAP_dw_HWIDRead() {
  const Exports* x = ExportsOf(model_);
  return x ? x->hwid() : 0;
}
// The shape fallback follows the dw convention, where 0 means success, and is turned into this
// function's nonzero-means-success result.
int32_t dvrHiCapBoard::HICAP_bl_TVOUT(int32_t input) {
  const Exports* x = ExportsOf(model_);
  if (!x) return 0;
  if (x->tvout) return x->tvout(input);
  return x->shape(0, input, 0, 0) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------

dvrHiCapBoard::dvrHiCapBoard() : dvrMakerBoard(kFamilyHiCap) {
  for (int i = 0; i < kInputs; ++i) {
    dvrBoard::SetFrameRate(i, 0);
    dvrBoard::SetResolution(i, -1);
  }
  dvrSettingTable* t = GetSettings();
  t->AddEntry("acfilter", Tr("AC filtering"), kSetCheck, 0x11);
  t->AddEntry("IOenable", Tr("Enable I/O"), kSetCheck, kFlagSaveInt);
  t->AddEntry("watchdog", Tr("Enable watchdog"), kSetCheck, 0x11);
  t->AddRangeEntry("watchdogtime", Tr("Watchdog timer"), kSetRange, kFlagSaveInt, 10, 60);
  t->SetInt("watchdogtime", 10);
  t->AddRangeEntry("capdelay", Tr("Capturing delay"), kSetRange, kFlagSaveInt, 0, 1000);
  t->AddEntry("hwid", Tr("Hardware ID"), kSetText, kFlagReadOnly | kFlagSaveString);
  t->AddEntry("switch", Tr("Switching"), kSetCheck, kFlagSaveInt);
  t->AddRangeEntry("switchtime", Tr("Switch time"), kSetRange, kFlagSaveInt, 1, 30);
  t->SetInt("switchtime", 5);
}

// Capture is stopped first, because StopCapture needs open_ still set to turn the transfer off.
// The watchdog is then disabled before the library is closed.
dvrHiCapBoard::~dvrHiCapBoard() {
  if (capturing_) StopCapture();
  if (open_) {
    HICAP_bl_WDOGDisable();
    CloseHardware();
  }
}

// The search always goes through the HiCap25 export, before any model is known. The three known
// failure statuses print a message and a fourth logs, and all of them return s as it was first
// built. result becomes the engine count for a listed board type, or 0 for a type the table does
// not list.
dvrHiCapBoard::Search dvrHiCapBoard::SearchBoards() {
  int32_t record[COMART2D_SEARCH_WORDS] = {};
  const uint32_t status = HICAP25_dw_CArTBDSearch(record);
  Search s;
  switch (status) {
    case 0: break;
    case COMART2D_NO_CARD: Print("No card found.\n"); return s;
    case COMART2D_KERNEL_FAILED: Print("Kernel operation failed.\n"); return s;
    case COMART2D_BAD_DRIVER: Print("Driver version is invalid.\n"); return s;
    default:
      // Whatever the record holds, the search did not succeed.
      dvr::Logf(Tr("[HICAP] Board search failed with status %u.").c_str(), status);
      return s;
  }
  s.boards = record[0];
  if (s.boards <= 0) {
    s.result = kNoBoard;
    return s;
  }
  s.result = 0;
  for (const ModelRow& m : kModels) {
    if (m.boardType != record[1]) continue;
    s.model = m.model;
    s.result = m.engines;
  }
  return s;
}

static void AnnounceModel(int model) {
  using B = dvrHiCapBoard;
  switch (model) {
    case B::kMID8n16: dvr::LogWrite(Tr("Found a Mid8 board.\n")); break;
    case B::kHICAP200: dvr::LogWrite(Tr("Found a HiCap200 board.\n")); break;
    case B::kHICAP100: dvr::LogWrite(Tr("Found a HiCap100 board.\n")); break;
    case B::kHICAP50: dvr::LogWrite(Tr("Found a HiCap50 board.\n")); break;
    case B::kHICAP25: dvr::LogWrite(Tr("Found a HiCap25 board.\n")); break;
    default: dvr::Logf(Tr("Found a HiCap compatible board (%d).\n").c_str(), model); break;
  }
}

// An unlisted board is still announced, under the model left in s, but then refused because result
// is 0. More than 4 boards, or a failed detail call on board 0, also refuse it. model_ and
// engines_ change only on success.
int dvrHiCapBoard::Probe() {
  const Search s = SearchBoards();
  if (s.result == kSearchFailed || s.result == kNoBoard) return 0;
  if (!IsProbeOnly()) AnnounceModel(s.model);
  if (s.result <= 0) return 0;
  if (s.boards > 4) {
    dvr::Logf(Tr("[HICAP] The driver reports %d boards; it does not match the library.").c_str(), s.boards);
    return 0;
  }
  const Exports* x = ExportsOf(s.model);
  int32_t record[COMART2D_DETAIL_WORDS] = {};
  if (!x || x->detail(0, record) != 0) return 0;
  model_ = s.model;
  engines_ = s.result;
  return 1;
}

// Stored resolutions 0..2 become codes 1..3; an input that is not in use, or has any other
// resolution, gets 0 and is not opened. For example, resolution 2 gives code 3.
void dvrHiCapBoard::SizeCodes(int32_t codes[kInputs]) {
  for (int i = 0; i < kInputs; ++i) {
    const int r = GetStoredResolution(i);
    codes[i] = IsInputInUse(i) && r >= 0 && r <= 2 ? r + 1 : 0;
  }
}

// The video format is 0 for PAL and 1 otherwise. The opened sizes are recorded per input for
// GetImage; for example, PAL code 1 gives 704x576. A failed init closes the board again, so open_
// is never left set on failure.
bool dvrHiCapBoard::OpenHardware(const char* logOpen, const char* logInit) {
  int32_t codes[kInputs];
  SizeCodes(codes);
  const bool pal = IsPal();
  if (HICAP_dw_BoardOpen(pal ? 0 : 1, 0, codes) != 0) {
    dvr::LogWrite(logOpen);
    return false;
  }
  open_ = 1;
  for (int i = 0; i < kInputs; ++i) {
    openWidth_[i] = codes[i] ? WidthOf(codes[i] - 1) : 0;
    openHeight_[i] = codes[i] ? HeightOf(codes[i] - 1, pal) : 0;
  }
  if (HICAP_dw_BoardInitEx(Setting("acfilter", 0, 1)) != 0) {
    dvr::LogWrite(logInit);
    CloseHardware();
    return false;
  }
  return true;
}

void dvrHiCapBoard::CloseHardware() {
  HICAP_no_BoardClose();
  open_ = 0;
}

// Every failure after ClaimFamily releases the family again. The hardware ID is stored as 8 hex
// digits in the read-only "hwid" setting.
int dvrHiCapBoard::Open() {
  if (open_) return 1;
  if (!ClaimFamily()) return 0;
  if (!Probe()) {
    dvr::LogWrite(Tr("[HICAP] No board found!\n"));
    ReleaseFamily();
    return 0;
  }
  if (!OpenHardware("[HICAP] BoardOpen failed\n", "[HICAP] BoardInit failed\n")) {
    ReleaseFamily();
    return 0;
  }
  char hwid[16];
  snprintf(hwid, sizeof hwid, "%08X", HICAP_dw_HWIDRead());
  GetSettings()->SetString("hwid", hwid);
  NotePicture();
  return 1;
}

// Input i uses engine i % n, and each engine has a budget of 25 (PAL) or 30 frames per second. The
// other in-use inputs on the same engine are subtracted from it. For example, in NTSC with 2
// engines, if input 2 has 20 stored, input 0 asking for 15 is granted 10. The stored value is the
// granted one.
int dvrHiCapBoard::SetFrameRate(int input, int framesPerSecond) {
  if (!ValidInput(input)) return 0;
  const int budget = IsPal() ? 25 : 30;
  const int asked = std::clamp(framesPerSecond, 0, budget);
  const int n = std::max(1, engines_.load());
  const int engine = input % n;
  int used = 0;
  for (int j = engine; j < kInputs; j += n)
    if (j != input && IsInputInUse(j)) used += GetStoredFrameRate(j);
  const int granted = budget - used > 0 ? std::min(asked, budget - used) : 0;
  dvrBoard::SetFrameRate(input, granted);
  return granted;
}

// Engine e serves inputs e, e + n, e + 2n and so on, and each word is a rate scaled to a share of
// 100. For example, PAL 25 × 4 = 100, and NTSC 30 × 3.333 = 99. An engine whose words are all 0 is
// skipped, and every engine gets the capture delay.
void dvrHiCapBoard::SetUpSlices() {
  const int n = std::max(1, engines_.load());
  const double factor = IsPal() ? 4.0 : 3.333;
  for (int e = 0; e < n; ++e) {
    int32_t words[kInputs] = {};
    int sum = 0;
    for (int k = 0; k < kInputs / n; ++k) {
      const int i = e + n * k;
      // A rate granted under the other standard never asks for more than every picture.
      words[k] = IsInputInUse(i) ? std::min(100, static_cast<int>(GetStoredFrameRate(i) * factor)) : 0;
      sum += words[k];
    }
    if (sum > 0 && !HICAP_bl_CaptureGroupSliceCtrl(e, words)) dvr::LogWrite(Tr("Channel slice function fail!\n"));
  }
  const int delay = Setting("capdelay", 0, 1000);
  for (int e = 0; e < n; ++e) HICAP_bl_CAPTUREFRAME_CONTROL(e, delay);
}

// Only a board holding the family may touch the library. The transfer is restarted only when it
// ran before the reset, and capturing_ stays 0 if restarting fails.
int dvrHiCapBoard::Reset() {
  if (!HoldsFamily()) return 0;
  const bool wasCapturing = capturing_.load() != 0;
  if (open_) {
    if (wasCapturing) HICAP_no_CaptureVideoTransferOFF();
    CloseHardware();
  }
  capturing_ = 0;
  if (!OpenHardware("[HICAP] BoardOpen failed\n", "[HICAP] BoardInit failed\n")) return 0;
  if (!wasCapturing) return 1;
  SetUpSlices();
  if (HICAP_dw_CaptureVideoTransferON() != 0) {
    dvr::LogWrite(Tr("[HICAP] Capture transfer could not be started\n"));
    return 0;
  }
  capturing_ = 1;
  return 1;
}

// A running transfer is stopped first, whether or not capture starts again. With no input in use,
// 1 is returned so the caller does not treat it as a failure.
int dvrHiCapBoard::StartCapture() {
  // Only a board that opened the library touches it.
  if (!HoldsFamily()) return 0;
  int32_t codes[kInputs];
  SizeCodes(codes);
  int sum = 0;
  for (int c : codes) sum += c;
  if (capturing_) {
    HICAP_no_CaptureVideoTransferOFF();
    capturing_ = 0;
  }
  if (sum == 0) {
    // Nothing to capture here; the other boards still record.
    dvr::Logf(Tr("HiCap board %s has no cameras; it does not capture.").c_str(),
              dvr::EscapeControl(GetName()).c_str());
    return 1;
  }
  // Reopening makes the board use the size codes just computed, which may differ from the last
  // open.
  if (open_) CloseHardware();
  if (!OpenHardware("[HICAP] BoardOpen failed\n", "[HICAP] BoardInit failed\n")) return 0;
  SetUpSlices();
  if (HICAP_dw_CaptureVideoTransferON() != 0) {
    dvr::LogWrite(Tr("[HICAP] Capture transfer could not be started\n"));
    return 0;
  }
  capturing_ = 1;
  NotePicture();
  return 1;
}

// The waits of the inputs in use are cancelled first, so a GetImage blocked in the library
// returns. This happens before the transfer is turned off.
int dvrHiCapBoard::StopCapture() {
  for (int i = 0; i < kInputs; ++i)
    if (IsInputInUse(i)) StopInput(i);
  capturing_ = 0;
  if (open_) {
    HICAP_no_CaptureVideoTransferOFF();
    HICAP_bl_WDOGDisable();
  }
  return 1;
}

int dvrHiCapBoard::GetInputCount() { return kInputs; }

// Each call reads the presence of every input and returns only the one asked for.
int dvrHiCapBoard::HasSignal(int input) {
  if (!open_ || !ValidInput(input)) return 0;
  int32_t presence[kInputs] = {};
  HICAP_bl_CAMERA_SIGNAL(presence);
  return presence[input] != 0 ? 1 : 0;
}

int dvrHiCapBoard::GetAlarmInputCount() { return kAlarmInputs; }
int dvrHiCapBoard::GetOutputCount() { return kOutputs; }

// Only records the wanted state; UpdateIO writes it to the board on the next poll.
int dvrHiCapBoard::SetOutput(int output, int on) {
  if (output < 0 || output >= kOutputs) return 0;
  output_[output] = on != 0 ? 1 : 0;
  return 1;
}

int dvrHiCapBoard::GetAlarmInput(int alarmInput) {
  return alarmInput >= 0 && alarmInput < kAlarmInputs ? alarm_[alarmInput].load() : 0;
}

// Output k becomes bit k of the word written. previousAlarm_ keeps the state from before this
// read.
int dvrHiCapBoard::UpdateIO() {
  if (!open_) return 0;
  int32_t bits = 0;
  for (int k = 0; k < kOutputs; ++k)
    if (output_[k]) bits |= 1 << k;
  HICAP_bl_DIGITALOUT_SIGNAL(bits);
  int32_t states[kAlarmInputs] = {};
  HICAP_bl_DIGITALIN_SIGNAL(states);
  const bool inverted = GlobalInt("iodef") != 0;
  for (int a = 0; a < kAlarmInputs; ++a) {
    previousAlarm_[a] = alarm_[a].load();
    // With "iodef" set, an input that reads 0 counts as an alarm, and one that reads 1 as rest.
    alarm_[a] = ((states[a] != 0) != inverted) ? 1 : 0;
  }
  return 1;
}

// Returns 1 even if the export reports failure; only a closed board or a bad input gives 0.
int dvrHiCapBoard::PictureControl(int which, int input, int value) {
  if (!open_ || !ValidInput(input)) return 0;
  HICAP_bl_Control(which, input, value);
  return 1;
}

// Values come from settings files and peers: kept to 0..255 before their arithmetic.
int dvrHiCapBoard::SetBrightness(int input, int value) { return PictureControl(0, input, std::clamp(value, 0, 255) - 128); }
int dvrHiCapBoard::SetContrast(int input, int value) { return PictureControl(1, input, std::clamp(value, 0, 255)); }
int dvrHiCapBoard::SetSharpness(int input, int value) { return PictureControl(2, input, std::clamp(value, 0, 255)); }
// Brightness and colour are sent centred on 0: 0..255 becomes -128..127. Contrast and sharpness
// are sent as 0..255.
int dvrHiCapBoard::SetColor(int input, int value) { return PictureControl(3, input, std::clamp(value, 0, 255) - 128); }

int dvrHiCapBoard::GetCameraModel(int input) { return kModelHiCap; }

// A failed or empty wait is cancelled. A successful one is copied at the size recorded when the
// board was opened, not at the stored resolution, and is unlocked after the copy.
int dvrHiCapBoard::GetImage(int input, dvrImageBuffers* buffers) {
  if (!ValidInput(input) || !buffers || !capturing_) return 0;
  uint8_t* address = nullptr;
  uint32_t result = kDwFailed;
  // The wait holds no lock: windows draw and commands run meanwhile; the copy takes the picture lock.
  dvrCaptureThread::RunUnlocked([&] { result = HICAP_dw_LockWait4GetImageAddr(input, &address); });
  if (result != 0 || !address) {
    HICAP_no_CancelLockWait4GetImageAddr(input);
    return 0;
  }
  NotePicture();
  const int copied = CopyPicture(input, address, openWidth_[input], openHeight_[input], buffers);
  HICAP_no_UnLockWait4GetImageAddr(input);
  return copied;
}

// Cancelling the wait wakes a GetImage blocked on this input; on a closed board there is nothing
// to cancel.
int dvrHiCapBoard::StopInput(int input) {
  if (!ValidInput(input)) return 0;
  if (open_) HICAP_no_CancelLockWait4GetImageAddr(input);
  return 1;
}

const char* dvrHiCapBoard::GetTypeName() { return "HiCap"; }

void dvrHiCapBoard::MonitorOutput(int input) { HICAP_bl_TVOUT(input); }

// Order each poll: I/O, stall check, monitor switching, alarm actions, then the watchdog.
void dvrHiCapBoard::Poll() {
  const bool read = Setting("IOenable", 0, 1) && open_ && UpdateIO();
  RestartWhenStalled(capturing_.load() != 0);
  if (open_ && SwitchDue()) {
    monitorInput_ = NextSwitchInput(monitorInput_, kInputs, noSwitch_);
    MonitorOutput(monitorInput_);
  }
  if (read) {
    const int inverted = GlobalInt("iodef") != 0 ? 1 : 0;
    if (!seeded_ || inverted != seededInverted_) {
      // The first read (or the first under another "iodef") is the rest state, not an alarm.
      for (int k = 0; k < kAlarmInputs; ++k) handled_[k] = alarm_[k];
      seeded_ = true;
      seededInverted_ = inverted;
    } else {
      // ioact 0 only switches the monitor, 1 only enlarges the window, and 2 does both. A released
      // input is shrunk back only when ioact is above 0.
      const int action = std::clamp(GlobalInt("ioact"), 0, 2);
      const std::string name = GetName();
      char line[96];
      for (int k = 0; k < kAlarmInputs; ++k) {
        const int state = alarm_[k];
        if (state == handled_[k]) continue;
        handled_[k] = state;
        if (state) {
          // The command carries the alarm input index, the fixed value 4 and the board name.
          snprintf(line, sizeof line, "enlargewindow %d 4 %s", k, name.c_str());
          if (action > 0) ExecuteCommand(line);
          if (action != 1) MonitorOutput(k);
        } else if (action > 0) {
          snprintf(line, sizeof line, "deenlargewindow %d %s", k, name.c_str());
          ExecuteCommand(line);
        }
      }
    }
  }
  if (!open_) return;
  // The watchdog is re-armed on every poll while capturing with the setting on; in every other
  // case it is disabled.
  if (Setting("watchdog", 0, 1) && capturing_)
    HICAP_bl_WDOGEnable(Setting("watchdogtime", 10, 60));
  else
    HICAP_bl_WDOGDisable();
}

// NextSwitchInput receives these flags when Poll picks the next input for the monitor.
int dvrHiCapBoard::SetNoSwitch(int input, int flag) {
  if (input < 0 || input >= kInputs) return 0;
  noSwitch_[input] = flag != 0 ? 1 : 0;
  return 1;
}

// Resolutions 0 and 1 are full width (704) and 2 is half width (352); any other value gives 0.
int dvrHiCapBoard::WidthOf(int resolution) {
  switch (resolution) {
    case 0:
    case 1: return 704;
    case 2: return 352;
    default: return 0;
  }
}

// For example, NTSC resolution 1 gives 704x240 together with WidthOf; any unknown resolution gives
// 0.
int dvrHiCapBoard::HeightOf(int resolution, bool pal) {
  const int full = pal ? 576 : 480;
  switch (resolution) {
    case 0: return full;
    case 1:
    case 2: return full / 2;
    default: return 0;
  }
}

// Uses the stored resolution, which can differ from the size the board was opened with until the
// next open.
int dvrHiCapBoard::GetInputWidth(int input) { return ValidInput(input) ? WidthOf(GetStoredResolution(input)) : 0; }

int dvrHiCapBoard::GetInputHeight(int input) {
  return ValidInput(input) ? HeightOf(GetStoredResolution(input), IsPal()) : 0;
}
