// Answers for modal dialogs under wxTEST_DIALOG that also keep what the dialog showed.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

namespace dvrguitest {

// One of the recorder's message boxes or questions (gui/message_box.h) answered with `answer`;
// its message and caption are kept in seen.
struct ShownMessage {
  std::string message;
  std::string caption;
};
class ExpectMessage : public wxExpectModalBase<wxGenericMessageDialog, ExpectMessage> {
 public:
  ExpectMessage(std::shared_ptr<std::vector<ShownMessage>> seen, int answer) : seen_(std::move(seen)), answer_(answer) {}
  // Runs while the dialog is up (in place of its own loop).
  std::function<void()> onShown;

 protected:
  int OnInvoked(wxGenericMessageDialog* dlg) const override {
    seen_->push_back({dlg->GetMessage().utf8_string(), dlg->GetTitle().utf8_string()});
    if (onShown) onShown();
    return answer_;
  }

 private:
  std::shared_ptr<std::vector<ShownMessage>> seen_;
  int answer_;
};

// A text entry (or password) question: `value` typed, then `answer` (wxID_OK, wxID_CANCEL).
// The title and whether the entry was masked are kept.
struct ShownEntry {
  std::string title;
  std::string prompt;
  bool masked = false;
};
// The text of the first label inside a window (a dialog's prompt).
inline wxString FirstLabel(wxWindow* w) {
  for (wxWindow* c : w->GetChildren()) {
    if (auto* t = dynamic_cast<wxStaticText*>(c)) return t->GetLabel();
    wxString inner = FirstLabel(c);
    if (!inner.empty()) return inner;
  }
  return wxString();
}

class ExpectEntry : public wxExpectModalBase<wxTextEntryDialog, ExpectEntry> {
 public:
  ExpectEntry(std::shared_ptr<std::vector<ShownEntry>> seen, std::string value, int answer)
      : seen_(std::move(seen)), value_(std::move(value)), answer_(answer) {}

 protected:
  int OnInvoked(wxTextEntryDialog* dlg) const override {
    bool masked = dynamic_cast<wxPasswordEntryDialog*>(dlg) != nullptr;
    seen_->push_back({dlg->GetTitle().utf8_string(), FirstLabel(dlg).utf8_string(), masked});
    dlg->SetValue(wxString::FromUTF8(value_));
    return answer_;
  }

 private:
  std::shared_ptr<std::vector<ShownEntry>> seen_;
  std::string value_;
  int answer_;
};

}  // namespace dvrguitest
