#include "gui/modal_guard.h"

#include <algorithm>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "core/system.h"
#include "platform/process.h"

namespace {
class dvrModalGuard : public wxModalDialogHook {
 public:
  std::vector<wxDialog*> open;
  bool refusing = false;

 protected:
  int Enter(wxDialog* dialog) override {
    if (refusing) return wxID_CANCEL;
    // A native dialog passes the hook twice (its own ShowModal and the base's).
    open.push_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    auto it = std::find(open.rbegin(), open.rend(), dialog);
    if (it != open.rend()) open.erase(std::next(it).base());
  }
};

dvrModalGuard& Guard() {
  static dvrModalGuard guard;
  return guard;
}
}  // namespace

void InstallModalGuard() { Guard().Register(); }

bool EndInnermostModalDialog() {
  // Only the innermost, and only once its own loop runs: the toolkit's loops end from the inside
  // out, and the caller's next pass ends the one below.
  if (Guard().open.empty()) return false;
  wxDialog* innermost = Guard().open.back();
  if (innermost->IsModal()) innermost->EndModal(wxID_CANCEL);
  return true;
}

void RefuseModalDialogs() { Guard().refusing = true; }

void AnswerStopSignal() {
  if (dvr::StopSignalPending()) {
    dvr::ClearStopSignal();
    RefuseModalDialogs();
    QuitOnSignal();
  }
  if (StopBySignal()) EndInnermostModalDialog();
}
