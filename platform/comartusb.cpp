/*
 * Simulates the USBCap library's C entry points over one shared board. Each call builds an Entry
 * from its name and arguments. When Answer yields a value, that value is returned and the
 * simulation is skipped. Otherwise the calls change the board in order: BoardOpen, BoardInit,
 * BoardTableSet, then BoardStart, which checks the table and turns transfer on. Picture waits then
 * copy pictures out until BoardStop and BoardClose, and Start and Stop wake waiters through the
 * changed condition.
 */
#include "platform/comartusb.h"

#include <cstring>

#include "platform/board_sim_core.h"

namespace {

using namespace dvrsim::detail;
using dvrsim::kUSBCap;

struct Entry : LibraryCall {
  Entry(const char* name, std::initializer_list<int64_t> args, const int32_t* words = nullptr, int count = 0)
      : LibraryCall(kUSBCap, name, args, words, count) {}
  // True only when b is set and its open flag is on.
  bool Open() const { return b && b->open; }
};

// The sizes the device captures, under either standard.
bool SizeOk(int w, int h) { return (w == 352 && h == 288) || (w == 704 && h == 288) || (w == 704 && h == 576); }

int32_t Control(const char* name, int which, int32_t value) {
  Entry e(name, {value});
  if (auto a = e.Answer(name)) return static_cast<int32_t>(*a);
  if (!e.Open()) return 0;
  // Slot which of input 0 takes the value: the wrappers below pass 0 for brightness, 1 for
  // contrast, 2 for sharpness and 3 for hue.
  e.b->inputs[0].controls[which] = value;
  return 1;
}

}  // namespace

extern "C" {

int32_t USBCAP_bl_CArTBDSearch(void) {
  Entry e("USBCAP_bl_CArTBDSearch", {});
  if (auto a = e.Answer("USBCAP_bl_CArTBDSearch")) return static_cast<int32_t>(*a);
  // Answers 1 whenever b is set, whether or not the board is open.
  return e.b ? 1 : 0;
}

int32_t USBCAP_bl_BoardOpen(void) {
  Entry e("USBCAP_bl_BoardOpen", {});
  if (auto a = e.Answer("USBCAP_bl_BoardOpen")) return static_cast<int32_t>(*a);
  if (!e.b || e.b->open) return 0;
  e.b->open = true;
  // Clearing inited means each open needs its own BoardInit before BoardStart can succeed.
  e.b->inited = false;
  return 1;
}

uint32_t USBCAP_dw_BoardInit(void) {
  Entry e("USBCAP_dw_BoardInit", {});
  if (auto a = e.Answer("USBCAP_dw_BoardInit")) return static_cast<uint32_t>(*a);
  if (!e.Open()) return 0;
  e.b->inited = true;
  return 1;
}

void USBCAP_no_BoardTableSet(const int32_t* table) {
  Entry e("USBCAP_no_BoardTableSet", {}, table, table ? USBCAP_TABLE_WORDS : 0);
  if (!e.Open() || !table) return;
  // Copies the whole board table from the caller. With no open board or a null table, nothing
  // changes.
  std::memcpy(e.b->table, table, sizeof e.b->table);
}

int32_t USBCAP_bl_BoardStart(void) {
  Entry e("USBCAP_bl_BoardStart", {});
  if (auto a = e.Answer("USBCAP_bl_BoardStart")) return static_cast<int32_t>(*a);
  if (!e.Open() || !e.b->inited) return 0;
  Board& b = *e.b;
  const int* t = b.table;
  // Width and height must be 352x288, 704x288 or 704x576, the rate 1..30, and words 5 and 6 each 0
  // or 1. For example {704, 576, 3, 25, f, 0, 1} passes, while a rate of 31 fails. Words 2 and 4
  // are not checked.
  if (!SizeOk(t[0], t[1]) || t[3] < 1 || t[3] > 30 || (t[5] != 0 && t[5] != 1) || (t[6] != 0 && t[6] != 1))
    return 0;
  Advance(b, e.now);
  Input& in = b.inputs[0];
  in.width = t[0];
  in.height = t[1];
  in.rate = t[3];
  in.cancelArmed = false;
  // Word 6 maps inversely: 1 gives standard 0, and 0 gives standard 1.
  b.standard = t[6] == 1 ? 0 : 1;
  b.transfer = true;
  // Wakes anything waiting on changed so it sees transfer on.
  e.m.changed.notify_all();
  return 1;
}

void USBCAP_no_BoardStop(void) {
  Entry e("USBCAP_no_BoardStop", {});
  if (!e.Open()) return;
  Board& b = *e.b;
  if (b.driverBuffer) {
    // The device hands its working memory back: it writes its end marks there one last time.
    b.driverBuffer[0] = 0;
    // Zeroes the first and last byte, where LockWait4GetImageAddr left its 0xA5 marks.
    b.driverBuffer[USBCAP_DRIVER_BUFFER_BYTES - 1] = 0;
    b.driverBuffer = nullptr;
  }
  Advance(b, e.now);
  b.transfer = false;
  // Wakes a pending picture wait so it can end now that transfer is off.
  e.m.changed.notify_all();
}

void USBCAP_no_BoardClose(void) {
  Entry e("USBCAP_no_BoardClose", {});
  if (e.Open()) CloseBoard(e.m, *e.b, e.now);
}

int32_t USBCAP_bl_CAMERA_SIGNAL(void) {
  Entry e("USBCAP_bl_CAMERA_SIGNAL", {});
  if (auto a = e.Answer("USBCAP_bl_CAMERA_SIGNAL")) return static_cast<int32_t>(*a);
  return e.Open() && e.b->inputs[0].signal ? 1 : 0;
}

int32_t USBCAP_bl_LockWait4GetImageAddr(uint8_t* driverBuffer, uint8_t** address, uint8_t* destination,
                                        uint8_t* flag) {
  RunWaitHook(kUSBCap, 0);
  Entry e("USBCAP_bl_LockWait4GetImageAddr", {});
  if (auto a = e.Answer("USBCAP_bl_LockWait4GetImageAddr")) return static_cast<int32_t>(*a);
  // Needs a board, a driver buffer and a destination, but not an open board.
  if (!e.b || !driverBuffer || !destination) return 0;
  Board& b = *e.b;
  // The driver's bookkeeping lives at both ends of its buffer for as long as the device runs.
  b.driverBuffer = driverBuffer;
  // Marks the first 16 bytes and the last byte with 0xA5; BoardStop later zeroes the first and
  // last byte.
  std::memset(driverBuffer, 0xA5, 16);
  driverBuffer[USBCAP_DRIVER_BUFFER_BYTES - 1] = 0xA5;
  Picture* p = nullptr;
  // Any result other than kWaitOk gives 0 and leaves destination untouched.
  if (WaitPicture(e.lock, e.m, b, 0, p) != kWaitOk) return 0;
  // Copies the picture's whole data, so destination must be at least p->data.size() bytes.
  std::memcpy(destination, p->data.data(), p->data.size());
  // Releases the picture once it has been copied out.
  p->locked = false;
  if (address) *address = destination;
  if (flag) *flag = 1;
  return 1;
}

int32_t USBCAP_bl_BRIGHTNESSControl(int32_t value) { return Control("USBCAP_bl_BRIGHTNESSControl", 0, value); }
// Contrast arrives as 0..255 and is widened into the same int32 control slot.
int32_t USBCAP_bl_CONTRASTControl(uint8_t value) { return Control("USBCAP_bl_CONTRASTControl", 1, value); }
int32_t USBCAP_bl_SHARPNESSControl(int32_t value) { return Control("USBCAP_bl_SHARPNESSControl", 2, value); }
int32_t USBCAP_bl_HUEControl(int32_t value) { return Control("USBCAP_bl_HUEControl", 3, value); }

}  // extern "C"
