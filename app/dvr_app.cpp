// The recorder program: the start sequence, then the toolkit's loop on the GUI thread, driven by
// the main window's 40 ms timer; "quit", SIGTERM, SIGINT and SIGHUP end it through the stop sequence.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/image.h>

#include "app/gui_wiring.h"
#include "app/system/wiring.h"
#include "core/system.h"
#include "gui/modal_guard.h"
#include "platform/log.h"

class dvrApp : public wxApp {
 public:
  bool OnInit() override {
    // A failed toolkit check is logged: a recorder never stops to ask about it.
    dvr::InstallToolkitAssertHandler();
    wxInitAllImageHandlers();
    if (!PrepareProcess()) return false;
    InstallModalGuard();
    InstallSubsystems();
    InstallGuiSubsystems();
    // The stop sequence runs from the loop, outside any lock.
    SubsystemHooks().postStop = [this]() { PostStop(); };
    SetExitOnFrameDelete(false);
    stopRetry_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PostStop(); });
    // The main timer stops with its window (and at a click on the close box): a stop signal is
    // also watched for by a timer of the program's own, which runs in every modal loop.
    signalWatch_.Bind(wxEVT_TIMER, [](wxTimerEvent&) { AnswerStopSignal(); });
    signalWatch_.Start(100);
    SystemStart();
    return true;
  }
  int OnExit() override { SystemStop(); }

 private:
  void PostStop() {
    CallAfter([this]() {
      // A modal dialog (a login asked by a click, a file dialog) runs its own loop over the
      // windows the stop destroys: dialogs are ended and the stop waits until the loop below them
      // runs it.
      if (wxEventLoopBase::GetActive() != GetMainLoop()) {
        EndInnermostModalDialog();
        stopRetry_.StartOnce(20);
        return;
      }
      SystemStop();
    });
  }
  wxTimer stopRetry_;
  wxTimer signalWatch_;
};

wxIMPLEMENT_APP(dvrApp);
