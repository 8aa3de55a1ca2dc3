// The simulated machine shared by our board makers' libraries: boards, inputs, picture pacing and
// the picture waits. Only platform/ includes this; everything here runs under Machine::mutex.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/board_sim.h"

namespace dvrsim::detail {

struct Picture {
  std::vector<uint8_t> data;
  int width = 0;
  int height = 0;
  bool locked = false;
};

struct Input {
  bool signal = true;
  bool stall = false;
  bool still = false;
  // Geometry the library delivers (0: the input is not opened / its transfer has no size).
  int width = 0;
  int height = 0;
  bool transfer = false;  // XeCap: this input's transfer
  double rate = 0;        // HiCap: pictures a second
  // Pictures made so far (fractional for HiCap pacing); the counter is its whole part.
  double produced = 0;
  double bankedAt = 0;
  uint64_t delivered = 0;  // counter of the last picture handed out
  uint64_t deliveredTotal = 0;
  // Waits in progress, and what ends them.
  int waiting = 0;
  uint64_t cancelGen = 0;
  bool cancelArmed = false;
  bool lastWaitFailed = false;
  std::thread::id lastFailedWaiter;
  std::vector<std::unique_ptr<Picture>> pictures;
  int controls[6] = {};  // brightness, contrast, sharpness, hue, saturation U, V
};

struct Group {
  int table[kMaxInputs] = {};
  int slots = 0;
  bool set = false;
  double t0 = 0;
  int64_t cursor = -1;  // last slot number counted
};

struct Watch {
  WatchdogState state;
  double deadline = 0;
};

struct Board {
  Family family = kHiCap;
  int type = 0;  // HiCap board type, XeCap model id
  int channels = 0;
  uint32_t hwid = 0;
  bool open = false;
  bool inited = false;
  bool transfer = false;  // HiCap: the whole board's transfer
  int standard = 0;       // 0 PAL, 1 NTSC, as the open was told
  uint64_t closeGen = 0;
  Input inputs[kMaxInputs];
  int sizeCodes[kHiCapInputs] = {};
  int slice[8][kHiCapInputs] = {};
  bool sliceSet[8] = {};
  bool alarms[kAlarmInputs] = {};
  bool wiring = false;
  int outputBits = 0;
  int table[7] = {};                // USBCap: the capture table last set
  uint8_t* driverBuffer = nullptr;  // USBCap: the driver buffer of the running capture
  Group groups[8];
  std::vector<int> monitor[2];
  Watch watchdog;
  int waitingNow = 0;
  int maxWaiting = 0;
};

struct Machine {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Board>> boards[4];  // by family code 1..3
  // Boards of earlier configurations: a wait still sleeping on one wakes up closed.
  std::vector<std::unique_ptr<Board>> retiredBoards;
  std::map<std::string, int64_t> answers;
  std::deque<Call> calls;
  WaitHook waitHook;
  std::vector<std::unique_ptr<Picture>> retired;
};

// The machine, after the simulation file was read (the first call reads it).
Machine& TheMachine();
void EnsureLoaded();
double NowMs();

// Board 0 of a family, or null when the family has no board.
Board* FirstBoard(Machine& m, Family family);
// Records a call (under the mutex); the record list keeps the newest calls only.
void Record(Machine& m, const char* name, std::initializer_list<int64_t> args, const int32_t* words = nullptr,
            int wordCount = 0);
// Logs a watchdog that ran out since the last look.
void CheckWatchdog(Board& b, double now);
void ArmWatchdog(Board& b, int seconds, double now);
void DisarmWatchdog(Board& b);
// Set by the control API: called (under the lock) when a watchdog is armed, so something looks at
// it even when the recorder stops calling the library.
extern void (*g_watchdogArmed)();
// Notes the input sent to a monitor output.
void RecordMonitor(Board& b, int output, int input);

// One library call: the simulation file read, the machine locked, the call recorded, board 0 of
// the family looked up (null without one) and its watchdog checked.
struct LibraryCall {
  Machine& m;
  std::unique_lock<std::mutex> lock;
  double now;
  Board* b;
  LibraryCall(Family family, const char* name, std::initializer_list<int64_t> args, const int32_t* words = nullptr,
              int count = 0);
  std::optional<int64_t> Answer(const char* name) const;
};
// Runs the wait hook (outside the machine's lock).
void RunWaitHook(Family family, int input);

// HiCap: capture engines of a board type (0 for an unsupported type).
int HiCapEngines(int boardType);
// Banks the pictures made up to now under the present state; call before any state change.
void Advance(Board& b, double now);
// Recomputes HiCap input rates from the slice words and sizes.
void UpdateHiCapRates(Board& b, double now);

enum WaitResult { kWaitOk, kWaitCancelled, kWaitTimedOut, kWaitClosed, kWaitTransferOff, kWaitNoPicture, kWaitBusy };
// Waits for the input's next picture; on success the picture is locked and holds its content.
// Called holding lock; the lock is released while it sleeps and while it draws the picture.
WaitResult WaitPicture(std::unique_lock<std::mutex>& lock, Machine& m, Board& b, int input, Picture*& picture,
                       int timeoutMs = kWaitTimeoutMs);
// Ends a pending wait; with releases (CAT3DI) a cancel also frees the locked picture. A cancel that
// finds neither ends the next wait at once, unless it is the clean-up of the caller's own wait
// that just failed.
void Cancel(Machine& m, Board& b, int input, bool releases);
void Unlock(Board& b, int input);
void CloseBoard(Machine& m, Board& b, double now);

// Draws a picture of the input (outside the lock: the picture is locked to the caller).
void Draw(Picture& p, int family, int board, int input, uint64_t counter, bool signal, bool still);

}  // namespace dvrsim::detail
