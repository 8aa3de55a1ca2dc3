#include "tests/support/headless.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "app/system/wiring.h"
#include "core/system.h"

namespace dvrtest {

// old_ is read before the directory changes, so the destructor returns there.
HeadlessRecorder::HeadlessRecorder(const std::string& dir) : old_(std::filesystem::current_path()) {
  setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
  std::filesystem::current_path(dir);
  ResetQuitRequest();
  InstallSubsystems();
  SystemStart();
}

HeadlessRecorder::~HeadlessRecorder() {
  SystemShutdown();
  ResetQuitRequest();
  std::filesystem::current_path(old_);
  unsetenv("DVR_SERVER_ADDRESS");
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ExecuteCommand("refresh");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace dvrtest
