// Top-level windows shown at once with the size they were given.
#pragma once

class wxTopLevelWindow;

// Call before the first Show. Without a client size of its own, the toolkit holds the first
// window of each kind back until the window manager has told its decorations, and lays the
// window's bars, lists and notebooks out in 2 x 1 pixels meanwhile, which GTK reports on stderr.
// The frame keeps its client size; its outer size then grows by the decorations.
void KeepClientSize(wxTopLevelWindow* frame);
