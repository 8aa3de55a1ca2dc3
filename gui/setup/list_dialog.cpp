#include "gui/setup/list_dialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <algorithm>

#include "gui/message_box.h"

int32_t dvrListDialog::Selection[dvrListDialog::kMaxSelection];

wxIMPLEMENT_DYNAMIC_CLASS(dvrListDialog, wxDialog);

namespace {
struct ListIds {
  wxWindowID list = wxWindow::NewControlId();
  wxWindowID ok = wxWindow::NewControlId();
  wxWindowID cancel = wxWindow::NewControlId();
};
const ListIds& Ids() {
  static ListIds ids;
  return ids;
}
}  // namespace

dvrListDialog::dvrListDialog() {}

dvrListDialog::dvrListDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  // The title stands above the list, in the layout: placed apart, the list would cover it.
  auto* heading = new wxStaticText(this, wxID_ANY, title, wxPoint(8, 4));
  // One column as wide as the widest row (ShowModal): rows flowing in columns of the toolkit's
  // width would cut the longer ones.
  list_ = new wxListCtrl(this, Ids().list, wxPoint(8, 16), wxSize(100, 300), wxLC_REPORT | wxLC_NO_HEADER,
                         wxDefaultValidator, "wxListCtrl");
  list_->InsertColumn(0, wxEmptyString);
  ok_ = new wxButton(this, Ids().ok, _("OK"));
  cancel_ = new wxButton(this, Ids().cancel, _("Cancel"));
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(heading, 0, wxLEFT | wxRIGHT | wxTOP, 8);
  column->Add(list_, 1, wxEXPAND | wxALL, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok_, 0, wxALL, 5);
  buttons->Add(cancel_, 0, wxALL, 5);
  column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
  SetSizerAndFit(column);
  // Escape and the close box press Cancel (the toolkit's own close answers with the escape id):
  // both give -1.
  SetEscapeId(Ids().cancel);
  SetAffirmativeId(Ids().ok);
  ok_->Bind(wxEVT_BUTTON, &dvrListDialog::OnOKButton, this);
  cancel_->Bind(wxEVT_BUTTON, &dvrListDialog::OnCancel, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &dvrListDialog::OnItemActivated, this);
  count_ = 0;
  for (int32_t& v : Selection) v = -1;
}

void dvrListDialog::AddItem(int32_t value, const wxString& label) {
  if (!list_) return;
  long row = list_->InsertItem(list_->GetItemCount(), label);
  list_->SetItemData(row, static_cast<long>(value));
  ++count_;
}

void dvrListDialog::FitRows() {
  int widest = 0;
  for (int row = 0; row < list_->GetItemCount(); ++row)
    widest = std::max(widest, list_->GetTextExtent(list_->GetItemText(row)).x);
  // The toolkit pads a row's text on both sides; the scroll bar takes its own width.
  const int columnWidth = widest + 16;
  list_->SetColumnWidth(0, columnWidth);
  const int listWidth = columnWidth + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list_) + 8;
  // The caption shows the whole title too: its text beside the window manager's buttons.
  const int captionWidth = GetTextExtent(GetTitle()).x * 5 / 4 + 120;
  list_->SetMinSize(wxSize(std::max({100, listWidth, captionWidth - 10}), 300));
  GetSizer()->SetSizeHints(this);
}

int dvrListDialog::ShowModal() {
  FitRows();
  const int result = wxDialog::ShowModal();
  // Whatever ended the run without OK (a stop ending open dialogs included) is a cancel.
  return result > 0 && result <= kMaxSelection ? result : -1;
}

void dvrListDialog::OnOK() {
  int n = 0;
  const int rows = list_->GetItemCount();
  for (int row = 0; row < rows && n < kMaxSelection; ++row) {
    if (list_->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)
      Selection[n++] = static_cast<int32_t>(list_->GetItemData(row));
  }
  if (n == 0) {
    ShowMessageBox(this, _("You must make a selection before pressing OK.").utf8_string(), wxOK | wxCENTRE);
    return;
  }
  EndModal(n);
}

void dvrListDialog::OnOKButton(wxCommandEvent&) { OnOK(); }
void dvrListDialog::OnCancel(wxCommandEvent&) {
  if (IsModal()) EndModal(-1);
}
void dvrListDialog::OnItemActivated(wxListEvent&) { OnOK(); }
