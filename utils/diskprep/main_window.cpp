/*
 * Builds a drive table that reports back to this window, shows one list row per scanned drive, and
 * turns activating a row into a reservation on that drive. The flow is: check for room, offer page
 * counts, reserve the chosen count, report what was made, then rebuild the list from the rescanned
 * table. The window also supplies the table's feedback, as one progress dialog at a time plus
 * message boxes.
 */
#include "utils/diskprep/main_window.h"

#include <wx/choicdlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {
constexpr int kListId = 1001;
const char* const kColumns[] = {"Drive", "Size", "Free space", "Used space", "Image pages", "Stored images"};
wxString Utf8(const std::string& s) { return wxString::FromUTF8(s); }
}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(dpMainWindow, wxFrame);

wxBEGIN_EVENT_TABLE(dpMainWindow, wxFrame)
  EVT_SIZE(dpMainWindow::OnSize)
  EVT_LIST_ITEM_ACTIVATED(kListId, dpMainWindow::OnItemActivated)
wxEND_EVENT_TABLE()

dpMainWindow::dpMainWindow() : dpMainWindow(dpPageFileSizes{}) {}

dpMainWindow::dpMainWindow(dpPageFileSizes sizes)
    : wxFrame(nullptr, wxID_ANY, "Vantor DVR Disk Prep", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  // The table scans here, so its feedback calls can arrive before the list and sizers exist.
  table_ = std::make_unique<dpDriveTable>(this, sizes);
  panel_ = new wxPanel(this, wxID_ANY);
  list_ = new wxListCtrl(panel_, kListId, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
  RefreshList();
  panelSizer_ = new wxBoxSizer(wxVERTICAL);
  panelSizer_->Add(list_, 1, wxEXPAND | wxALL, 3);
  panel_->SetSizer(panelSizer_);
  panelSizer_->SetSizeHints(panel_);
  frameSizer_ = new wxBoxSizer(wxVERTICAL);
  frameSizer_->Add(panel_, 1, wxEXPAND);
  SetSizer(frameSizer_);
  frameSizer_->SetSizeHints(this);
  Show();
}

dpMainWindow::~dpMainWindow() {
  EndProgress();
  // The store object goes with the table and saves the store's state files.
  table_.reset();
}

void dpMainWindow::RefreshList() {
  // ClearAll drops the columns as well as the rows, so the columns are inserted again on every
  // refresh.
  list_->ClearAll();
  for (int c = 0; c < 6; ++c) list_->InsertColumn(c, kColumns[c], wxLIST_FORMAT_LEFT, c == 0 ? 150 : wxLIST_AUTOSIZE_USEHEADER);
  for (int i = 0; i < table_->GetCount(); ++i) {
    std::vector<std::string> texts = dpRowTexts(table_->GetDrive(i));
    long row = list_->InsertItem(i, Utf8(texts[0]));
    for (int c = 1; c < 6; ++c) list_->SetItem(row, c, Utf8(texts[c]));
  }
  // Each column but the first fits the wider of its heading and its texts.
  for (int c = 1; c < 6; ++c) {
    list_->SetColumnWidth(c, wxLIST_AUTOSIZE);
    int content = list_->GetColumnWidth(c);
    list_->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
    int header = list_->GetColumnWidth(c);
    list_->SetColumnWidth(c, std::max(content, header));
  }
  // At least 600 x 300, and wide enough that no column is cut (GTK's fonts make the six wider
  // than 600): the list's border and room for a vertical scroll bar besides.
  int columns = 0;
  for (int c = 0; c < 6; ++c) columns += list_->GetColumnWidth(c);
  const int wanted = columns + 8 + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list_);
  list_->SetMinSize(wxSize(std::max(600, wanted), 300));
  // The constructor's first refresh runs before frameSizer_ exists and skips this; later refreshes
  // let the frame follow the list's new minimum size.
  if (frameSizer_) frameSizer_->SetSizeHints(this);
}

void dpMainWindow::OnSize(wxSizeEvent& event) {
  if (panel_) {
    panel_->SetSize(GetClientSize());
    panel_->Layout();
  }
  // The panel is sized by hand above, so the event is not passed on.
  event.Skip(false);
}

void dpMainWindow::OnItemActivated(wxListEvent& event) { ReserveOnRow(static_cast<int>(event.GetIndex())); }

void dpMainWindow::ReserveOnRow(int row) {
  // List rows are inserted in table order, so a row number is also the drive index.
  if (row < 0 || row >= table_->GetCount()) return;
  const dpDriveInfo& d = table_->GetDrive(row);
  // A drive without room says so rather than doing nothing or offering only the empty entry.
  const std::string noRoom = dpNoRoomText(d);
  if (!noRoom.empty()) {
    ShowMessage(noRoom);
    return;
  }
  std::vector<std::string> choices = dpPageChoices(d.free, d.pages);
  // The choice index is the page count: index 0 is the empty entry, so it reserves nothing and
  // reports 0 pages, and index 3 is "3".
  int chosen = AskPageChoice(choices);
  if (chosen >= 0) {
    int made = table_->Reserve(row, chosen);
    ShowMessage(dpCreatedText(made));
  }
  // The list is rebuilt on Cancel too, so it always shows the table's latest scan.
  RefreshList();
}

int dpMainWindow::AskPageChoice(const std::vector<std::string>& choices) {
  wxArrayString items;
  for (const auto& c : choices) items.Add(Utf8(c));
  wxSingleChoiceDialog dialog(this, "Enter the amount of pages to reserve:", "Reserve pages", items);
  if (dialog.ShowModal() != wxID_OK) return -1;
  return dialog.GetSelection();
}

void dpMainWindow::BeginProgress(const std::string& title, const std::string& message) {
  // Any dialog still open is ended first, so at most one progress dialog exists.
  EndProgress();
  progress_ = new wxProgressDialog(Utf8(title), Utf8(message), 100, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
}

void dpMainWindow::SetProgress(int percent) {
  // Out-of-range percentages are clamped, for example 130 to 100.
  if (progress_) progress_->Update(std::clamp(percent, 0, 100));
}

void dpMainWindow::EndProgress() {
  if (!progress_) return;
  // A wx window is destroyed through Destroy and is never deleted directly.
  progress_->Destroy();
  progress_ = nullptr;
}

void dpMainWindow::ShowMessage(const std::string& text) {
  wxMessageBox(Utf8(text), "Vantor DVR", wxOK | wxICON_INFORMATION, this);
}

void dpMainWindow::ShowError(const std::string& text) {
  wxMessageBox(Utf8(text), "Vantor DVR", wxOK | wxICON_ERROR, this);
}
