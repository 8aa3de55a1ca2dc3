#include "gui/message_box.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#include <algorithm>

#include "core/system.h"

namespace {
const struct {
  int id;
  const char* text;
} kButtonTexts[] = {{wxID_OK, wxTRANSLATE("OK")},
                    {wxID_CANCEL, wxTRANSLATE("Cancel")},
                    {wxID_YES, wxTRANSLATE("Yes")},
                    {wxID_NO, wxTRANSLATE("No")}};

wxString ButtonText(int id) {
  for (const auto& b : kButtonTexts)
    if (b.id == id) return wxString::FromUTF8(Tr(b.text));
  return wxString();
}
wxString MarkupText(const wxString& text) {
  wxString out;
  for (wxUniChar c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}
}  // namespace

void UseOwnButtonLabels(wxWindow* dialog) {
  for (wxWindow* child : dialog->GetChildren()) {
    UseOwnButtonLabels(child);
    auto* button = dynamic_cast<wxButton*>(child);
    const wxString own = button ? ButtonText(button->GetId()) : wxString();
    if (own.empty()) continue;
    button->SetLabel(own);
    // A button of a stock id whose label is the toolkit's own stock text is drawn with GTK's
    // translation of it ("Peru"), whatever the label says: the markup sets the text drawn.
    button->SetLabelMarkup(MarkupText(own));
  }
  if (dialog->GetSizer()) dialog->Layout();
}

int ShowMessageBox(wxWindow* parent, const std::string& text, long style, const std::string& caption) {
  wxString title = wxString::FromUTF8(caption.empty() ? Tr("Vantor DVR") : caption);
  wxGenericMessageDialog dlg(parent, wxString::FromUTF8(text), title, style | wxCENTRE);
  // Its buttons are made when it is shown, from these labels.
  dlg.SetYesNoCancelLabels(ButtonText(wxID_YES), ButtonText(wxID_NO), ButtonText(wxID_CANCEL));
  dlg.SetOKLabel(ButtonText(wxID_OK));
  // Escape on a question means No, never Yes.
  if (style & wxYES_NO) dlg.SetEscapeId(wxID_NO);
  dlg.Bind(wxEVT_INIT_DIALOG, [&dlg](wxInitDialogEvent& e) {
    UseOwnButtonLabels(&dlg);
    e.Skip();
  });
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
  UseOwnButtonLabels(&dlg);
  if (preselected >= 0 && preselected < static_cast<int>(choices.size())) dlg.SetSelection(preselected);
  if (dlg.ShowModal() != wxID_OK) return -1;
  return dlg.GetSelection();
}
