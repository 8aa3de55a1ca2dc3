// The one log target of the process: "vantor.log" in the working directory.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace dvr {

// Opens (appends to) the log file, mode 0640. On failure lines go to stderr. Returns success.
bool LogOpen(const std::string& path);
void LogClose();
void LogFlush();
// Past this size the file is renamed to its name with ".1" (replacing the older one) and begun
// anew, so the log never takes much more than twice this. Only a regular file is rotated: a log
// on a device is written as it is. When the new file cannot be opened (no descriptor free) the
// lines go on into the older one and the open is tried again at each line.
constexpr uint64_t kLogMaxBytes = 10 * 1024 * 1024;
void LogSetMaxBytes(uint64_t bytes);
// A log deleted or moved away while the recorder runs is noticed within this many lines (or a
// second) and begun anew at its path.
constexpr unsigned kLogCheckLines = 256;

// Writes one stamped line ("%Y-%m-%d %H:%M:%S message"). A trailing line break is dropped.
void LogWrite(std::string_view message);
// printf-style convenience around LogWrite.
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Bytes a second of log shared by the sources of lines that outside input makes happen, however
// many there are (peers, addresses): past it lines are left out, and at most once a second a
// line says how many. A line is counted with its stamp.
class LogBudget {
 public:
  // source begins the line that counts those left out ("[SERVER]").
  LogBudget(uint64_t bytesPerSecond, uint64_t burstBytes, std::string source);
  // Starts again full, nothing left out.
  void SetBudget(uint64_t bytesPerSecond, uint64_t burstBytes);
  // Writes the message when the budget has room for it and for reserveBytes more, which lines
  // sure to follow it take (they are written without asking). False when it was left out.
  bool Write(std::string_view message, uint64_t reserveBytes = 0);
  // Says how many were left out, if any and a second has passed since it last did; for a tick,
  // so that the count of a flood's end is not held back until the next line.
  void ReportLeftOut();

  // While one lives, every line its thread writes passes the budget.
  class Scope {
   public:
    explicit Scope(LogBudget& budget);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    LogBudget* previous_;
  };

 private:
  // Under mutex_.
  void RefillLocked(uint64_t nowMs);
  std::string TakeReportLocked(uint64_t nowMs);

  std::mutex mutex_;
  const std::string source_;
  uint64_t perSecond_ = 0;
  int64_t burstMilli_ = 0;
  int64_t milliBytes_ = 0;  // thousandths of a byte, so that a slow rate refills between lines
  uint64_t refilledMs_ = 0;
  uint64_t leftOut_ = 0;
  uint64_t reportedMs_ = 0;
  bool reported_ = false;
};

// Writes at most perInterval messages an interval, so that what outside input makes happen
// again and again cannot fill the drive; those left out are counted and the next line written
// says how many. With a budget the lines written also pass it.
class RateLimitedLog {
 public:
  explicit RateLimitedLog(uint64_t intervalMs = 1000, unsigned perInterval = 1, LogBudget* budget = nullptr)
      : intervalMs_(intervalMs), perInterval_(perInterval), budget_(budget) {}
  // False when the message was left out.
  bool Write(std::string_view message, uint64_t reserveBytes = 0);
  // How many were left out since the last line written; the count starts again.
  unsigned TakeLeftOut();

 private:
  std::mutex mutex_;
  const uint64_t intervalMs_;
  const unsigned perInterval_;
  LogBudget* const budget_;
  uint64_t startMs_ = 0;  // of the interval
  bool any_ = false;
  unsigned written_ = 0;  // in the interval
  unsigned suppressed_ = 0;
};

// Control characters (other than tab) of outside input become \xNN so one message stays one line.
std::string EscapeControl(std::string_view text);

// Listeners receive every message (unstamped) after it is written; used by the console and by tests.
using LogListener = std::function<void(const std::string&)>;
int AddLogListener(LogListener listener);
void RemoveLogListener(int id);

// Routes the toolkit's own log (wxLog*) into LogWrite. Safe to call more than once.
void InstallToolkitLogTarget();
// Makes a failed toolkit check a log line instead of a question to the user.
void InstallToolkitAssertHandler();

}  // namespace dvr
