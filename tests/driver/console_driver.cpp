// A headless recorder for tests: the start sequence, lines from the arguments and standard input,
// the main tick, and the stop sequence, all without a display.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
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
  std::string line;
  bool input = true;
  while (!QuitRequested()) {
    if (input) {
      struct pollfd p {0, POLLIN, 0};
      if (::poll(&p, 1, 40) > 0) {
        if (!std::getline(std::cin, line)) {
          input = false;
          continue;
        }
        ExecuteCommand(line);
        continue;
      }
    } else {
      dvr::SleepMs(40);
    }
    HeadlessTick();
  }
  SystemStop();
}
