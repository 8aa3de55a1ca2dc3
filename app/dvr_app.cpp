// The recorder program: the start sequence, then the toolkit's loop on the GUI thread, driven by
// the main window's 40 ms timer; "quit", SIGTERM, SIGINT and SIGHUP end it through the stop sequence.
#include <wx/app.h>
#include <wx/image.h>

#include "app/gui_wiring.h"
#include "app/system/wiring.h"
#include "core/system.h"

class dvrApp : public wxApp {
 public:
  bool OnInit() override {
    wxInitAllImageHandlers();
    if (!PrepareProcess()) return false;
    InstallSubsystems();
    InstallGuiSubsystems();
    // The stop sequence runs from the loop, outside any lock.
    SubsystemHooks().postStop = [this]() { CallAfter([]() { SystemStop(); }); };
    SetExitOnFrameDelete(false);
    SystemStart();
    return true;
  }
  int OnExit() override { SystemStop(); }
};

wxIMPLEMENT_APP(dvrApp);
