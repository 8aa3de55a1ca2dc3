#include "gui/message_box.h"

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include "core/system.h"

int ShowMessageBox(wxWindow* parent, const std::string& text, long style, const std::string& caption) {
  wxString title = wxString::FromUTF8(caption.empty() ? Tr("Vantor DVR") : caption);
  wxGenericMessageDialog dlg(parent, wxString::FromUTF8(text), title, style | wxCENTRE);
  // Escape on a question means No, never Yes.
  if (style & wxYES_NO) dlg.SetEscapeId(wxID_NO);
  return dlg.ShowModal();
}
