// A page of controls over one setting table: a row per record, chosen by type and flags. Every
// edit goes out as a "set" line through the table's senders, so the owner applies it.
#pragma once
#include <wx/scrolwin.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/setting_table.h"
#include "gui/setup/setup_plan.h"

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxSlider;
class wxStaticText;
class wxTextCtrl;

class dvrSettingPanel : public wxScrolledWindow {
 public:
  static constexpr int kTextBase = 1000, kChoiceBase = 2000, kSliderBase = 3000, kCheckBase = 4000,
                       kButtonBase = 5000;
  static constexpr int kRecords = dvrSettingTable::kMaxRecords;

  dvrSettingPanel() {}
  // A table that belongs to owner (a board, camera or user): the panel sends nothing once the
  // owner is gone. A null table gives an empty panel.
  dvrSettingPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size, std::weak_ptr<void> owner,
                  dvrSettingTable* table);
  // The global table (followed through g_globalSettings).
  dvrSettingPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size);

  // Sends what is typed in text and number boxes and not yet sent. The owner of the panel calls
  // it before it destroys the panel.
  void CommitAll();
  // Told the key of each action button pressed, after its line was sent.
  void SetActionListener(std::function<void(const std::string& key)> listener) { action_ = std::move(listener); }
  // Asked before a typed text is sent: a reason refuses it (the user is told), empty lets it go.
  void SetTextCheck(std::function<std::string(const std::string& key, const std::string& text)> check) {
    textCheck_ = std::move(check);
  }
  // Read-only boxes follow their values (the owner sets them later, as a connect's message); the
  // whole text is in the tooltip where the box is too narrow for it.
  void ShowReadOnly();
  bool IsReady() const { return ready_ != 0; }
  const dvrPanelPlan& GetPlan() const { return plan_; }
  const dvrPanelGeometry& GetGeometry() const { return geometry_; }
  // The width the rows would take in the classic flow (columns as high as the panel).
  int GetWantedWidth() const { return wantWidth_; }
  // Built again for a new size (what was typed is sent first).
  void Relayout(const wxSize& size);
  // The row geometry used under this toolkit: controls at their minimum height or more.
  static dvrPanelGeometry ToolkitGeometry(wxWindow* parent);

 private:
  static constexpr long kStyle = wxHSCROLL | wxVSCROLL | wxTAB_TRAVERSAL;
  void Build(const wxSize& size);
  void FinishBuild();
  void ClearRows();
  void KeepScrollBarsShown();
  void BuildRows(dvrSettingTable& table, const wxSize& size);
  wxStaticText* FontedLabel(const wxString& label, const wxFont& font, const wxPoint& at);
  static wxSize MultiLineExtent(wxWindow* w, const wxString& text);
  static dvrPanelGeometry& ToolkitCache();
  // The table while its owner lives (keep holds the owner meanwhile); null otherwise.
  dvrSettingTable* Lock(std::shared_ptr<void>& keep) const;
  // Sends what box i holds; a value that is not one, or that the owner refuses, is refused.
  void Commit(int i);
  // Shows the kept value in box i again and tells the user why `typed` was refused.
  void Refuse(int i, const std::string& typed, const std::string& why);
  // Widens a text box to show its whole value where the row has room.
  void FitToValue(int i);
  static int EntryWidth(wxTextCtrl* box);

  void OnTextEnter(wxCommandEvent& event);
  void OnTextFocusLost(wxFocusEvent& event);
  void OnChoiceSelected(wxCommandEvent& event);
  void OnSliderScroll(wxScrollEvent& event);
  void OnCheckBox(wxCommandEvent& event);
  void OnActionButton(wxCommandEvent& event);

  std::weak_ptr<void> owner_;
  std::function<void(const std::string&)> action_;
  std::function<std::string(const std::string&, const std::string&)> textCheck_;
  bool global_ = false;
  dvrSettingTable* table_ = nullptr;
  wxTextCtrl* text_[kRecords] = {};
  wxComboBox* choice_[kRecords] = {};
  wxSlider* slider_[kRecords] = {};
  wxCheckBox* check_[kRecords] = {};
  wxButton* button_[kRecords] = {};
  int32_t choiceValues_[kRecords][dvrSettingTable::kMaxChoices] = {};
  int choiceCount_[kRecords] = {};
  int fitWidth_[kRecords] = {};  // a shown text box's width as built; 0 for the others
  std::string help_[kRecords];   // a record's own tooltip
  std::string sent_[kRecords];  // a box's text as last sent (or as built)
  int32_t sliderSent_[kRecords] = {};
  uint32_t type_[kRecords] = {};
  uint32_t flags_[kRecords] = {};
  int32_t min_[kRecords] = {}, max_[kRecords] = {};
  int ready_ = 0;
  int sliderBusy_ = 0;
  bool bound_ = false;
  int wantWidth_ = 0;
  // Widths this table's labels and choice boxes ask for under the toolkit (0: none).
  int wantLabel_ = 0, wantControl_ = 0;
  static constexpr int kWidestLabel = 200, kWidestControl = 220;
  dvrPanelPlan plan_;
  dvrPanelGeometry geometry_;

  wxDECLARE_DYNAMIC_CLASS(dvrSettingPanel);
};
