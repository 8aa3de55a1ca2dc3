// The recorder program.
#include <wx/app.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "app/system/wiring.h"
#include "core/system.h"

class dvrApp : public wxApp {
 public:
  bool OnInit() override {
    wxInitAllImageHandlers();
    if (!PrepareProcess()) return false;
    InstallSubsystems();
    SubsystemHooks().postStop = [this]() { CallAfter([]() { SystemStop(); }); };
    SystemStart();
    timer_.Bind(wxEVT_TIMER, [](wxTimerEvent&) { HeadlessTick(); });
    timer_.Start(40);
    return true;
  }
  int OnExit() override { SystemStop(); }

 private:
  wxTimer timer_;
};

wxIMPLEMENT_APP(dvrApp);
