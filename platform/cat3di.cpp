/*
 * Implements the CAT3DI exports over the shared board simulation, for the first board of the XeCap
 * kind. Each export builds an Entry, which gets the simulated machine, board 0 and the current
 * time through LibraryCall. Most exports return any value Answer yields before checking anything;
 * otherwise they check the index, the open state and the arguments, in that order, before changing
 * the Board. Apart from the search, the wait, cancel, close and disable, every call needs BDOpen
 * first and fails with kNotOpen without it. Slice, transfer-on and transfer-off changes are
 * followed by notify_all on the machine's changed condition.
 */
#include "platform/cat3di.h"

#include <algorithm>

#include "platform/board_sim_core.h"

namespace {

using namespace dvrsim::detail;
using dvrsim::kXeCap;

// Failure results, all above CAT3DI_OK (128). A null output pointer gives kBadArgument in
// BDSearch, kBadIndex in BDDetailInfo, and kNotOpen or kBadIndex in CAMERA_SIGNAL.
constexpr int32_t kBadIndex = 129;
constexpr int32_t kNotOpen = 130;
constexpr int32_t kBadArgument = 131;
constexpr int32_t kAlreadyOpen = 132;
constexpr int32_t kWaitFailed = 140;  // + the wait's reason

// A call that names a board: only index 0 of a present board answers.
struct Entry : LibraryCall {
  // True only when LibraryCall found a board and the caller asked for index 0, so a non-zero index
  // fails with kBadIndex even when boards exist.
  bool present;
  Entry(const char* name, int32_t index, std::initializer_list<int64_t> args, const int32_t* words = nullptr,
        int count = 0)
      : LibraryCall(kXeCap, name, args, words, count), present(b && index == 0) {}
  // Checks present before it dereferences b.
  bool Open() const { return present && b->open; }
  // An input the board has (and the simulation keeps).
  bool ValidInput(int32_t input) const {
    // The bound is the smaller of the board's channel count and the simulation's input array, so
    // channels beyond kMaxInputs are rejected here.
    return input >= 0 && input < std::min(b->channels, dvrsim::kMaxInputs);
  }
};

// Slice groups per model id: id 3 has 2, id 5 has 8, and any other id has 4. VideoSliceCtrl
// rejects group numbers at or beyond this.
int Groups(int model) { return model == 3 ? 2 : model == 5 ? 8 : 4; }

// Heights are the full 576 (standard 0) or 480 lines for codes 1..3, half for 4..9 and a quarter
// for 10..12. Code 7 under standard 0 gives 360 by 288, and code 11 under standard 1 gives 176 by
// 120. Codes out of range give 0 by 0, which callers treat as a bad argument.
void SizeOf(int code, int standard, int& w, int& h) {
  static const int kWidths[12] = {720, 704, 640, 720, 704, 640, 360, 352, 320, 180, 176, 160};
  if (code < 1 || code > 12) {
    w = h = 0;
    return;
  }
  const int full = standard == 0 ? 576 : 480;
  w = kWidths[code - 1];
  h = code <= 3 ? full : code <= 9 ? full / 2 : full / 4;
}

// Shared body of the six colour exports below; which picks the slot in the input's controls array,
// from 0 for brightness to 5 for saturation V. Only the value is stored: nothing is advanced or
// notified.
int32_t Control(const char* name, int which, int32_t index, int32_t input, int32_t value) {
  Entry e(name, index, {index, input, value});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  if (!e.present) return kBadIndex;
  if (!e.b->open) return kNotOpen;
  if (!e.ValidInput(input)) return kBadArgument;
  e.b->inputs[input].controls[which] = value;
  return CAT3DI_OK;
}

// Shared body of TVOUT and TVOUT2, which pass outputs 0 and 1; it runs the same checks as Control.
int32_t Monitor(const char* name, int output, int32_t index, int32_t input) {
  Entry e(name, index, {index, input});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  if (!e.present) return kBadIndex;
  if (!e.b->open) return kNotOpen;
  if (!e.ValidInput(input)) return kBadArgument;
  RecordMonitor(*e.b, output, input);
  return CAT3DI_OK;
}

}  // namespace

extern "C" {

int32_t CAT3DI_BDSearch(int32_t* list) {
  Entry e("CAT3DI_BDSearch", 0, {});
  if (list) {
    // The list is filled before Answer is consulted, so an overriding answer still leaves the real
    // board list in the caller's buffer.
    std::fill(list, list + CAT3DI_SEARCH_WORDS, 0);
    const auto& boards = e.m.boards[kXeCap];
    list[0] = static_cast<int32_t>(boards.size());
    // Word 0 holds the full count, but only CAT3DI_SEARCH_WORDS - 1 (16) ids fit after it. With 20
    // boards, word 0 reads 20 and only 16 ids are written.
    for (size_t i = 0; i < boards.size() && i + 1 < static_cast<size_t>(CAT3DI_SEARCH_WORDS); ++i)
      list[1 + i] = boards[i]->type;
  }
  if (auto a = e.Answer("CAT3DI_BDSearch")) return static_cast<int32_t>(*a);
  return list ? CAT3DI_OK : kBadArgument;
}

int32_t CAT3DI_BDOpen(int32_t index, int32_t mode, int32_t videoFormat) {
  // mode only enters the argument list; only videoFormat is checked.
  Entry e("CAT3DI_BDOpen", index, {index, mode, videoFormat});
  if (auto a = e.Answer("CAT3DI_BDOpen")) return static_cast<int32_t>(*a);
  if (!e.present) return kBadIndex;
  if (e.b->open) return kAlreadyOpen;
  if (videoFormat != 0 && videoFormat != 1) return kBadArgument;
  Advance(*e.b, e.now);
  e.b->open = true;
  e.b->standard = videoFormat;
  return CAT3DI_OK;
}

int32_t CAT3DI_BDDetailInfo(int32_t index, int32_t* info) {
  Entry e("CAT3DI_BDDetailInfo", index, {index});
  // Zeroed first so that unset words read 0. The present check runs before Answer, so Answer
  // cannot stand in for a missing board.
  if (info) std::fill(info, info + CAT3DI_INFO_WORDS, 0);
  if (!e.present || !info) return kBadIndex;
  info[0] = e.b->type;
  info[4] = static_cast<int32_t>(e.b->hwid);
  info[5] = e.b->channels;
  if (auto a = e.Answer("CAT3DI_BDDetailInfo")) return static_cast<int32_t>(*a);
  return CAT3DI_OK;
}

int32_t CAT3DI_BDClose(int32_t index) {
  Entry e("CAT3DI_BDClose", index, {index});
  // Close never consults Answer and succeeds for any present board, open or not.
  if (!e.present) return kBadIndex;
  if (e.b->open) CloseBoard(e.m, *e.b, e.now);
  return CAT3DI_OK;
}

int32_t CAT3DI_CAMERA_SIGNAL(int32_t index, int32_t* presence) {
  Entry e("CAT3DI_CAMERA_SIGNAL", index, {index});
  if (!e.Open() || !presence) return e.present ? kNotOpen : kBadIndex;
  // One word for every channel the board has, as many as that is.
  for (int i = 0; i < e.b->channels; ++i) presence[i] = i >= dvrsim::kMaxInputs || e.b->inputs[i].signal ? 1 : 0;
  if (auto a = e.Answer("CAT3DI_CAMERA_SIGNAL")) return static_cast<int32_t>(*a);
  return CAT3DI_OK;
}

int32_t CAT3DI_VideoSliceCtrl(int32_t index, int32_t group, const int32_t* table, int32_t slots, int32_t reserved) {
  // The count handed to LibraryCall is clamped to 0..32 apart from the 1..30 check below, so a
  // rejected slots value still gives a bounded read of table.
  const int words = table ? std::clamp(slots, 0, 32) : 0;
  Entry e("CAT3DI_VideoSliceCtrl", index, {index, group, slots, reserved}, table, words);
  if (auto a = e.Answer("CAT3DI_VideoSliceCtrl")) return static_cast<int32_t>(*a);
  if (!e.present) return kBadIndex;
  if (!e.b->open) return kNotOpen;
  if (!table || group < 0 || group >= Groups(e.b->type) || slots < 1 || slots > 30) return kBadArgument;
  // Each slot must be CAT3DI_IDLE_SLOT or an input that ValidInput accepts; one bad entry rejects
  // the whole table before anything changes.
  for (int s = 0; s < slots; ++s)
    if (table[s] != CAT3DI_IDLE_SLOT && !e.ValidInput(table[s])) return kBadArgument;
  Board& b = *e.b;
  Advance(b, e.now);
  Group& g = b.groups[group];
  // Slots past the new count are reset to idle so a shorter table keeps nothing from the old one:
  // slots 3 with {0, 99, 2} leaves {0, 99, 2, 99, ...}.
  std::fill(std::begin(g.table), std::end(g.table), CAT3DI_IDLE_SLOT);
  std::copy(table, table + slots, g.table);
  g.slots = slots;
  g.set = true;
  g.t0 = e.now;
  g.cursor = -1;
  e.m.changed.notify_all();
  return CAT3DI_OK;
}

int32_t CAT3DI_CaptureVideoTransferON(int32_t index, int32_t input, int32_t sizeCode, int32_t y41p) {
  // y41p only enters the argument list; the size comes from sizeCode and the standard set at
  // BDOpen.
  Entry e("CAT3DI_CaptureVideoTransferON", index, {index, input, sizeCode, y41p});
  if (auto a = e.Answer("CAT3DI_CaptureVideoTransferON")) return static_cast<int32_t>(*a);
  if (!e.present) return kBadIndex;
  if (!e.b->open) return kNotOpen;
  int w = 0, h = 0;
  SizeOf(sizeCode, e.b->standard, w, h);
  if (!e.ValidInput(input) || w == 0) return kBadArgument;
  Advance(*e.b, e.now);
  Input& in = e.b->inputs[input];
  in.width = w;
  in.height = h;
  in.transfer = true;
  // A cancel issued before this transfer started does not apply to later waits on the input.
  in.cancelArmed = false;
  e.m.changed.notify_all();
  return CAT3DI_OK;
}

int32_t CAT3DI_CaptureVideoTransferOFF(int32_t index, int32_t input) {
  Entry e("CAT3DI_CaptureVideoTransferOFF", index, {index, input});
  if (!e.present) return kBadIndex;
  if (!e.b->open) return kNotOpen;
  if (!e.ValidInput(input)) return kBadArgument;
  Advance(*e.b, e.now);
  e.b->inputs[input].transfer = false;
  e.m.changed.notify_all();
  return CAT3DI_OK;
}

// 142 = 140 + kWaitTimedOut, so kWaitTimedOut must stay 2.
static_assert(CAT3DI_TIMED_OUT == kWaitFailed + kWaitTimedOut, "the time-out's result");

int32_t CAT3DI_LockWait4GetImageAddress(int32_t index, int32_t input, uint8_t** address, int32_t timeoutMs) {
  RunWaitHook(kXeCap, input);
  Entry e("CAT3DI_LockWait4GetImageAddress", index, {index, input, timeoutMs});
  if (auto a = e.Answer("CAT3DI_LockWait4GetImageAddress")) return static_cast<int32_t>(*a);
  if (!e.present) return kBadIndex;
  // Unlike the other board calls, the wait does not require the board to be open.
  if (!e.ValidInput(input) || !address) return kBadArgument;
  Picture* p = nullptr;
  // timeoutMs within 1..kWaitTimeoutMs is used as given; 0, negative and larger values all fall
  // back to kWaitTimeoutMs.
  const int bound = timeoutMs >= 1 && timeoutMs <= dvrsim::kWaitTimeoutMs ? timeoutMs : dvrsim::kWaitTimeoutMs;
  const WaitResult r = WaitPicture(e.lock, e.m, *e.b, input, p, bound);
  if (r != kWaitOk) return kWaitFailed + r;
  *address = p->data.data();
  return CAT3DI_OK;
}

int32_t CAT3DI_CancelLockWait4GetImageAddress(int32_t index, int32_t input) {
  Entry e("CAT3DI_CancelLockWait4GetImageAddress", index, {index, input});
  // Cancel consults neither Answer nor the open state.
  if (!e.present) return kBadIndex;
  if (!e.ValidInput(input)) return kBadArgument;
  Cancel(e.m, *e.b, input, true);
  return CAT3DI_OK;
}

int32_t CAT3DI_BRIGHTNESSControl(int32_t i, int32_t in, int32_t v) { return Control("CAT3DI_BRIGHTNESSControl", 0, i, in, v); }
int32_t CAT3DI_CONTRASTControl(int32_t i, int32_t in, int32_t v) { return Control("CAT3DI_CONTRASTControl", 1, i, in, v); }
int32_t CAT3DI_SHARPNESSControl(int32_t i, int32_t in, int32_t v) { return Control("CAT3DI_SHARPNESSControl", 2, i, in, v); }
int32_t CAT3DI_HUEControl(int32_t i, int32_t in, int32_t v) { return Control("CAT3DI_HUEControl", 3, i, in, v); }
int32_t CAT3DI_SATURATIONUControl(int32_t i, int32_t in, int32_t v) {
  return Control("CAT3DI_SATURATIONUControl", 4, i, in, v);
}
int32_t CAT3DI_SATURATIONVControl(int32_t i, int32_t in, int32_t v) {
  return Control("CAT3DI_SATURATIONVControl", 5, i, in, v);
}

int32_t CAT3DI_WDOGEnable(int32_t index, int32_t seconds) {
  Entry e("CAT3DI_WDOGEnable", index, {index, seconds});
  if (auto a = e.Answer("CAT3DI_WDOGEnable")) return static_cast<int32_t>(*a);
  if (!e.present) return kBadIndex;
  if (!e.b->open) return kNotOpen;
  if (seconds < 1 || seconds > 255) return kBadArgument;
  ArmWatchdog(*e.b, seconds, e.now);
  return CAT3DI_OK;
}

int32_t CAT3DI_WDOGDisable(int32_t index) {
  Entry e("CAT3DI_WDOGDisable", index, {index});
  if (auto a = e.Answer("CAT3DI_WDOGDisable")) return static_cast<int32_t>(*a);
  // Disabling needs only a present board, not an open one.
  if (!e.present) return kBadIndex;
  DisarmWatchdog(*e.b);
  return CAT3DI_OK;
}

int32_t CAT3DI_TVOUT(int32_t index, int32_t input) { return Monitor("CAT3DI_TVOUT", 0, index, input); }
int32_t CAT3DI_TVOUT2(int32_t index, int32_t input) { return Monitor("CAT3DI_TVOUT2", 1, index, input); }

}  // extern "C"
