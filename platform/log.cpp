#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include <wx/debug.h>
#include <wx/log.h>

#include "platform/clock.h"

namespace dvr {
namespace {

std::mutex g_mutex;
int g_fd = -1;
std::string g_path;
uint64_t g_size = 0;
uint64_t g_maxBytes = kLogMaxBytes;
// Only a regular file is rotated and watched: a log on a device is left as it is.
bool g_regular = false;
dev_t g_dev = 0;
ino_t g_ino = 0;
// The path no longer names the open file, and opening it failed: tried again at each write.
bool g_reopen = false;
unsigned g_linesSinceCheck = 0;
uint64_t g_checkedMs = 0;
std::map<int, LogListener> g_listeners;
int g_nextListener = 1;

void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Under g_mutex: the path opened as the log file. On failure the file held so far stays.
bool OpenPathLocked() {
  const int fd = ::open(g_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  if (g_fd >= 0) ::close(g_fd);
  g_fd = fd;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  g_regular = known && S_ISREG(st.st_mode);
  g_dev = st.st_dev;
  g_ino = st.st_ino;
  g_size = known ? static_cast<uint64_t>(st.st_size) : 0;
  g_reopen = false;
  g_linesSinceCheck = 0;
  g_checkedMs = MonotonicMs();
  return true;
}

// Under g_mutex: a file deleted or moved away is begun anew at the path. A stat is cheap, but
// not for every line of a busy log.
void CheckPathLocked() {
  const uint64_t now = MonotonicMs();
  if (++g_linesSinceCheck < kLogCheckLines && now < g_checkedMs + 1000) return;
  g_linesSinceCheck = 0;
  g_checkedMs = now;
  struct stat st {};
  if (::stat(g_path.c_str(), &st) == 0) {
    if (st.st_dev == g_dev && st.st_ino == g_ino) return;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return;
  }
  if (!OpenPathLocked()) g_reopen = true;
}

// Under g_mutex: the full file becomes the older one and a new one is begun. A file that is no
// longer there is begun anew; one that cannot be renamed is emptied, so the bound holds.
void RotateLocked() {
  const std::string older = g_path + ".1";
  if (::rename(g_path.c_str(), older.c_str()) == 0 || errno == ENOENT) {
    // Until a new file opens, lines go on into the older one rather than nowhere.
    if (!OpenPathLocked()) g_reopen = true;
    return;
  }
  if (::ftruncate(g_fd, 0) == 0) g_size = 0;
}

// Under g_mutex: where the next line of size bytes goes.
int TargetLocked(size_t bytes) {
  if (g_fd < 0) return 2;
  if (!g_regular) return g_fd;
  if (g_reopen) {
    OpenPathLocked();
  } else {
    CheckPathLocked();
  }
  if (!g_reopen && g_size > 0 && g_size + bytes > g_maxBytes) RotateLocked();
  if (g_reopen) {
    // While no new file opens, the one held is written up to twice the bound, unless deleted.
    struct stat st {};
    if (g_size + bytes > 2 * g_maxBytes || ::fstat(g_fd, &st) != 0 || st.st_nlink == 0) return 2;
  }
  return g_fd;
}

// The toolkit's formatter would put its own time stamp before ours: only the level is kept.
class ToolkitLogTarget : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    const char* prefix = level == wxLOG_FatalError || level == wxLOG_Error ? "Error: "
                         : level == wxLOG_Warning                          ? "Warning: "
                                                                           : "";
    std::string text = msg.utf8_string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    LogWrite(prefix + EscapeControl(text));
  }
};

}  // namespace

bool LogOpen(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  g_path = path;
  g_reopen = false;
  return OpenPathLocked();
}

void LogClose() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fd >= 0) {
    ::fsync(g_fd);
    ::close(g_fd);
  }
  g_fd = -1;
  g_reopen = false;
}

void LogFlush() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fd >= 0) ::fdatasync(g_fd);
}

void LogSetMaxBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_maxBytes = bytes;
}

namespace {

thread_local LogBudget* t_budget = nullptr;
constexpr size_t kStampBytes = 20;  // "%Y-%m-%d %H:%M:%S "

void WriteLine(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  char stamp[32];
  time_t now = ::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tmv);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n);
  line.append(message);
  line.push_back('\n');
  std::vector<LogListener> listeners;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const int fd = TargetLocked(line.size());
    WriteAll(fd, line.data(), line.size());
    if (fd == g_fd) g_size += line.size();
    for (auto& [id, l] : g_listeners) listeners.push_back(l);
  }
  if (!listeners.empty()) {
    std::string msg(message);
    for (auto& l : listeners) l(msg);
  }
}

}  // namespace

void LogWrite(std::string_view message) {
  if (LogBudget* budget = t_budget) {
    budget->Write(message);
  } else {
    WriteLine(message);
  }
}

void Logf(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    LogWrite(std::string_view(buf, static_cast<size_t>(n)));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  LogWrite(big);
}

LogBudget::LogBudget(uint64_t bytesPerSecond, uint64_t burstBytes, std::string source) : source_(std::move(source)) {
  SetBudget(bytesPerSecond, burstBytes);
}

void LogBudget::SetBudget(uint64_t bytesPerSecond, uint64_t burstBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  perSecond_ = bytesPerSecond;
  burstMilli_ = static_cast<int64_t>(burstBytes) * 1000;
  milliBytes_ = burstMilli_;
  refilledMs_ = MonotonicMs();
  leftOut_ = 0;
  reported_ = false;
}

void LogBudget::RefillLocked(uint64_t nowMs) {
  if (nowMs > refilledMs_)
    milliBytes_ = std::min(burstMilli_, milliBytes_ + static_cast<int64_t>((nowMs - refilledMs_) * perSecond_));
  refilledMs_ = nowMs;
}

std::string LogBudget::TakeReportLocked(uint64_t nowMs) {
  if (leftOut_ == 0 || (reported_ && nowMs < reportedMs_ + 1000)) return {};
  std::string report = source_ + " " + std::to_string(leftOut_) + (leftOut_ == 1 ? " line" : " lines") +
                       " past the log's limit for outside input left out.";
  leftOut_ = 0;
  reported_ = true;
  reportedMs_ = nowMs;
  // Counted, though written whatever the budget holds: at most one a second.
  milliBytes_ -= static_cast<int64_t>(kStampBytes + report.size() + 1) * 1000;
  return report;
}

bool LogBudget::Write(std::string_view message, uint64_t reserveBytes) {
  const int64_t need = static_cast<int64_t>(kStampBytes + message.size() + 1 + reserveBytes) * 1000;
  const uint64_t now = MonotonicMs();
  std::string report;
  bool room = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RefillLocked(now);
    room = milliBytes_ >= need;
    if (room) {
      milliBytes_ -= need;
    } else {
      ++leftOut_;
    }
    report = TakeReportLocked(now);
  }
  if (!report.empty()) WriteLine(report);
  if (room) WriteLine(message);
  return room;
}

void LogBudget::ReportLeftOut() {
  std::string report;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report = TakeReportLocked(MonotonicMs());
  }
  if (!report.empty()) WriteLine(report);
}

LogBudget::Scope::Scope(LogBudget& budget) : previous_(t_budget) { t_budget = &budget; }
LogBudget::Scope::~Scope() { t_budget = previous_; }

bool RateLimitedLog::Write(std::string_view message, uint64_t reserveBytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  const uint64_t now = MonotonicMs();
  if (!any_ || now >= startMs_ + intervalMs_) {
    any_ = true;
    startMs_ = now;
    written_ = 0;
  }
  if (written_ >= perInterval_) {
    ++suppressed_;
    return false;
  }
  std::string line = EscapeControl(message);
  if (suppressed_ > 0) line += " (" + std::to_string(suppressed_) + " similar messages left out)";
  if (!budget_) {
    LogWrite(line);
  } else if (!budget_->Write(line, reserveBytes)) {
    return false;  // the budget counts it; this count waits for the next line
  }
  ++written_;
  suppressed_ = 0;
  return true;
}

unsigned RateLimitedLog::TakeLeftOut() {
  std::lock_guard<std::mutex> guard(mutex_);
  const unsigned n = suppressed_;
  suppressed_ = 0;
  return n;
}

std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int AddLogListener(LogListener listener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int id = g_nextListener++;
  g_listeners[id] = std::move(listener);
  return id;
}

void RemoveLogListener(int id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_listeners.erase(id);
}

void InstallToolkitAssertHandler() {
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                               const wxString& msg) {
    Logf("Toolkit check failed at %s:%d in %s: %s %s", file.utf8_string().c_str(), line,
         func.utf8_string().c_str(), cond.utf8_string().c_str(), msg.utf8_string().c_str());
  });
}

void InstallToolkitLogTarget() {
  static ToolkitLogTarget* target = nullptr;
  if (target) return;
  target = new ToolkitLogTarget;
  delete wxLog::SetActiveTarget(target);
  wxLog::SetVerbose(false);
}

}  // namespace dvr
