#include "utils/diskprep/startup.h"

std::string dpCheckStartup(std::unique_ptr<dvr::SingleInstance>& instance) {
  instance = std::make_unique<dvr::SingleInstance>("Diskprep");
  if (instance->IsAnotherRunning()) {
    instance.reset();
    return "Another program instance is already running, aborting.";
  }
  // The tool rewrites the store's files; the recorder holds them open while it runs.
  if (dvr::SingleInstance::IsHeld("DVR")) return "Vantor DVR program is running, please close it before running disk prep.";
  return {};
}
