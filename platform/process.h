// Process-level stand-ins: single instance, signals, the immediate end.
#pragma once
#include <memory>
#include <string>

namespace dvr {

// A lock file in the data directory held for the whole run. The lock belongs to the open file,
// so it dies with the process (a kill -9 leaves no stale lock behind).
class SingleInstance {
 public:
  explicit SingleInstance(const std::string& name);  // lock file ".<name>.lock" in the working directory
  ~SingleInstance();
  // True unless this process holds the name (another holds it, or the lock file failed).
  bool IsAnotherRunning() const { return fd_ < 0; }
  // The lock file could not be opened at all; the reason has been logged.
  bool LockFileFailed() const { return openFailed_; }
  // True when another process holds the name, without taking it.
  static bool IsHeld(const std::string& name);

 private:
  int fd_ = -1;
  bool openFailed_ = false;
};

// SIGTERM, SIGINT and SIGHUP only set a flag; the main timer turns it into "quit".
void InstallStopSignals();
bool StopSignalPending();
void ClearStopSignal();

// Flushes the log and ends the process at once with exit status 0.
[[noreturn]] void EndProcess();

}  // namespace dvr
