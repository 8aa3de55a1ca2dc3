/*
 * Simulates the capture boards behind the libraries: each library call goes through LibraryCall,
 * which reads the simulation file, takes Machine::mutex, records the call and checks board 0's
 * watchdog. HiCap and USBCap inputs bank a fractional picture count at a per-input rate, and XeCap
 * inputs are credited by stepping through their groups' slot tables. WaitPicture sleeps on
 * Machine::changed until the banked count passes the last delivered counter, locks a buffer of the
 * current geometry and draws it outside the lock. Cancel and CloseBoard end sleeping waits by
 * bumping generation counters and notifying the condition variable. Advance must bank production
 * before any change to rates, transfer or geometry.
 */
#include "platform/board_sim_core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/log.h"

namespace dvrsim::detail {

namespace {

// Beyond this many records the oldest is dropped.
constexpr size_t kMaxCalls = 100000;
// Buffers per input, locked ones included; when all are locked a wait ends with kWaitBusy.
constexpr int kPicturesPerInput = 4;
constexpr size_t kMaxRetired = 64;
// Due time of an input that produces nothing, so std::min with a deadline always picks the
// deadline.
constexpr double kNever = std::numeric_limits<double>::infinity();

const char* FamilyName(Family f) { return f == kHiCap ? "HiCap" : f == kXeCap ? "XeCap" : "USBCap"; }

// Uses the same epoch as NowMs, so a NowMs value can be used as a wait_until deadline.
std::chrono::steady_clock::time_point TimePoint(double ms) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

// HiCap inputs and the USBCap device make pictures at a rate while the board's transfer runs.
bool RateProducing(const Board& b, const Input& in) {
  return b.open && b.transfer && in.width > 0 && !in.stall && in.rate > 0;
}

bool XeCapProducing(const Board& b, const Input& in) { return b.open && in.transfer && in.width > 0 && !in.stall; }

// Slot n of a group falls at t0 + n*1000/slots ms, so a table is cycled once a second; target is
// the last slot due by now. With 4 slots, 600 ms after t0 gives floor(2.4) = 2. The 1e-9 keeps a
// slot that is due exactly on time from being lost to rounding.
void AdvanceGroup(Board& b, Group& g, double now) {
  if (!g.set || g.slots <= 0) return;
  const int64_t target = static_cast<int64_t>(std::floor((now - g.t0) * g.slots / 1000.0 + 1e-9));
  auto count = [&](int slot, double times) {
    const int input = g.table[slot];
    // Negative or out-of-range table entries credit no input.
    if (input < 0 || input >= b.channels || input >= kMaxInputs) return;
    Input& in = b.inputs[input];
    if (XeCapProducing(b, in)) in.produced += times;
  };
  // Whole seconds at once after a long quiet spell.
  if (target - g.cursor > 3 * static_cast<int64_t>(g.slots)) {
    // Leaves at least one cycle to be stepped slot by slot, and moves the cursor by whole cycles
    // so n % slots keeps its alignment. Example: slots 4, cursor -1, target 20: cycles = (21-4)/4
    // = 4, each slot gets 4, the cursor becomes 15 and slots 16..20 are counted singly.
    const int64_t cycles = (target - g.cursor - g.slots) / g.slots;
    for (int s = 0; s < g.slots; ++s) count(s, static_cast<double>(cycles));
    g.cursor += cycles * g.slots;
  }
  for (int64_t n = g.cursor + 1; n <= target; ++n) count(static_cast<int>(n % g.slots), 1.0);
  if (target > g.cursor) g.cursor = target;
}

double NextDue(Board& b, int input) {
  Input& in = b.inputs[input];
  if (b.family != kXeCap) {
    if (!RateProducing(b, in)) return kNever;
    // Time left to the next whole picture at the current rate. Example: produced 2.4 banked at t,
    // rate 25: due at t + 0.6*40 = t + 24 ms.
    return in.bankedAt + (std::floor(in.produced) + 1.0 - in.produced) * 1000.0 / in.rate;
  }
  if (!XeCapProducing(b, in)) return kNever;
  double due = kNever;
  for (Group& g : b.groups) {
    if (!g.set || g.slots <= 0) continue;
    // Looks one cycle ahead in each group for this input's first slot and keeps the earliest
    // across groups.
    for (int64_t n = g.cursor + 1; n <= g.cursor + g.slots; ++n) {
      if (g.table[n % g.slots] != input) continue;
      due = std::min(due, g.t0 + static_cast<double>(n) * 1000.0 / g.slots);
      break;
    }
  }
  return due;
}

// Reuses an unlocked buffer of the current geometry, otherwise allocates one while fewer than
// kPicturesPerInput exist; the returned buffer is already locked.
Picture* TakePicture(Machine& m, Input& in) {
  for (auto it = in.pictures.begin(); it != in.pictures.end();) {
    Picture& p = **it;
    if (p.locked) {
      ++it;
      continue;
    }
    if (p.width == in.width && p.height == in.height) {
      p.locked = true;
      return &p;
    }
    // Another geometry: kept aside rather than freed, in case a copy from it is still running.
    m.retired.push_back(std::move(*it));
    it = in.pictures.erase(it);
    // Only the newest kMaxRetired set-aside buffers are kept.
    if (m.retired.size() > kMaxRetired) m.retired.erase(m.retired.begin());
  }
  if (in.pictures.size() >= static_cast<size_t>(kPicturesPerInput)) return nullptr;
  auto p = std::make_unique<Picture>();
  p->width = in.width;
  p->height = in.height;
  p->data.assign(static_cast<size_t>(in.width) * in.height * 2, 0);
  p->locked = true;
  in.pictures.push_back(std::move(p));
  return in.pictures.back().get();
}

// Writes U, Y, V, Y groups, giving both pixels of each pair the same luma.
void FillPairs(uint8_t* d, size_t pairs, uint8_t u, uint8_t y, uint8_t v) {
  for (size_t k = 0; k < pairs; ++k) {
    d[4 * k] = u;
    d[4 * k + 1] = y;
    d[4 * k + 2] = v;
    d[4 * k + 3] = y;
  }
}

// Pixels x0..x1-1 (even bounds) of rows y0..y1-1.
void FillRect(Picture& p, int x0, int x1, int y0, int y1, uint8_t u, uint8_t y, uint8_t v) {
  // Clipped to the picture and rounded down to even so fills start on a U byte; an odd right edge
  // loses its last pixel.
  x0 = std::max(0, x0) & ~1;
  x1 = std::min(p.width, x1) & ~1;
  y0 = std::max(0, y0);
  y1 = std::min(p.height, y1);
  if (x1 <= x0) return;
  const size_t row = static_cast<size_t>(p.width) * 2;
  for (int r = y0; r < y1; ++r)
    FillPairs(p.data.data() + r * row + static_cast<size_t>(x0) * 2, static_cast<size_t>(x1 - x0) / 2, u, y, v);
}

}  // namespace

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Machine& TheMachine() {
  static Machine m;
  return m;
}

Board* FirstBoard(Machine& m, Family family) {
  // Keeps an out-of-range family from indexing past Machine::boards.
  if (family < kHiCap || family > kUSBCap) return nullptr;
  auto& list = m.boards[family];
  return list.empty() ? nullptr : list.front().get();
}

void Record(Machine& m, const char* name, std::initializer_list<int64_t> args, const int32_t* words,
            int wordCount) {
  Call c;
  c.name = name;
  c.args.assign(args.begin(), args.end());
  for (int i = 0; words && i < wordCount; ++i) c.args.push_back(words[i]);
  c.thread = std::this_thread::get_id();
  m.calls.push_back(std::move(c));
  if (m.calls.size() > kMaxCalls) m.calls.pop_front();
}

LibraryCall::LibraryCall(Family family, const char* name, std::initializer_list<int64_t> args, const int32_t* words,
                         int count)
    : m((EnsureLoaded(), TheMachine())), lock(m.mutex), now(NowMs()), b(FirstBoard(m, family)) {
  Record(m, name, args, words, count);
  if (b) CheckWatchdog(*b, now);
}

std::optional<int64_t> LibraryCall::Answer(const char* name) const {
  auto it = m.answers.find(name);
  if (it == m.answers.end()) return std::nullopt;
  return it->second;
}

void RunWaitHook(Family family, int input) {
  EnsureLoaded();
  Machine& m = TheMachine();
  // The hook is copied under the lock and run after it is released, so a hook that cancels or
  // calls the library does not block on the non-recursive mutex.
  WaitHook hook;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    hook = m.waitHook;
  }
  if (hook) hook(family, input);
}

void CheckWatchdog(Board& b, double now) {
  Watch& w = b.watchdog;
  // An expiry is noticed only when something calls this; disarming makes it log and count once per
  // arming.
  if (!w.state.armed || now < w.deadline) return;
  w.state.armed = false;
  ++w.state.expiries;
  dvr::Logf("Board simulation: the watchdog of %s board 0 ran out after %d s.", FamilyName(b.family),
            w.state.seconds);
}

void (*g_watchdogArmed)() = nullptr;

void ArmWatchdog(Board& b, int seconds, double now) {
  Watch& w = b.watchdog;
  w.state.armed = true;
  w.state.seconds = seconds;
  ++w.state.enables;
  w.deadline = now + seconds * 1000.0;
  if (g_watchdogArmed) g_watchdogArmed();
}

void DisarmWatchdog(Board& b) {
  b.watchdog.state.armed = false;
  ++b.watchdog.state.disables;
}

void RecordMonitor(Board& b, int output, int input) {
  auto& h = b.monitor[output];
  h.push_back(input);
  // Keeps the newest 4096 entries.
  if (h.size() > 4096) h.erase(h.begin());
}

// An unsupported type gives 0 engines, and UpdateHiCapRates then leaves every rate at 0.
int HiCapEngines(int boardType) {
  switch (boardType) {
    case 1: return 4;   // MIS8n16
    case 6: return 1;   // MID8n16
    case 7: return 8;   // HICAP200
    case 3: return 4;   // HICAP100
    case 2: return 2;   // HICAP50
    case 12: return 1;  // HICAP25
    default: return 0;
  }
}

void Advance(Board& b, double now) {
  if (b.family != kXeCap) {
    for (int i = 0; i < kHiCapInputs; ++i) {
      Input& in = b.inputs[i];
      // bankedAt moves to now even when nothing was produced, so idle time is never credited once
      // the input starts.
      if (RateProducing(b, in) && now > in.bankedAt) in.produced += (now - in.bankedAt) * in.rate / 1000.0;
      in.bankedAt = now;
    }
    return;
  }
  for (Group& g : b.groups) AdvanceGroup(b, g, now);
}

void UpdateHiCapRates(Board& b, double now) {
  // Banks what was made under the old rates before they change.
  Advance(b, now);
  const int n = HiCapEngines(b.type);
  const double fps = b.standard == 0 ? 25.0 : 30.0;
  for (int i = 0; i < kHiCapInputs; ++i) b.inputs[i].rate = 0;
  if (n <= 0) return;
  // Engine e serves inputs e, e+n, e+2n, ... Example: 4 engines give engine 1 the inputs 1, 5, 9,
  // 13; with two of them open and no slice words, each gets 12.5 pictures a second on PAL.
  const int per = kHiCapInputs / n;
  for (int e = 0; e < n; ++e) {
    int opened = 0;
    for (int k = 0; k < per; ++k) opened += b.inputs[e + n * k].width > 0 ? 1 : 0;
    for (int k = 0; k < per; ++k) {
      Input& in = b.inputs[e + n * k];
      if (in.width <= 0) continue;
      // Without slice words an engine shares its pictures evenly among its open inputs.
      in.rate = b.sliceSet[e] ? b.slice[e][k] / 100.0 * fps : fps / opened;
    }
  }
}

WaitResult WaitPicture(std::unique_lock<std::mutex>& lock, Machine& m, Board& b, int input, Picture*& picture,
                       int timeoutMs) {
  Input& in = b.inputs[input];
  auto failed = [&](WaitResult r) {
    in.lastWaitFailed = true;
    in.lastFailedWaiter = std::this_thread::get_id();
    return r;
  };
  // A cancel that found no wait ends this one at once, before it counts as waiting.
  if (in.cancelArmed) {
    in.cancelArmed = false;
    return failed(kWaitCancelled);
  }
  in.lastWaitFailed = false;
  ++in.waiting;
  ++b.waitingNow;
  b.maxWaiting = std::max(b.maxWaiting, b.waitingNow);
  // Snapshots: a cancel or close made while this wait sleeps changes these, and only those end it.
  const uint64_t gen = in.cancelGen;
  const uint64_t closeGen = b.closeGen;
  double now = NowMs();
  const double deadline = now + timeoutMs;
  WaitResult r = kWaitTimedOut;
  Picture* got = nullptr;
  for (;;) {
    CheckWatchdog(b, now);
    // HiCap and USBCap follow the board's transfer, XeCap the input's own.
    const bool transfer = b.family != kXeCap ? b.transfer : in.transfer;
    if (in.cancelGen != gen) {
      r = kWaitCancelled;
      break;
    }
    if (b.closeGen != closeGen || !b.open) {
      r = kWaitClosed;
      break;
    }
    if (!transfer) {
      r = kWaitTransferOff;
      break;
    }
    if (in.width <= 0 || in.height <= 0) {
      r = kWaitNoPicture;
      break;
    }
    Advance(b, now);
    const uint64_t made = static_cast<uint64_t>(std::floor(in.produced));
    // Only one picture is handed out however many were made; delivered jumps to the made count, so
    // missed pictures are skipped and the counter shows the gap.
    if (made > in.delivered) {
      got = TakePicture(m, in);
      if (!got) {
        r = kWaitBusy;
        break;
      }
      in.delivered = made;
      ++in.deliveredTotal;
      r = kWaitOk;
      break;
    }
    if (now >= deadline) {
      r = kWaitTimedOut;
      break;
    }
    const double wake = std::min(NextDue(b, input), deadline);
    // The extra 0.05 ms lets floor reach the due picture on waking; notify_all from Cancel or
    // CloseBoard wakes it earlier, and any early wake just loops.
    m.changed.wait_until(lock, TimePoint(wake + 0.05));
    now = NowMs();
  }
  --in.waiting;
  --b.waitingNow;
  if (r != kWaitOk) return failed(r);
  const uint64_t counter = in.delivered;
  const bool signal = in.signal;
  const bool still = in.still;
  const int family = b.family;
  // State is copied under the lock; the buffer stays locked, so no other wait takes it while it is
  // drawn.
  lock.unlock();
  Draw(*got, family, 0, input, counter, signal, still);
  lock.lock();
  picture = got;
  return kWaitOk;
}

void Cancel(Machine& m, Board& b, int input, bool releases) {
  Input& in = b.inputs[input];
  bool acted = false;
  // Ends pending waits through the generation they compare against.
  if (in.waiting > 0) {
    ++in.cancelGen;
    m.changed.notify_all();
    acted = true;
  }
  if (releases) {
    for (auto& p : in.pictures) {
      if (!p->locked) continue;
      p->locked = false;
      acted = true;
    }
  }
  if (acted) return;
  // The first cancel a thread makes after its own wait failed tidies up that wait.
  if (in.lastWaitFailed && in.lastFailedWaiter == std::this_thread::get_id()) {
    in.lastWaitFailed = false;
    return;
  }
  // Nothing to end: the next wait on this input returns kWaitCancelled at once.
  in.cancelArmed = true;
}

void Unlock(Board& b, int input) {
  for (auto& p : b.inputs[input].pictures) p->locked = false;
}

// Banks first; bumping closeGen wakes waits, which return kWaitClosed. Buffers are kept.
void CloseBoard(Machine& m, Board& b, double now) {
  Advance(b, now);
  b.open = false;
  b.inited = false;
  b.transfer = false;
  for (Input& in : b.inputs) {
    in.transfer = false;
    in.width = in.height = 0;
    in.rate = 0;
    in.cancelArmed = false;
  }
  for (bool& s : b.sliceSet) s = false;
  for (Group& g : b.groups) g.set = false;
  ++b.closeGen;
  m.changed.notify_all();
}

void Draw(Picture& p, int family, int board, int input, uint64_t counter, bool signal, bool still) {
  const int w = p.width;
  const int h = p.height;
  if (w < 2 || h < 1) return;
  const size_t row = static_cast<size_t>(w) * 2;
  const size_t pairsPerRow = static_cast<size_t>(w) / 2;
  if (!signal) {
    // No signal: all black and no header, so ReadPictureHeader reports false.
    FillPairs(p.data.data(), pairsPerRow * h, 128, 16, 128);
    return;
  }
  FillPairs(p.data.data(), pairsPerRow, 128, 96, 128);
  for (int r = 1; r < h; ++r) std::memcpy(p.data.data() + r * row, p.data.data(), row);
  const int word = MarkWord(family, board, input);
  // Most significant bit first: cell c covers x 16c..16c+15 in rows 0..15, luma 235 for 1 and 16
  // for 0.
  for (int c = 0; c < kMarkBits; ++c) {
    const bool bit = (word >> (kMarkBits - 1 - c)) & 1;
    FillRect(p, c * kMarkCellSize, (c + 1) * kMarkCellSize, 0, kMarkCellSize, 128, bit ? 235 : 16, 128);
  }
  const int avail = h - kMarkCellSize;
  // At most 32 pixels, a quarter of the width and half the rows below the mark, rounded to even.
  const int side = std::min({32, w / 4, avail / 2}) & ~1;
  if (side >= 2) {
    const uint64_t step = still ? 0 : counter;
    // Moves 8 pixels right and 4 down per counter, wrapping. Example: width 64, side 16, counter
    // 7: 56 % 49 = 7, rounded to 6.
    const int x = static_cast<int>((step * 8) % static_cast<uint64_t>(w - side + 1)) & ~1;
    const int y = kMarkCellSize + static_cast<int>((step * 4) % static_cast<uint64_t>(avail - side + 1));
    FillRect(p, x, x + side, y, y + side, 84, 200, 200);
  }
  // Written last so the fills above do not overwrite it.
  if (p.data.size() >= static_cast<size_t>(kHeaderBytes)) {
    uint8_t* d = p.data.data();
    const uint32_t c32 = static_cast<uint32_t>(counter);
    d[0] = static_cast<uint8_t>(c32);
    d[1] = static_cast<uint8_t>(c32 >> 8);
    d[2] = static_cast<uint8_t>(c32 >> 16);
    d[3] = static_cast<uint8_t>(c32 >> 24);
    d[4] = static_cast<uint8_t>(family);
    d[5] = static_cast<uint8_t>(board);
    d[6] = static_cast<uint8_t>(input);
    d[7] = 0xA7;
  }
}

}  // namespace dvrsim::detail

namespace dvrsim {

// Example: family 1, board 0, input 5 gives 256 + 5 = 261.
int MarkWord(int family, int board, int input) { return ((family & 3) << 8) | ((board & 7) << 5) | (input & 31); }

bool ReadPictureHeader(const uint8_t* picture, size_t bytes, PictureHeader& header) {
  // Byte 7 and the family range tell a header from picture content.
  if (!picture || bytes < static_cast<size_t>(kHeaderBytes) || picture[7] != 0xA7) return false;
  if (picture[4] < kHiCap || picture[4] > kUSBCap) return false;
  header.counter = static_cast<uint32_t>(picture[0]) | static_cast<uint32_t>(picture[1]) << 8 |
                   static_cast<uint32_t>(picture[2]) << 16 | static_cast<uint32_t>(picture[3]) << 24;
  header.family = picture[4];
  header.board = picture[5];
  header.input = picture[6];
  return true;
}

int ReadMarkCells(const uint8_t* uyvy, int width, int height) {
  // Needs ten cells across and one cell's height.
  if (!uyvy || width < kMarkBits * kMarkCellSize || height < kMarkCellSize) return -1;
  const size_t row = static_cast<size_t>(width) * 2;
  int word = 0;
  for (int c = 0; c < kMarkBits; ++c) {
    int sum = 0;
    // Averages the luma bytes of each cell's central 8x8 pixels, away from the edges a lossy codec
    // blurs; a mean above 128 reads as 1.
    for (int y = 4; y < 12; ++y)
      for (int x = c * kMarkCellSize + 4; x < c * kMarkCellSize + 12; ++x) sum += uyvy[y * row + x * 2 + 1];
    word = (word << 1) | (sum / 64 > 128 ? 1 : 0);
  }
  return word;
}

}  // namespace dvrsim
