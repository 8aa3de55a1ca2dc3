// The modal list in which the user picks rows; each row carries the caller's item value.
#pragma once
#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <cstdint>

class wxButton;

class dvrListDialog : public wxDialog {
 public:
  static constexpr int kMaxSelection = 512;
  // The chosen rows' values after a modal run gave n > 0: entries 0 .. n - 1, in row order.
  static int32_t Selection[kMaxSelection];

  dvrListDialog();
  dvrListDialog(wxWindow* parent, const wxString& title);

  void AddItem(int32_t value, const wxString& label);
  // The number of chosen rows after OK; -1 after Cancel, the close box or Escape.
  int ShowModal() override;

  wxListCtrl* GetList() const { return list_; }
  wxButton* GetOkButton() const { return ok_; }
  wxButton* GetCancelButton() const { return cancel_; }
  int GetCount() const { return count_; }

 private:
  // The list and the dialog widened so that every row and the title show whole.
  void FitRows();
  void OnOK();
  void OnOKButton(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnItemActivated(wxListEvent& event);

  wxListCtrl* list_ = nullptr;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
  int count_ = 0;

  wxDECLARE_DYNAMIC_CLASS(dvrListDialog);
};
