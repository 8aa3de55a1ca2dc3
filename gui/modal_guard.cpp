#include "gui/modal_guard.h"

#include <algorithm>
#include <map>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "core/system.h"
#include "platform/process.h"

namespace {
// The stay-on-top frames (the main window, the viewer's controls) would cover a dialog of another
// window: while any dialog is open they stay on top no more, and the dialog does, so that a frame
// raised meanwhile (a click on it) stays under it too.
class OnTopFrames {
 public:
  void Lower(wxDialog* dialog) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* frame = dynamic_cast<wxTopLevelWindow*>(w);
      if (!frame || frame == dialog || !frame->HasFlag(wxSTAY_ON_TOP)) continue;
      frame->SetWindowStyleFlag(frame->GetWindowStyleFlag() & ~wxSTAY_ON_TOP);
      lowered_.emplace_back(frame);
    }
    // The hook runs before the dialog is shown, and a message box makes its window only then:
    // the dialog is put on top once it is up.
    if (dialog->IsShown() && dialog->GetHandle()) return PutOnTop(dialog);
    dialog->Bind(wxEVT_SHOW, &OnTopFrames::OnShown);
  }
  static void PutOnTop(wxDialog* dialog) {
    dialog->SetWindowStyleFlag(dialog->GetWindowStyleFlag() | wxSTAY_ON_TOP);
    dialog->Raise();
  }
  static void OnShown(wxShowEvent& event) {
    event.Skip();
    auto* dialog = dynamic_cast<wxDialog*>(event.GetEventObject());
    if (!dialog || !event.IsShown()) return;
    dialog->Unbind(wxEVT_SHOW, &OnTopFrames::OnShown);
    if (dialog->GetHandle()) PutOnTop(dialog);
  }
  void Restore() {
    for (wxWeakRef<wxTopLevelWindow>& frame : lowered_)
      if (frame) frame->SetWindowStyleFlag(frame->GetWindowStyleFlag() | wxSTAY_ON_TOP);
    lowered_.clear();
  }

 private:
  std::vector<wxWeakRef<wxTopLevelWindow>> lowered_;
};

class dvrModalGuard : public wxModalDialogHook {
 public:
  std::vector<wxDialog*> open;
  bool refusing = false;
  OnTopFrames onTop;

 protected:
  int Enter(wxDialog* dialog) override {
    if (refusing) return wxID_CANCEL;
    // A native dialog passes the hook twice (its own ShowModal and the base's).
    open.push_back(dialog);
    onTop.Lower(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    auto it = std::find(open.rbegin(), open.rend(), dialog);
    if (it != open.rend()) open.erase(std::next(it).base());
    if (open.empty()) onTop.Restore();
  }
};

struct Owned {
  int dialogs = 0;
  bool destroy = false;
};
// By frame: its open dialogs and whether a Destroy waits for them.
std::map<wxTopLevelWindow*, Owned>& OwnedDialogs() {
  static std::map<wxTopLevelWindow*, Owned> owned;
  return owned;
}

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

dvrDialogOwner::dvrDialogOwner(wxWindow* from)
    : frame_(from ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(from)) : nullptr) {
  if (frame_) ++OwnedDialogs()[frame_].dialogs;
}

dvrDialogOwner::~dvrDialogOwner() {
  if (!frame_) return;
  auto it = OwnedDialogs().find(frame_);
  if (it == OwnedDialogs().end() || --it->second.dialogs > 0) return;
  const bool destroy = it->second.destroy;
  OwnedDialogs().erase(it);
  // The frame itself is deleted later, from the event loop: its caller's code runs on meanwhile.
  if (destroy) frame_->Destroy();
}

dvrDialogOwner::operator wxWindow*() const { return frame_; }

bool HasOwnedDialogs(wxTopLevelWindow* frame) {
  auto it = OwnedDialogs().find(frame);
  return it != OwnedDialogs().end() && it->second.dialogs > 0;
}

bool PutOffDestroyForDialogs(wxTopLevelWindow* frame) {
  if (!HasOwnedDialogs(frame)) return false;
  OwnedDialogs()[frame].destroy = true;
  return true;
}

void AnswerStopSignal() {
  if (dvr::StopSignalPending()) {
    dvr::ClearStopSignal();
    RefuseModalDialogs();
    QuitOnSignal();
  }
  if (StopBySignal()) EndInnermostModalDialog();
}
