/*
 * Implements the per-model ComArT2D exports over the shared board simulation. The macros at the
 * end stamp out thin extern "C" wrappers, each passing a model type and its own export name to
 * shared helpers. Each helper builds an Entry for the HiCap kind, which counts as installed only
 * when board 0's type equals that model. Most helpers let an Answer value replace their result,
 * then validate and update the Board. A capture run needs BoardOpen, then BoardInitEx, then
 * CaptureVideoTransferON; because BoardOpen clears the initialised and transfer flags, each open
 * needs init again.
 */
#include "platform/comart2d.h"

#include <algorithm>

#include "platform/board_sim_core.h"

namespace {

using namespace dvrsim::detail;
using dvrsim::kHiCap;

// dw_ failures (0 is success).
constexpr uint32_t kNotInstalled = 1;
constexpr uint32_t kNotOpen = 2;
constexpr uint32_t kBadArgument = 3;
constexpr uint32_t kAlreadyOpen = 4;
constexpr uint32_t kNotInitialised = 5;
constexpr uint32_t kWaitFailed = 16;  // + the wait's reason

// A call of one model's export: it works only when board 0 is of that model.
struct Entry : LibraryCall {
  // Set only when a board exists and its type matches the export's model, so a HICAP50 export on a
  // HICAP25 board answers kNotInstalled or 0.
  bool installed;
  Entry(int type, const char* name, std::initializer_list<int64_t> args, const int32_t* words = nullptr,
        int count = 0)
      : LibraryCall(kHiCap, name, args, words, count), installed(b && b->type == type) {}
  bool Open() const { return installed && b->open; }
};

// Fixed at 16 inputs for every model, whatever the board's channel count.
bool ValidInput(int32_t input) { return input >= 0 && input < COMART2D_INPUTS; }

// PAL (standard 0) code 2 gives 704 by 288, NTSC code 3 gives 352 by 240, and code 0 gives 0 by 0
// for an input that is not captured.
void SizeOf(int code, int standard, int& w, int& h) {
  const int full = standard == 0 ? 576 : 480;
  switch (code) {
    case 1: w = 704; h = full; return;
    case 2: w = 704; h = full / 2; return;
    case 3: w = 352; h = full / 2; return;
    default: w = h = 0;
  }
}

// The search passes type 0, so installed plays no part. It reports the count plus board 0's type
// and hardware id under any prefix, and COMART2D_NO_CARD when the list is empty.
uint32_t Search(const char* name, int32_t* record) {
  Entry e(0, name, {});
  if (record) std::fill(record, record + COMART2D_SEARCH_WORDS, 0);
  const int count = static_cast<int>(e.m.boards[kHiCap].size());
  if (record && count > 0) {
    record[0] = count;
    record[1] = e.b->type;
    record[2] = static_cast<int32_t>(e.b->hwid);
  }
  if (auto a = e.Answer(name)) return static_cast<uint32_t>(*a);
  return count > 0 ? 0 : COMART2D_NO_CARD;
}

uint32_t DetailInfo(int type, const char* name, int32_t board, int32_t* record) {
  Entry e(type, name, {board});
  if (record) std::fill(record, record + COMART2D_DETAIL_WORDS, 0);
  // The board check runs before Answer, so Answer cannot make a missing or mismatched board look
  // installed. record[2] holds the engine count HiCapEngines gives for the model.
  if (!e.installed || board != 0 || !record) return kNotInstalled;
  record[0] = e.b->type;
  record[1] = static_cast<int32_t>(e.b->hwid);
  record[2] = HiCapEngines(e.b->type);
  record[3] = COMART2D_INPUTS;
  if (auto a = e.Answer(name)) return static_cast<uint32_t>(*a);
  return 0;
}

uint32_t BoardOpen(int type, const char* name, int32_t videoFormat, int32_t board, const int32_t* codes) {
  Entry e(type, name, {videoFormat, board}, codes, codes ? COMART2D_INPUTS : 0);
  if (auto a = e.Answer(name)) return static_cast<uint32_t>(*a);
  if (!e.installed || board != 0) return kNotInstalled;
  if (e.b->open) return kAlreadyOpen;
  // All 16 codes must lie in 0..3 before anything is stored, so one bad code leaves the board
  // closed.
  if (!codes || (videoFormat != 0 && videoFormat != 1)) return kBadArgument;
  for (int i = 0; i < COMART2D_INPUTS; ++i)
    if (codes[i] < 0 || codes[i] > 3) return kBadArgument;
  Board& b = *e.b;
  Advance(b, e.now);
  b.open = true;
  // Clearing inited and transfer here means BoardInitEx and CaptureVideoTransferON must follow
  // every open.
  b.inited = false;
  b.transfer = false;
  b.standard = videoFormat;
  for (int i = 0; i < COMART2D_INPUTS; ++i) {
    b.sizeCodes[i] = codes[i];
    SizeOf(codes[i], videoFormat, b.inputs[i].width, b.inputs[i].height);
  }
  // Rates are recomputed after the sizes change; Slice does the same after changing an engine's
  // words.
  UpdateHiCapRates(b, e.now);
  return 0;
}

void BoardClose(int type, const char* name) {
  Entry e(type, name, {});
  // Closing is silent: a closed or mismatched board is left untouched, and Answer is not
  // consulted.
  if (e.Open()) CloseBoard(e.m, *e.b, e.now);
}

// acFilter only enters the argument list; init needs an open board and only sets inited.
uint32_t InitEx(int type, const char* name, int32_t acFilter) {
  Entry e(type, name, {acFilter});
  if (auto a = e.Answer(name)) return static_cast<uint32_t>(*a);
  if (!e.installed) return kNotInstalled;
  if (!e.b->open) return kNotOpen;
  e.b->inited = true;
  return 0;
}

int32_t Slice(int type, const char* name, int32_t engine, const int32_t* words) {
  // max(1, ...) keeps the division defined if HiCapEngines gives 0, and the engine check below
  // then rejects every engine. per is the number of inputs per engine: 4 engines take 4 words
  // each.
  const int engines = std::max(1, HiCapEngines(type));
  const int per = COMART2D_INPUTS / engines;
  Entry e(type, name, {engine}, words, words ? per : 0);
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  // Every failure returns the bl_ failure value 0 with no reason attached.
  if (!e.Open() || engine < 0 || engine >= HiCapEngines(type) || !words) return 0;
  // All words are checked before any is stored, so a negative word leaves the engine's earlier
  // slice as it was.
  for (int k = 0; k < per; ++k)
    if (words[k] < 0) return 0;
  Board& b = *e.b;
  Advance(b, e.now);
  for (int k = 0; k < per; ++k) b.slice[engine][k] = words[k];
  b.sliceSet[engine] = true;
  UpdateHiCapRates(b, e.now);
  return 1;
}

int32_t FrameControl(int type, const char* name, int32_t engine, int32_t delay) {
  Entry e(type, name, {engine, delay});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  // delay is never used: the call succeeds for a valid engine on an open board and changes
  // nothing.
  return e.Open() && engine >= 0 && engine < HiCapEngines(type) ? 1 : 0;
}

uint32_t TransferOn(int type, const char* name) {
  Entry e(type, name, {});
  if (auto a = e.Answer(name)) return static_cast<uint32_t>(*a);
  if (!e.installed) return kNotInstalled;
  if (!e.b->open) return kNotOpen;
  // Fails until BoardInitEx has run since the last BoardOpen.
  if (!e.b->inited) return kNotInitialised;
  Board& b = *e.b;
  Advance(b, e.now);
  b.transfer = true;
  // A cancel from before this capture run is not for its waits.
  for (Input& in : b.inputs) in.cancelArmed = false;
  e.m.changed.notify_all();
  return 0;
}

void TransferOff(int type, const char* name) {
  Entry e(type, name, {});
  if (!e.Open()) return;
  Advance(*e.b, e.now);
  e.b->transfer = false;
  e.m.changed.notify_all();
}

// This wait takes no time-out, so WaitPicture uses its default bound, and the board need not be
// open. A failed wait returns 16 plus the WaitResult.
uint32_t LockWait(int type, const char* name, int32_t input, uint8_t** address) {
  RunWaitHook(kHiCap, input);
  Entry e(type, name, {input});
  if (auto a = e.Answer(name)) return static_cast<uint32_t>(*a);
  if (!e.installed) return kNotInstalled;
  if (!ValidInput(input) || !address) return kBadArgument;
  Picture* p = nullptr;
  const WaitResult r = WaitPicture(e.lock, e.m, *e.b, input, p);
  if (r != kWaitOk) return kWaitFailed + r;
  *address = p->data.data();
  return 0;
}

// Unlock and cancel return nothing, so a mismatched model or an input out of range is silently
// ignored; neither needs an open board.
void UnlockPicture(int type, const char* name, int32_t input) {
  Entry e(type, name, {input});
  if (e.installed && ValidInput(input)) Unlock(*e.b, input);
}

void CancelWait(int type, const char* name, int32_t input) {
  Entry e(type, name, {input});
  if (e.installed && ValidInput(input)) Cancel(e.m, *e.b, input, false);
}

int32_t Signal(int type, const char* name, int32_t* presence) {
  Entry e(type, name, {});
  if (!e.Open() || !presence) return 0;
  // Presence is filled before Answer is consulted, so an overriding answer still leaves the real
  // signals in the array.
  for (int i = 0; i < COMART2D_INPUTS; ++i) presence[i] = e.b->inputs[i].signal ? 1 : 0;
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  return 1;
}

int32_t DigitalIn(int type, const char* name, int32_t* states) {
  Entry e(type, name, {});
  if (!e.Open() || !states) return 0;
  const Board& b = *e.b;
  for (int a = 0; a < dvrsim::kAlarmInputs; ++a)
    states[a] = (b.alarms[a] || (b.wiring && ((b.outputBits >> (a / 4)) & 1))) ? 1 : 0;
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  return 1;
}

int32_t DigitalOut(int type, const char* name, int32_t bits) {
  Entry e(type, name, {bits});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  if (!e.Open()) return 0;
  // Only the low four bits are kept, so 0x13 stores 0x3; these are the four bits DigitalIn loops
  // back.
  e.b->outputBits = bits & 0xF;
  return 1;
}

int32_t WatchdogOn(int type, const char* name, int32_t seconds) {
  Entry e(type, name, {seconds});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  if (!e.Open() || seconds < 1 || seconds > 255) return 0;
  ArmWatchdog(*e.b, seconds, e.now);
  return 1;
}

int32_t WatchdogOff(int type, const char* name) {
  Entry e(type, name, {});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  // Disabling needs only a matching model, not an open board.
  if (!e.installed) return 0;
  DisarmWatchdog(*e.b);
  return 1;
}

// which selects the controls slot: 0 brightness, 1 contrast, 2 sharpness, 3 hue, as the common
// macro passes them.
int32_t Control(int type, const char* name, int which, int32_t input, int32_t value) {
  Entry e(type, name, {input, value});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  if (!e.Open() || !ValidInput(input)) return 0;
  e.b->inputs[input].controls[which] = value;
  return 1;
}

uint32_t HwId(int type, const char* name) {
  Entry e(type, name, {});
  if (auto a = e.Answer(name)) return static_cast<uint32_t>(*a);
  // 0 is also the result for a missing or mismatched board.
  return e.installed ? e.b->hwid : 0;
}

// Shared by TvOut and Shape; this library always records monitor output 0.
bool Monitor(Entry& e, int32_t input) {
  if (!e.Open() || !ValidInput(input)) return false;
  RecordMonitor(*e.b, 0, input);
  return true;
}

int32_t TvOut(int type, const char* name, int32_t input) {
  Entry e(type, name, {input});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  return Monitor(e, input) ? 1 : 0;
}

uint32_t Shape(int type, const char* name, int32_t board, int32_t input, int32_t x, int32_t y) {
  Entry e(type, name, {board, input, x, y});
  if (auto a = e.Answer(name)) return static_cast<uint32_t>(*a);
  // x and y are never used. A non-zero board gives kBadArgument, while a closed board or a bad
  // input is reported as kNotOpen.
  if (board != 0) return kBadArgument;
  return Monitor(e, input) ? 0 : kNotOpen;
}

}  // namespace

// Each expansion defines the exports that every model shares for prefix P. It passes model type T
// and the export name built by stringising P, such as "HICAP25_dw_BoardOpen", to the helper.
#define DVR_COMART2D_DEFINE_COMMON(P, T)                                                               \
  uint32_t P##_dw_CArTBDSearch(int32_t* r) { return Search(#P "_dw_CArTBDSearch", r); }                \
  uint32_t P##_dw_CArTBDDetailInfo(int32_t b, int32_t* r) {                                            \
    return DetailInfo(T, #P "_dw_CArTBDDetailInfo", b, r);                                              \
  }                                                                                                    \
  uint32_t P##_dw_BoardOpen(int32_t f, int32_t b, const int32_t* c) {                                  \
    return BoardOpen(T, #P "_dw_BoardOpen", f, b, c);                                                  \
  }                                                                                                    \
  void P##_no_BoardClose(void) { BoardClose(T, #P "_no_BoardClose"); }                                 \
  uint32_t P##_dw_BoardInitEx(int32_t a) { return InitEx(T, #P "_dw_BoardInitEx", a); }                \
  int32_t P##_bl_CAPTUREFRAME_CONTROL(int32_t e, int32_t d) {                                          \
    return FrameControl(T, #P "_bl_CAPTUREFRAME_CONTROL", e, d);                                       \
  }                                                                                                    \
  uint32_t P##_dw_CaptureVideoTransferON(void) { return TransferOn(T, #P "_dw_CaptureVideoTransferON"); } \
  void P##_no_CaptureVideoTransferOFF(void) { TransferOff(T, #P "_no_CaptureVideoTransferOFF"); }      \
  uint32_t P##_dw_LockWait4GetImageAddr(int32_t i, uint8_t** a) {                                      \
    return LockWait(T, #P "_dw_LockWait4GetImageAddr", i, a);                                          \
  }                                                                                                    \
  void P##_no_UnLockWait4GetImageAddr(int32_t i) { UnlockPicture(T, #P "_no_UnLockWait4GetImageAddr", i); } \
  void P##_no_CancelLockWait4GetImageAddr(int32_t i) {                                                 \
    CancelWait(T, #P "_no_CancelLockWait4GetImageAddr", i);                                            \
  }                                                                                                    \
  int32_t P##_bl_CAMERA_SIGNAL(int32_t* p) { return Signal(T, #P "_bl_CAMERA_SIGNAL", p); }            \
  int32_t P##_bl_DIGITALIN_SIGNAL(int32_t* s) { return DigitalIn(T, #P "_bl_DIGITALIN_SIGNAL", s); }   \
  int32_t P##_bl_DIGITALOUT_SIGNAL(int32_t b) { return DigitalOut(T, #P "_bl_DIGITALOUT_SIGNAL", b); } \
  int32_t P##_bl_WDOGEnable(int32_t s) { return WatchdogOn(T, #P "_bl_WDOGEnable", s); }               \
  int32_t P##_bl_WDOGDisable(void) { return WatchdogOff(T, #P "_bl_WDOGDisable"); }                    \
  int32_t P##_bl_BRIGHTNESSControl(int32_t i, int32_t v) { return Control(T, #P "_bl_BRIGHTNESSControl", 0, i, v); } \
  int32_t P##_bl_CONTRASTControl(int32_t i, int32_t v) { return Control(T, #P "_bl_CONTRASTControl", 1, i, v); } \
  int32_t P##_bl_SHARPNESSControl(int32_t i, int32_t v) { return Control(T, #P "_bl_SHARPNESSControl", 2, i, v); } \
  int32_t P##_bl_HUEControl(int32_t i, int32_t v) { return Control(T, #P "_bl_HUEControl", 3, i, v); } \
  uint32_t P##_dw_HWIDRead(void) { return HwId(T, #P "_dw_HWIDRead"); }

// Optional export sets for slice control, TV output and live video shape, added per model below.
#define DVR_COMART2D_DEFINE_SLICE(P, T)                                                                \
  int32_t P##_bl_CaptureGroupSliceCtrl(int32_t e, const int32_t* w) {                                  \
    return Slice(T, #P "_bl_CaptureGroupSliceCtrl", e, w);                                             \
  }
#define DVR_COMART2D_DEFINE_TVOUT(P, T) \
  int32_t P##_bl_TVOUT(int32_t i) { return TvOut(T, #P "_bl_TVOUT", i); }
#define DVR_COMART2D_DEFINE_SHAPE(P, T)                                                                \
  uint32_t P##_dw_LiveVideoShape(int32_t b, int32_t i, int32_t x, int32_t y) {                         \
    return Shape(T, #P "_dw_LiveVideoShape", b, i, x, y);                                              \
  }

extern "C" {
// Model types per prefix: HICAP25 12, HICAP50 2, HICAP100 3, HICAP200 7, MIS8n16 1, MID8n16 6. The
// HICAP models get slice and TVOUT, MIS8n16 gets slice and shape, and MID8n16 gets shape only.
DVR_COMART2D_DEFINE_COMMON(HICAP25, 12)
DVR_COMART2D_DEFINE_SLICE(HICAP25, 12)
DVR_COMART2D_DEFINE_TVOUT(HICAP25, 12)
DVR_COMART2D_DEFINE_COMMON(HICAP50, 2)
DVR_COMART2D_DEFINE_SLICE(HICAP50, 2)
DVR_COMART2D_DEFINE_TVOUT(HICAP50, 2)
DVR_COMART2D_DEFINE_COMMON(HICAP100, 3)
DVR_COMART2D_DEFINE_SLICE(HICAP100, 3)
DVR_COMART2D_DEFINE_TVOUT(HICAP100, 3)
DVR_COMART2D_DEFINE_COMMON(HICAP200, 7)
DVR_COMART2D_DEFINE_SLICE(HICAP200, 7)
DVR_COMART2D_DEFINE_TVOUT(HICAP200, 7)
DVR_COMART2D_DEFINE_COMMON(MIS8n16, 1)
DVR_COMART2D_DEFINE_SLICE(MIS8n16, 1)
DVR_COMART2D_DEFINE_SHAPE(MIS8n16, 1)
DVR_COMART2D_DEFINE_COMMON(MID8n16, 6)
DVR_COMART2D_DEFINE_SHAPE(MID8n16, 6)
}
