#include "gui/message_box.h"

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#include <algorithm>

#include "core/system.h"

int ShowMessageBox(wxWindow* parent, const std::string& text, long style, const std::string& caption) {
  wxString title = wxString::FromUTF8(caption.empty() ? Tr("Vantor DVR") : caption);
  wxGenericMessageDialog dlg(parent, wxString::FromUTF8(text), title, style | wxCENTRE);
  // Escape on a question means No, never Yes.
  if (style & wxYES_NO) dlg.SetEscapeId(wxID_NO);
  return dlg.ShowModal();
}

int ShowSingleChoice(wxWindow* parent, const std::string& message, const std::string& caption,
                     const std::vector<std::string>& choices, int preselected) {
  wxArrayString items;
  for (const std::string& c : choices) items.Add(wxString::FromUTF8(c));
  wxSingleChoiceDialog dlg(parent, wxString::FromUTF8(message), wxString::FromUTF8(caption), items, nullptr,
                           wxCHOICEDLG_STYLE);
  // The toolkit sizes the list for shorter rows than GTK draws: up to ten choices are all shown,
  // none hidden behind a scroll bar.
  for (wxWindow* child : dlg.GetChildren()) {
    auto* list = dynamic_cast<wxListBox*>(child);
    if (!list || !dlg.GetSizer()) continue;
    const int rows = std::min<int>(static_cast<int>(choices.size()), 10);
    const int rowHeight = list->GetCharHeight() + 10;
    list->SetMinSize(wxSize(list->GetBestSize().x, rows * rowHeight + 8));
    dlg.GetSizer()->SetSizeHints(&dlg);
  }
  if (preselected >= 0 && preselected < static_cast<int>(choices.size())) dlg.SetSelection(preselected);
  if (dlg.ShowModal() != wxID_OK) return -1;
  return dlg.GetSelection();
}
