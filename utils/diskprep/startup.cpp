#include "utils/diskprep/startup.h"

std::string dpCheckStartup(std::unique_ptr<dvr::SingleInstance>& instance) {
  instance = std::make_unique<dvr::SingleInstance>("Diskprep");
  if (instance->IsAnotherRunning()) {
    // A lock file that cannot be opened is its own reason; nobody else need be running.
    std::string refusal = instance->LockFileFailed() ? instance->LockFileError()
                                                     : "Another program instance is already running, aborting.";
    instance.reset();
    return refusal;
  }
  // The tool rewrites the store's files; the recorder holds them open while it runs.
  if (dvr::SingleInstance::IsHeld("DVR")) return "Vantor DVR program is running, please close it before running disk prep.";
  return {};
}
