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

// Writes at most perInterval messages an interval, so that what outside input makes happen
// again and again cannot fill the drive; those left out are counted and the next line written
// says how many.
class RateLimitedLog {
 public:
  explicit RateLimitedLog(uint64_t intervalMs = 1000, unsigned perInterval = 1)
      : intervalMs_(intervalMs), perInterval_(perInterval) {}
  // False when the message was left out.
  bool Write(std::string_view message);
  // How many were left out since the last line written; the count starts again.
  unsigned TakeLeftOut();

 private:
  std::mutex mutex_;
  const uint64_t intervalMs_;
  const unsigned perInterval_;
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
