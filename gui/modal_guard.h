// Every modal dialog the program shows, the desktop's native ones (file dialogs) included, passes
// through one hook, so that a stop can end whatever is open, innermost first.
#pragma once

// Registers the hook; once, on the GUI thread, before any dialog opens.
void InstallModalGuard();
// Ends the innermost open modal dialog (its result is Cancel); false when none is open.
bool EndInnermostModalDialog();
// From now on every modal dialog returns Cancel at once, without being shown.
void RefuseModalDialogs();
// On the GUI thread, polled by timers that run inside modal loops too: a pending stop signal
// becomes a stop that asks nothing, and the dialogs open at that time are ended one by one.
void AnswerStopSignal();
