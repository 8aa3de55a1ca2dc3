// The one log target of the process: "vantor.log" in the working directory.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace dvr {

// Opens (appends to) the log file, mode 0640. On failure lines go to stderr. Returns success.
bool LogOpen(const std::string& path);
void LogClose();
void LogFlush();

// Writes one stamped line ("%Y-%m-%d %H:%M:%S message"). A trailing line break is dropped.
void LogWrite(std::string_view message);
// printf-style convenience around LogWrite.
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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
