// Every modal dialog the program shows, the desktop's native ones (file dialogs) included, passes
// through one hook, so that a stop can end whatever is open, innermost first.
#pragma once

class wxTopLevelWindow;
class wxWindow;

// Registers the hook; once, on the GUI thread, before any dialog opens.
void InstallModalGuard();
// Ends the innermost open modal dialog (its result is Cancel); false when none is open.
bool EndInnermostModalDialog();
// From now on every modal dialog returns Cancel at once, without being shown.
void RefuseModalDialogs();
// On the GUI thread, polled by timers that run inside modal loops too: a pending stop signal
// becomes a stop that asks nothing, and the dialogs open at that time are ended one by one.
void AnswerStopSignal();

// Held while a modal dialog of a window is open: the window's frame is the dialog's parent (the
// window manager keeps the dialog above it), and a Destroy of the frame meanwhile waits until the
// last such dialog has returned, as a dialog on the stack must not go down with its parent.
class dvrDialogOwner {
 public:
  explicit dvrDialogOwner(wxWindow* from);
  ~dvrDialogOwner();
  dvrDialogOwner(const dvrDialogOwner&) = delete;
  dvrDialogOwner& operator=(const dvrDialogOwner&) = delete;
  // The parent to give the dialog; null when `from` had no frame.
  operator wxWindow*() const;

 private:
  wxTopLevelWindow* frame_;
};

// For a frame's Destroy: true when a dialog of the frame is open, and the frame is then destroyed
// once the last one has returned.
bool PutOffDestroyForDialogs(wxTopLevelWindow* frame);
// Whether a dialog of the frame is open (the frame must not be deleted then).
bool HasOwnedDialogs(wxTopLevelWindow* frame);
