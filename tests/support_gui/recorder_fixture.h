// A recorder started inside the test process with the program's own wiring and GUI manager, in a
// fresh data directory that links the build's resources, help pages and catalogues.
#pragma once
#include <string>

#include "tests/support/test_support.h"

namespace dvrguitest {

class Recorder {
 public:
  // Writes autoexec.vtd and settings.vtd (when not empty), makes the data directory the working
  // directory, opens its log, installs the language of settings.vtd and runs the start sequence.
  // "quit" only marks the stop as asked for (QuitRequested); Stop runs the stop sequence.
  explicit Recorder(const std::string& autoexec = "", const std::string& settings = "");
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The stop sequence without the end of the process; windows' deferred destructions run.
  void Stop();
  const std::string& Dir() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  dvrtest::TempDir dir_;
  std::string previousDir_;
  bool running_ = false;
};

}  // namespace dvrguitest
