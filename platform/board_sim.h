// The simulated capture hardware behind our ComArT2D and CAT3DI libraries, and the control API
// through which tests (and the DVR_BOARD_SIM file) describe it.
//
// Without configuration no such hardware is present. The file named by DVR_BOARD_SIM is read at
// the first library call; Reset() forgets everything and stops that file from being read later,
// so a test starts from an empty machine and builds its boards itself.
//
// Pictures are packed 4:2:2 (U, Y0, V, Y1), 2 bytes a pixel, of exactly the geometry the board was
// opened or its transfer started with. Each carries its input's mark (family, board, input) and a
// frame counter in its first bytes, the mark again as large cells in the top 16 rows (they survive
// MPEG-4), and a moving block below. A picture without signal is black.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace dvrsim {

enum Family : int { kHiCap = 1, kXeCap = 2, kUSBCap = 3 };

constexpr int kMaxBoards = 8;        // per family
constexpr int kMaxInputs = 32;       // per board
constexpr int kHiCapInputs = 16;
constexpr int kAlarmInputs = 16;
constexpr int kWaitTimeoutMs = 1000;  // a picture wait gives up after this long
constexpr int kMaxFileBytes = 64 * 1024;
constexpr int kMaxLineChars = 256;

// --- configuration ---------------------------------------------------------------------------

// No boards, no answers, no records, no hooks; the timed events stop. DVR_BOARD_SIM is not read
// after this.
void Reset();
// Applies a simulation file. Refused lines are logged as "<file>:<line>: <reason>" and the rest
// applies. Returns the number of refused lines, or -1 when the file was refused as a whole.
int LoadFile(const std::string& path);
// The same for text already in memory (name is used in the log lines).
int LoadText(const std::string& name, const std::string& text);

// A new board of the family; its number (0 first), or -1 when the family has kMaxBoards.
// HiCap boards report their board type (1, 2, 3, 6, 7, 12 are the supported ones); XeCap boards
// their model id and channel count. The libraries address board 0 only.
int AddHiCapBoard(int boardType, uint32_t hwid = 0x00C0FFEE);
int AddXeCapBoard(int modelId, int channels, uint32_t hwid = 0x00C0FFEE);
// The USBCap device (one at most): 0, or -1 when there is one already.
int AddUSBCapDevice(uint32_t hwid = 0x00C0FFEE);
int BoardCount(Family family);

// Per-input conditions (board numbers and inputs outside the machine are ignored).
void SetSignal(Family family, int board, int input, bool present);
// A stalled input delivers nothing: its waits end only by cancel, transfer off, close or time-out.
void SetStall(Family family, int board, int input, bool stalled);
// A still input keeps its block in place (only the counter in the first bytes changes).
void SetStill(Family family, int board, int input, bool still);
// HiCap alarm inputs 0..15 as the contacts report them.
void SetAlarm(Family family, int board, int alarmInput, bool active);
// With wiring, output o drives alarm inputs 4o..4o+3 (a loop-back plug for the I/O test).
void SetOutputWiring(Family family, int board, bool wired);

// The call of this exact name answers value from now on (searches and reads fill their records
// first; other calls then do nothing else). ClearAnswer restores the simulated behaviour.
void SetAnswer(const std::string& call, int64_t value);
void ClearAnswer(const std::string& call);

// Runs at the start of every picture wait, before the library takes its lock or looks at any
// state: a test can cancel "just before the wait" from here.
using WaitHook = std::function<void(Family family, int input)>;
void SetWaitHook(WaitHook hook);

// --- observation -----------------------------------------------------------------------------

struct Call {
  std::string name;           // the export's name, e.g. "HICAP25_dw_BoardOpen"
  std::vector<int64_t> args;  // scalars in order; arrays by their words
  std::thread::id thread;
};
std::vector<Call> Calls();
// The calls whose name contains text.
std::vector<Call> CallsNamed(const std::string& text);
int CountCalls(const std::string& text);
void ClearCalls();

bool IsOpen(Family family);
// HiCap: the slice words of an engine as last set (empty when never set since the open).
std::vector<int> SliceWords(int engine);
// XeCap: a group's slot table as last set (empty when never set).
std::vector<int> SlotTable(int group);
// HiCap: the output bits last written.
int OutputBits();
// The inputs sent to a monitor output, oldest first (HiCap has output 0 only).
std::vector<int> MonitorHistory(Family family, int output);
struct WatchdogState {
  bool armed = false;
  int seconds = 0;
  int enables = 0;
  int disables = 0;
  int expiries = 0;
};
WatchdogState Watchdog(Family family);
// The most picture waits that were pending at one time on the family's board 0.
int MaxOverlappingWaits(Family family);
// Pictures handed out for an input of board 0.
uint64_t DeliveredPictures(Family family, int input);
// USBCap: the capture table last set (empty before any), and whether the driver buffer the
// device was given is still in its hands.
std::vector<int> CaptureTable();
bool HoldsDriverBuffer();
// The geometry the library delivers for an input of board 0 now (0 when none).
int PictureWidth(Family family, int input);
int PictureHeight(Family family, int input);

// --- pictures --------------------------------------------------------------------------------

constexpr int kHeaderBytes = 8;
constexpr int kMarkCellSize = 16;
constexpr int kMarkBits = 10;
struct PictureHeader {
  uint32_t counter = 0;
  int family = 0;
  int board = 0;
  int input = 0;
};
// The counter and mark from a picture's first bytes; false when they are not there (no signal).
bool ReadPictureHeader(const uint8_t* picture, size_t bytes, PictureHeader& header);
// The mark as a 10-bit word: family (2 bits), board (3 bits), input (5 bits).
int MarkWord(int family, int board, int input);
// The mark word read back from the cells of a packed 4:2:2 picture (also one that went through a
// lossy codec); -1 when the picture is too small to hold them.
int ReadMarkCells(const uint8_t* uyvy, int width, int height);

}  // namespace dvrsim
