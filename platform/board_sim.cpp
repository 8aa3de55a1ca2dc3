// The control API of the simulated boards and the DVR_BOARD_SIM file.
#include "platform/board_sim.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/board_sim_core.h"
#include "platform/log.h"
#include "platform/text.h"

namespace dvrsim {

using namespace detail;

namespace {

// Set once the DVR_BOARD_SIM file has been looked at, or once Reset ran; EnsureLoaded's fast path
// reads it without the lock.
std::atomic<bool> g_loaded{false};
std::mutex g_loadMutex;

// Any family other than HiCap or XeCap is named USBCap.
const char* FamilyName(Family f) { return f == kHiCap ? "HiCap" : f == kXeCap ? "XeCap" : "USBCap"; }

// Null for a family outside HiCap to USBCap or for a board index not yet added; callers hold the
// machine's mutex.
Board* BoardAt(Machine& m, Family family, int board) {
  if (family < kHiCap || family > kUSBCap) return nullptr;
  auto& list = m.boards[family];
  if (board < 0 || board >= static_cast<int>(list.size())) return nullptr;
  return list[board].get();
}

// A per-input change, applied at once or at its time.
struct Change {
  // kStill is what the file calls "picture"; kAlarm uses input as an alarm-input index.
  enum Kind { kSignal, kStall, kStill, kAlarm } kind = kSignal;
  Family family = kHiCap;
  int board = 0;
  int input = 0;
  bool on = false;
};

// Takes the machine's mutex, so it must not be called with that mutex held; an unknown board or an
// out-of-range input is dropped without a word.
void ApplyChange(const Change& c) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  Board* b = BoardAt(m, c.family, c.board);
  if (!b) return;
  // Alarm inputs are checked against kAlarmInputs and skip both Advance and the notify below.
  if (c.kind == Change::kAlarm) {
    if (c.input >= 0 && c.input < kAlarmInputs) b->alarms[c.input] = c.on;
    return;
  }
  if (c.input < 0 || c.input >= kMaxInputs) return;
  // Pictures made so far count under the old conditions.
  Advance(*b, NowMs());
  Input& in = b->inputs[c.input];
  if (c.kind == Change::kSignal) in.signal = c.on;
  if (c.kind == Change::kStall) in.stall = c.on;
  if (c.kind == Change::kStill) in.still = c.on;
  // Wakes whatever waits on the machine's changed condition, so it sees the new input state.
  m.changed.notify_all();
}

// Log text for a change; for example, XeCap board 1 input 2 as kStall with on reads "XeCap board 1
// input 2: stalled".
std::string Describe(const Change& c) {
  std::string s = std::string(FamilyName(c.family)) + " board " + dvr::FormatInt(c.board);
  switch (c.kind) {
    case Change::kSignal: return s + " input " + dvr::FormatInt(c.input) + (c.on ? ": signal back" : ": signal lost");
    case Change::kStall: return s + " input " + dvr::FormatInt(c.input) + (c.on ? ": stalled" : ": delivers again");
    case Change::kStill: return s + " input " + dvr::FormatInt(c.input) + (c.on ? ": still" : ": moving");
    case Change::kAlarm:
      return s + " alarm input " + dvr::FormatInt(c.input) + (c.on ? ": active" : ": quiet");
  }
  return s;
}

// Applies the timed events at their times and looks at armed watchdogs while the recorder may
// have stopped calling the library.
class Ticker {
 public:
  struct Event {
    double atMs;
    Change change;
  };
  ~Ticker() { Stop(); }

  // stable_sort keeps equal times in the order they were added, so changes at the same second
  // apply in file order; the first Add starts the thread.
  void Add(std::vector<Event> events) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : events) events_.push_back(e);
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.atMs < b.atMs; });
    // Bumped on every change that should wake the thread, so Run can tell that its unlocked
    // watchdog look may be stale.
    ++changes_;
    StartLocked();
    wake_.notify_all();
  }
  // Takes only the ticker's mutex, so it can be called under the machine's lock, as
  // OnWatchdogArmed does.
  void WatchdogArmed() {
    std::lock_guard<std::mutex> lock(mutex_);
    watching_ = true;
    ++changes_;
    StartLocked();
    wake_.notify_all();
  }
  // Drops every pending event and the watchdog watch. The thread is swapped out under the lock and
  // joined outside it, since Run needs the lock to see stop_.
  void Stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      events_.clear();
      watching_ = false;
      ++changes_;
      t.swap(thread_);
      wake_.notify_all();
    }
    if (t.joinable()) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset only after the join, so a later Add or WatchdogArmed can start a fresh thread.
    stop_ = false;
  }

 private:
  void StartLocked() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      const double now = NowMs();
      if (!events_.empty() && events_.front().atMs <= now) {
        const Change c = events_.front().change;
        events_.erase(events_.begin());
        // The ticker's lock is let go before ApplyChange takes the machine's. OnWatchdogArmed
        // takes the ticker's lock under the machine's, so holding them the other way round could
        // deadlock.
        lock.unlock();
        ApplyChange(c);
        dvr::Logf("Board simulation: %s.", Describe(c).c_str());
        lock.lock();
        continue;
      }
      if (watching_) {
        // A stop, an event or a new watchdog while the lock was let go must not be slept through.
        const uint64_t seen = changes_;
        lock.unlock();
        const bool armed = LookAtWatchdogs();
        lock.lock();
        if (changes_ != seen) continue;
        // Watching stops once no watchdog is armed; the next arming restarts it through
        // WatchdogArmed.
        watching_ = armed;
      }
      // With no events, the thread sleeps up to an hour; while watching, it wakes at least every
      // 200 ms. Add, WatchdogArmed and Stop all notify it earlier.
      double until = events_.empty() ? now + 3600e3 : events_.front().atMs;
      if (watching_) until = std::min(until, now + 200);
      wake_.wait_for(lock, std::chrono::duration<double, std::milli>(until - now));
    }
  }
  // True while any watchdog stays armed.
  static bool LookAtWatchdogs() {
    // Checks every board of every family under the machine's lock, with one now for all of them.
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> lock(m.mutex);
    const double now = NowMs();
    bool armed = false;
    for (auto& list : m.boards) {
      for (auto& b : list) {
        CheckWatchdog(*b, now);
        armed = armed || b->watchdog.state.armed;
      }
    }
    return armed;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Event> events_;
  bool watching_ = false;
  uint64_t changes_ = 0;  // counts what wakes the thread, under mutex_
  bool stop_ = false;
  std::thread thread_;
};

// One ticker for the process, made on first use.
Ticker& TheTicker() {
  static Ticker t;
  return t;
}

void OnWatchdogArmed() {
  // Called under the machine's lock: the ticker takes it only from its own thread.
  TheTicker().WatchdogArmed();
}

// --- the simulation file -----------------------------------------------------------------------

std::vector<std::string> Words(const std::string& line) {
  // Splits on whitespace; a blank line gives no words.
  std::vector<std::string> w;
  std::istringstream in(line);
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// Decimal, or hexadecimal after a 0x or 0X prefix, and the whole text must be consumed. For
// example, "0x1F" gives 31 and "12a" fails. "0x" alone is read as decimal and fails at the x.
// Values outside lo to hi fail too, leaving out unchanged.
bool Number(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    b += 2;
    base = 16;
  }
  int64_t v = 0;
  auto r = std::from_chars(b, e, v, base);
  if (r.ec != std::errc() || r.ptr != e || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Board declarations and untimed changes take effect as each line is parsed. Timed changes collect
// in events until LoadText hands them to the ticker. error holds the reason the last line was
// refused.
struct Parser {
  std::string error;
  std::vector<Ticker::Event> events;
  // NowMs at the start of the load; every "at" time counts from it.
  double base = 0;

  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  bool Int(const std::string& text, const char* what, int64_t lo, int64_t hi, int64_t& out) {
    if (Number(text, lo, hi, out)) return true;
    return Fail(std::string(what) + " \"" + dvr::EscapeControl(text) + "\" is not a number from " +
                dvr::FormatInt(lo) + " to " + dvr::FormatInt(hi));
  }
  bool OnOff(const std::string& text, const char* on, const char* off, bool& out) {
    if (dvr::EqualsNoCase(text, on)) return out = true, true;
    if (dvr::EqualsNoCase(text, off)) return out = false, true;
    return Fail(std::string("expected ") + on + " or " + off + ", not \"" + dvr::EscapeControl(text) + "\"");
  }
  bool FamilyWord(const std::string& text, Family& f) {
    if (dvr::EqualsNoCase(text, "hicap")) return f = kHiCap, true;
    if (dvr::EqualsNoCase(text, "xecap")) return f = kXeCap, true;
    if (dvr::EqualsNoCase(text, "usbcap")) return f = kUSBCap, true;
    return Fail("unknown board family \"" + dvr::EscapeControl(text) + "\" (hicap, xecap or usbcap)");
  }
  // The board must already exist, so a file declares its boards above the lines that use them.
  bool BoardNumber(Family f, const std::string& text, int& board) {
    int64_t v = 0;
    if (!Int(text, "board", 0, kMaxBoards - 1, v)) return false;
    if (v >= BoardCount(f)) return Fail(std::string("no ") + FamilyName(f) + " board " + text + " above this line");
    board = static_cast<int>(v);
    return true;
  }

  // "signal|stall|picture <family> <board> <input> <state>", "alarm hicap <board> <input> on|off".
  bool ParseChange(const std::vector<std::string>& w, size_t at, Change& c) {
    const std::string& word = w[at];
    if (dvr::EqualsNoCase(word, "signal")) c.kind = Change::kSignal;
    else if (dvr::EqualsNoCase(word, "stall")) c.kind = Change::kStall;
    else if (dvr::EqualsNoCase(word, "picture")) c.kind = Change::kStill;
    else if (dvr::EqualsNoCase(word, "alarm")) c.kind = Change::kAlarm;
    else return Fail("unknown statement \"" + dvr::EscapeControl(word) + "\"");
    // Exactly the keyword plus family, board, input and state: five words from at.
    if (w.size() - at != 5) return Fail("\"" + word + "\" takes a family, a board, an input and a state");
    if (!FamilyWord(w[at + 1], c.family) || !BoardNumber(c.family, w[at + 2], c.board)) return false;
    if (c.kind == Change::kAlarm && c.family != kHiCap) return Fail("only HiCap boards have alarm inputs");
    // The valid inputs per kind: the alarm inputs for alarm, the HiCap inputs, up to kMaxInputs on
    // XeCap, and only input 0 on the USBCap device.
    const int inputs = c.kind == Change::kAlarm ? kAlarmInputs
                       : c.family == kHiCap  ? kHiCapInputs
                       : c.family == kXeCap  ? kMaxInputs
                                             : 1;
    int64_t input = 0;
    if (!Int(w[at + 3], "input", 0, inputs - 1, input)) return false;
    c.input = static_cast<int>(input);
    if (c.kind == Change::kStill) return OnOff(w[at + 4], "still", "moving", c.on);
    return OnOff(w[at + 4], "on", "off", c.on);
  }

  bool Line(const std::string& line) {
    const std::vector<std::string> w = Words(line);
    // Blank lines and lines whose first word starts with # are accepted and do nothing.
    if (w.empty() || w[0][0] == '#') return true;
    const std::string& s = w[0];
    if (dvr::EqualsNoCase(s, "hicap")) {
      if (w.size() < 2 || w.size() > 3) return Fail("\"hicap\" takes a board type and an optional hardware id");
      int64_t type = 0, hwid = 0x00C0FFEE;
      if (!Int(w[1], "board type", 0, 255, type)) return false;
      if (w.size() == 3 && !Int(w[2], "hardware id", 0, 0xFFFFFFFFll, hwid)) return false;
      // Fails only when the family already has kMaxBoards boards.
      if (AddHiCapBoard(static_cast<int>(type), static_cast<uint32_t>(hwid)) < 0)
        return Fail("a family has at most " + dvr::FormatInt(kMaxBoards) + " boards");
      return true;
    }
    if (dvr::EqualsNoCase(s, "xecap")) {
      if (w.size() < 3 || w.size() > 4)
        return Fail("\"xecap\" takes a model id, a channel count and an optional hardware id");
      int64_t model = 0, channels = 0, hwid = 0x00C0FFEE;
      if (!Int(w[1], "model id", 0, 255, model) || !Int(w[2], "channel count", 1, kMaxInputs, channels)) return false;
      if (w.size() == 4 && !Int(w[3], "hardware id", 0, 0xFFFFFFFFll, hwid)) return false;
      if (AddXeCapBoard(static_cast<int>(model), static_cast<int>(channels), static_cast<uint32_t>(hwid)) < 0)
        return Fail("a family has at most " + dvr::FormatInt(kMaxBoards) + " boards");
      return true;
    }
    if (dvr::EqualsNoCase(s, "usbcap")) {
      if (w.size() > 2) return Fail("\"usbcap\" takes an optional hardware id");
      int64_t hwid = 0x00C0FFEE;
      if (w.size() == 2 && !Int(w[1], "hardware id", 0, 0xFFFFFFFFll, hwid)) return false;
      // A second usbcap line is refused.
      if (AddUSBCapDevice(static_cast<uint32_t>(hwid)) < 0) return Fail("there is one USBCap device at most");
      return true;
    }
    if (dvr::EqualsNoCase(s, "wiring")) {
      Family f = kHiCap;
      int board = 0;
      bool on = false;
      if (w.size() != 4) return Fail("\"wiring\" takes a family, a board and on or off");
      if (!FamilyWord(w[1], f) || !BoardNumber(f, w[2], board) || !OnOff(w[3], "on", "off", on)) return false;
      if (f != kHiCap) return Fail("only HiCap boards have outputs to wire");
      SetOutputWiring(f, board, on);
      return true;
    }
    if (dvr::EqualsNoCase(s, "answer")) {
      int64_t v = 0;
      if (w.size() != 3) return Fail("\"answer\" takes a call name and a value");
      // The range takes both signed and unsigned 32-bit values, for example -1 and 0xFFFFFFFF.
      if (!Int(w[2], "answer", INT32_MIN, UINT32_MAX, v)) return false;
      SetAnswer(w[1], v);
      return true;
    }
    if (dvr::EqualsNoCase(s, "at")) {
      if (w.size() < 2) return Fail("\"at\" takes a time in seconds and a statement");
      double seconds = 0;
      auto r = std::from_chars(w[1].data(), w[1].data() + w[1].size(), seconds);
      // !(seconds >= 0) also refuses a NaN, which from_chars can parse.
      if (r.ec != std::errc() || r.ptr != w[1].data() + w[1].size() || !(seconds >= 0) || seconds > 86400)
        return Fail("time \"" + dvr::EscapeControl(w[1]) + "\" is not a number of seconds from 0 to 86400");
      if (w.size() < 3) return Fail("\"at\" takes a statement after its time");
      Change c;
      if (!ParseChange(w, 2, c)) return false;
      // For example, "at 2.5 stall xecap 0 1 on" queues that stall for base plus 2500 ms.
      events.push_back({base + seconds * 1000.0, c});
      return true;
    }
    // Any other first word must start a change, which applies at once.
    Change c;
    if (!ParseChange(w, 0, c)) return false;
    ApplyChange(c);
    return true;
  }
};

}  // namespace

namespace detail {

// Double-checked: the acquire load lets later callers skip the lock, and the release store
// publishes what loading added. A missing or empty DVR_BOARD_SIM still marks loading done.
void EnsureLoaded() {
  if (g_loaded.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_loadMutex);
  if (g_loaded.load()) return;
  const char* path = std::getenv("DVR_BOARD_SIM");
  if (path && *path) LoadFile(path);
  g_loaded.store(true, std::memory_order_release);
}

}  // namespace detail

// Marks the file as loaded so a later EnsureLoaded does not bring its boards back.
void Reset() {
  {
    std::lock_guard<std::mutex> lock(g_loadMutex);
    g_loaded = true;
  }
  // Stopped before the machine's lock is taken, since the ticker's thread takes that lock and is
  // joined here.
  TheTicker().Stop();
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  for (auto& list : m.boards) {
    for (auto& b : list) {
      b->open = false;
      ++b->closeGen;
      // Each board is marked closed, its closeGen is bumped, and it is moved to retiredBoards
      // rather than destroyed.
      m.retiredBoards.push_back(std::move(b));
    }
    list.clear();
  }
  m.answers.clear();
  m.calls.clear();
  m.waitHook = nullptr;
  m.changed.notify_all();
}

// Returns -1 when nothing of the file applies (not a regular file, too large, or a read error);
// otherwise, the number of lines LoadText refused.
int LoadFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    dvr::Logf("Board simulation: the file %s cannot be read; no simulated boards.", dvr::EscapeControl(path).c_str());
    return -1;
  }
  if (st.st_size > kMaxFileBytes) {
    dvr::Logf("Board simulation: the file %s is larger than %d bytes; nothing of it applies.",
              dvr::EscapeControl(path).c_str(), kMaxFileBytes);
    return -1;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    dvr::Logf("Board simulation: the file %s cannot be read; no simulated boards.", dvr::EscapeControl(path).c_str());
    return -1;
  }
  return LoadText(path, text);
}

int LoadText(const std::string& name, const std::string& text) {
  // Checked again because LoadText can be given text that never went through LoadFile.
  if (text.size() > static_cast<size_t>(kMaxFileBytes)) {
    dvr::Logf("Board simulation: %s is larger than %d bytes; nothing of it applies.", dvr::EscapeControl(name).c_str(),
              kMaxFileBytes);
    return -1;
  }
  Parser p;
  p.base = NowMs();
  int refused = 0;
  size_t start = 0;
  // Splits on \n and drops a trailing \r, so CRLF files read the same; numbering starts at 1 for
  // the log. Empty text, or text ending in a newline, yields one more empty line, which is
  // accepted.
  for (int number = 1; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    bool ok = true;
    if (line.size() > static_cast<size_t>(kMaxLineChars)) {
      p.error = "the line is longer than " + dvr::FormatInt(kMaxLineChars) + " characters";
      ok = false;
    } else if (dvr::HasControlChar(line)) {
      p.error = "the line holds a control character";
      ok = false;
    } else {
      ok = p.Line(line);
    }
    // A refused line is logged with its name and number, and the rest of the file still applies.
    if (!ok) {
      ++refused;
      dvr::Logf("%s:%d: %s", dvr::EscapeControl(name).c_str(), number, p.error.c_str());
    }
    if (end == text.size()) break;
  }
  // All the file's timed events go to the ticker in one Add, and only if there are any.
  if (!p.events.empty()) TheTicker().Add(std::move(p.events));
  return refused;
}

namespace {
// Returns the new board's index within its family, or -1 when the family is full; each addition
// installs OnWatchdogArmed as the hook.
int AddBoard(Family family, int type, int channels, uint32_t hwid) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto& list = m.boards[family];
  if (list.size() >= static_cast<size_t>(kMaxBoards)) return -1;
  auto b = std::make_unique<Board>();
  b->family = family;
  b->type = type;
  b->channels = channels;
  b->hwid = hwid;
  list.push_back(std::move(b));
  g_watchdogArmed = OnWatchdogArmed;
  return static_cast<int>(list.size()) - 1;
}
}  // namespace

int AddHiCapBoard(int boardType, uint32_t hwid) { return AddBoard(kHiCap, boardType, kHiCapInputs, hwid); }

int AddXeCapBoard(int modelId, int channels, uint32_t hwid) { return AddBoard(kXeCap, modelId, channels, hwid); }

// Only one USBCap device can exist; a second call returns -1.
int AddUSBCapDevice(uint32_t hwid) { return BoardCount(kUSBCap) > 0 ? -1 : AddBoard(kUSBCap, 0, 1, hwid); }

int BoardCount(Family family) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  return (family >= kHiCap && family <= kUSBCap) ? static_cast<int>(m.boards[family].size()) : 0;
}

// Each setter goes through ApplyChange, so it takes the machine's lock and drops out-of-range
// boards and inputs.
void SetSignal(Family family, int board, int input, bool present) {
  ApplyChange({Change::kSignal, family, board, input, present});
}
void SetStall(Family family, int board, int input, bool stalled) {
  ApplyChange({Change::kStall, family, board, input, stalled});
}
void SetStill(Family family, int board, int input, bool still) {
  ApplyChange({Change::kStill, family, board, input, still});
}
void SetAlarm(Family family, int board, int alarmInput, bool active) {
  ApplyChange({Change::kAlarm, family, board, alarmInput, active});
}

void SetOutputWiring(Family family, int board, bool wired) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (Board* b = BoardAt(m, family, board)) b->wiring = wired;
}

void SetAnswer(const std::string& call, int64_t value) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.answers[call] = value;
}

void ClearAnswer(const std::string& call) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.answers.erase(call);
}

void SetWaitHook(WaitHook hook) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.waitHook = std::move(hook);
}

std::vector<Call> Calls() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  return std::vector<Call>(m.calls.begin(), m.calls.end());
}

// Substring match on the call name; an empty text matches every call.
std::vector<Call> CallsNamed(const std::string& text) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  std::vector<Call> out;
  for (const Call& c : m.calls)
    if (c.name.find(text) != std::string::npos) out.push_back(c);
  return out;
}

int CountCalls(const std::string& text) { return static_cast<int>(CallsNamed(text).size()); }

void ClearCalls() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.calls.clear();
}

namespace {
// Runs f under the machine's lock on the board FirstBoard picks for family, and returns none when
// there is no board.
template <typename T, typename F>
T Look(Family family, T none, F f) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> lock(m.mutex);
  Board* b = FirstBoard(m, family);
  return b ? f(*b) : none;
}
}  // namespace

bool IsOpen(Family family) {
  return Look(family, false, [](Board& b) { return b.open; });
}

std::vector<int> SliceWords(int engine) {
  return Look(kHiCap, std::vector<int>{}, [&](Board& b) {
    const int n = HiCapEngines(b.type);
    // Empty for an engine index out of range for this board type or for a slice never set; a set
    // slice holds kHiCapInputs / n words.
    if (engine < 0 || engine >= n || !b.sliceSet[engine]) return std::vector<int>{};
    return std::vector<int>(b.slice[engine], b.slice[engine] + kHiCapInputs / n);
  });
}

std::vector<int> SlotTable(int group) {
  return Look(kXeCap, std::vector<int>{}, [&](Board& b) {
    // Groups 0 to 7 only; an unset group gives an empty table, and a set one gives its first slots
    // entries.
    if (group < 0 || group >= 8 || !b.groups[group].set) return std::vector<int>{};
    const Group& g = b.groups[group];
    return std::vector<int>(g.table, g.table + g.slots);
  });
}

int OutputBits() {
  return Look(kHiCap, 0, [](Board& b) { return b.outputBits; });
}

std::vector<int> MonitorHistory(Family family, int output) {
  return Look(family, std::vector<int>{}, [&](Board& b) {
    // Only outputs 0 and 1 keep a history.
    return output == 0 || output == 1 ? b.monitor[output] : std::vector<int>{};
  });
}

WatchdogState Watchdog(Family family) {
  return Look(family, WatchdogState{}, [](Board& b) {
    // Brought up to now before being read, as the ticker does.
    CheckWatchdog(b, NowMs());
    return b.watchdog.state;
  });
}

int MaxOverlappingWaits(Family family) {
  return Look(family, 0, [](Board& b) { return b.maxWaiting; });
}

uint64_t DeliveredPictures(Family family, int input) {
  return Look(family, uint64_t{0}, [&](Board& b) {
    return input >= 0 && input < kMaxInputs ? b.inputs[input].deliveredTotal : uint64_t{0};
  });
}

std::vector<int> CaptureTable() {
  return Look(kUSBCap, std::vector<int>{}, [](Board& b) {
    bool set = false;
    // An all-zero table reads as never set and gives an empty vector; otherwise, its first 7
    // entries are returned.
    for (int v : b.table) set = set || v != 0;
    return set ? std::vector<int>(b.table, b.table + 7) : std::vector<int>{};
  });
}

bool HoldsDriverBuffer() {
  return Look(kUSBCap, false, [](Board& b) { return b.driverBuffer != nullptr; });
}

int PictureWidth(Family family, int input) {
  return Look(family, 0, [&](Board& b) { return input >= 0 && input < kMaxInputs ? b.inputs[input].width : 0; });
}

int PictureHeight(Family family, int input) {
  return Look(family, 0, [&](Board& b) { return input >= 0 && input < kMaxInputs ? b.inputs[input].height : 0; });
}

}  // namespace dvrsim
