// The recorder's message boxes and questions. They run the toolkit's own modal loop (not the
// desktop's native one), so a stop that comes while one is open can end it first.
#pragma once
#include <string>
#include <vector>

class wxWindow;

// A modal box over parent with the caption "Vantor DVR" (translated) unless one is given;
// style: wxOK or wxYES_NO. The dialog's result (wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL).
int ShowMessageBox(wxWindow* parent, const std::string& text, long style, const std::string& caption = "");

// The toolkit's single-choice question over parent, with its caption, close box and resize border
// (a style of only the buttons leaves the window manager nothing to put the caption on): the index
// chosen, or -1 when cancelled or closed.
int ShowSingleChoice(wxWindow* parent, const std::string& message, const std::string& caption,
                     const std::vector<std::string>& choices, int preselected = -1);

// Labels a dialog's OK, Cancel, Yes and No buttons from the program's catalogue. The toolkit
// labels them from translations of its own, which a system may lack: a Finnish dialog then said
// "Cancel" beside the program's own "Peruuta".
void UseOwnButtonLabels(wxWindow* dialog);
