#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

// Under g_mutex: the full file becomes the older one and a new one is begun. When it cannot be
// renamed it is emptied instead, so the bound holds either way.
void RotateLocked() {
  const std::string older = g_path + ".1";
  if (::rename(g_path.c_str(), older.c_str()) == 0) {
    const int fd = ::open(g_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd >= 0) {
      ::close(g_fd);
      g_fd = fd;
    }
  } else {
    (void)::ftruncate(g_fd, 0);
  }
  g_size = 0;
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
  g_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  g_path = path;
  struct stat st {};
  g_size = g_fd >= 0 && ::fstat(g_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return g_fd >= 0;
}

void LogClose() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fd >= 0) {
    ::fsync(g_fd);
    ::close(g_fd);
  }
  g_fd = -1;
}

void LogFlush() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fd >= 0) ::fdatasync(g_fd);
}

void LogSetMaxBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_maxBytes = bytes;
}

void LogWrite(std::string_view message) {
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
    if (g_fd >= 0 && g_size > 0 && g_size + line.size() > g_maxBytes) RotateLocked();
    WriteAll(g_fd >= 0 ? g_fd : 2, line.data(), line.size());
    if (g_fd >= 0) g_size += line.size();
    for (auto& [id, l] : g_listeners) listeners.push_back(l);
  }
  if (!listeners.empty()) {
    std::string msg(message);
    for (auto& l : listeners) l(msg);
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

bool RateLimitedLog::Write(std::string_view message) {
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
  LogWrite(line);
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
