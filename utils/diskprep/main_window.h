// The drive tool's one window: the drives with their space and recorded pages; activating a row
// reserves pages on that drive.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "utils/diskprep/drive_table.h"

class wxListCtrl;
class wxListEvent;
class wxPanel;
class wxProgressDialog;
class wxBoxSizer;

class dpMainWindow : public wxFrame, public dpFeedback {
 public:
  // Builds the window with its drive table and shows it.
  dpMainWindow();
  // The same with other page file sizes (tests make small pages).
  explicit dpMainWindow(dpPageFileSizes sizes);
  ~dpMainWindow() override;

  void RefreshList();
  void OnSize(wxSizeEvent& event);
  void OnItemActivated(wxListEvent& event);
  // The reservation for one row (what activating it does).
  void ReserveOnRow(int row);

  wxListCtrl* GetList() const { return list_; }
  dpDriveTable* GetTable() const { return table_.get(); }

  // dpFeedback: the progress dialog and message boxes.
  void BeginProgress(const std::string& title, const std::string& message) override;
  void SetProgress(int percent) override;
  void EndProgress() override;
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;

 protected:
  // Shows the page-count choices; the chosen index, or -1 on Cancel.
  virtual int AskPageChoice(const std::vector<std::string>& choices);

 private:
  std::unique_ptr<dpDriveTable> table_;
  wxPanel* panel_ = nullptr;
  wxListCtrl* list_ = nullptr;
  wxBoxSizer* panelSizer_ = nullptr;
  wxBoxSizer* frameSizer_ = nullptr;
  wxProgressDialog* progress_ = nullptr;

  wxDECLARE_DYNAMIC_CLASS(dpMainWindow);
  wxDECLARE_EVENT_TABLE();
};
