// The recorder program: the start sequence, then the toolkit's loop on the GUI thread, driven by
// the main window's 40 ms timer; "quit", SIGTERM, SIGINT and SIGHUP end it through the stop sequence.
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/image.h>

#include "app/gui_wiring.h"
#include "app/system/wiring.h"
#include "core/system.h"
#include "platform/log.h"

class dvrApp : public wxApp {
 public:
  bool OnInit() override {
    // A failed toolkit check is logged: a recorder never stops to ask about it.
    dvr::InstallToolkitAssertHandler();
    wxInitAllImageHandlers();
    if (!PrepareProcess()) return false;
    InstallSubsystems();
    InstallGuiSubsystems();
    // The stop sequence runs from the loop, outside any lock.
    SubsystemHooks().postStop = [this]() { PostStop(); };
    SetExitOnFrameDelete(false);
    stopRetry_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PostStop(); });
    SystemStart();
    return true;
  }
  int OnExit() override { SystemStop(); }

 private:
  void PostStop() {
    CallAfter([this]() {
      // A modal dialog (a login asked by a click) runs its own loop over the windows the stop
      // destroys: dialogs are ended and the stop waits until the loop below them runs it.
      if (wxEventLoopBase::GetActive() != GetMainLoop()) {
        for (wxWindow* w : wxTopLevelWindows) {
          auto* dlg = dynamic_cast<wxDialog*>(w);
          if (dlg && dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
        }
        stopRetry_.StartOnce(20);
        return;
      }
      SystemStop();
    });
  }
  wxTimer stopRetry_;
};

wxIMPLEMENT_APP(dvrApp);
