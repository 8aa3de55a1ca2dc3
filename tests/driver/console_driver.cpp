// A headless recorder for tests: the start sequence, lines from the arguments and standard input,
// the main tick, and the stop sequence, all without a display.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "app/system/wiring.h"
#include "core/system.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  wxInitializer init(argc, argv);
  if (!init.IsOk()) return 2;
  if (!PrepareProcess()) return 1;
  InstallSubsystems();
  SystemStart();
  for (int i = 1; i < argc && !QuitRequested(); ++i) ExecuteCommand(argv[i]);
  // Standard input is read by this loop alone, so every line of one read runs before the next
  // wait for the descriptor.
  std::string pending;
  bool input = true;
  while (!QuitRequested()) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      ExecuteCommand(line);
      continue;
    }
    if (input) {
      struct pollfd p {0, POLLIN, 0};
      if (::poll(&p, 1, 40) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n > 0) {
          pending.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          input = false;
          // A last line without its line break still runs.
          if (!pending.empty()) ExecuteCommand(pending);
          pending.clear();
        }
        continue;
      }
    } else {
      dvr::SleepMs(40);
    }
    HeadlessTick();
  }
  SystemStop();
}
