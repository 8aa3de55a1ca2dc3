// The recorder's message boxes and questions. They run the toolkit's own modal loop (not the
// desktop's native one), so a stop that comes while one is open can end it first.
#pragma once
#include <string>

class wxWindow;

// A modal box over parent with the caption "Vantor DVR" (translated) unless one is given;
// style: wxOK or wxYES_NO. The dialog's result (wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL).
int ShowMessageBox(wxWindow* parent, const std::string& text, long style, const std::string& caption = "");
