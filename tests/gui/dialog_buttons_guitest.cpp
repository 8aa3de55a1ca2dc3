// The program's own dialogs in Finnish: their OK, Cancel, Yes and No buttons read as the
// program's catalogue has them, the same as the list dialog's, whether or not the toolkit has
// translations of its own.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "core/prompt.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "gui/message_box.h"
#include "gui/setup/list_dialog.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

void Buttons(wxWindow* w, std::map<int, wxButton*>& out) {
  for (wxWindow* c : w->GetChildren()) {
    if (auto* b = dynamic_cast<wxButton*>(c)) out[b->GetId()] = b;
    Buttons(c, out);
  }
}

// What a dialog showed once it was up: its buttons' labels by id and their pictures on screen.
struct Seen {
  std::map<int, std::string> labels;
  std::map<int, wxImage> pictures;
};

// A poll on a timer (timers run inside modal loops): once a modal dialog is up, its buttons are
// read and shot, and the dialog is cancelled, as is every later one while the inspector lives.
class Inspector : public wxTimer {
 public:
  Inspector(std::string name, Seen& seen) : name_(std::move(name)), seen_(seen) { Start(20); }
  bool done = false;

  void Notify() override {
    wxDialog* dialog = nullptr;
    for (wxWindow* tlw : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(tlw); d && d->IsModal() && d->IsShownOnScreen()) dialog = d;
    if (!dialog) return;
    if (done) {  // a further question of the same run (the login's password): cancelled unread
      dialog->EndModal(wxID_CANCEL);
      return;
    }
    done = true;
    Settle(300);
    // The pointer away from the buttons, so that none is drawn hovered.
    wxUIActionSimulator().MouseMove(FrameScreenRect(dialog).GetBottomRight() + wxPoint(40, 40));
    Settle(200);
    std::map<int, wxButton*> buttons;
    Buttons(dialog, buttons);
    Screenshot shot = TakeScreenshot(name_);
    for (const auto& [id, b] : buttons) {
      seen_.labels[id] = b->GetLabelText().utf8_string();
      if (shot.Ok()) seen_.pictures[id] = shot.Image().GetSubImage(ClientScreenRect(b));
    }
    dialog->EndModal(wxID_CANCEL);
  }

 private:
  std::string name_;
  Seen& seen_;
};

Seen Look(const std::string& name, const std::function<void()>& open) {
  Seen seen;
  Inspector inspector(name, seen);
  open();
  EXPECT_TRUE(inspector.done) << name;
  return seen;
}

bool SamePicture(const wxImage& a, const wxImage& b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

TEST(DialogButtons, FinnishDialogsSayWhatTheCatalogueHas) {
  Recorder rec("", "set locale fi_FI a b c\n");
  ASSERT_EQ(Tr("Cancel"), "Peruuta") << "the Finnish catalogue is not in use";
  // The list dialog's buttons are the program's own: what every other dialog's must look like.
  Seen list = Look("buttons_list_dialog", [] {
    dvrListDialog dialog(nullptr, wxString::FromUTF8(Tr("Add camera")));
    dialog.AddItem(1, "Null_0 1");
    dialog.ShowModal();
  });
  wxImage cancelPicture;
  for (const auto& [id, label] : list.labels)
    if (label == "Peruuta") cancelPicture = list.pictures[id];
  ASSERT_TRUE(cancelPicture.IsOk());

  struct Case {
    const char* name;
    std::function<void()> open;
    std::map<int, std::string> want;
  } cases[] = {
      {"buttons_login", [] {
         dvrLoginEntry entry;
         g_guiManager->LoginDialog(nullptr, entry);
       },
       {{wxID_OK, Tr("OK")}, {wxID_CANCEL, "Peruuta"}}},
      {"buttons_video_compression",
       [] {
         ShowSingleChoice(nullptr, Tr("Choose the video compression of the AVI file."), Tr("Video compression"),
                          {Tr("Motion JPEG"), Tr("Uncompressed")}, 0);
       },
       {{wxID_OK, Tr("OK")}, {wxID_CANCEL, "Peruuta"}}},
      {"buttons_question", [] { ShowMessageBox(nullptr, Tr("Save settings?"), wxYES_NO); },
       {{wxID_YES, Tr("Yes")}, {wxID_NO, Tr("No")}}},
      {"buttons_message", [] { ShowMessageBox(nullptr, Tr("There are no camera windows to save."), wxOK | wxCANCEL); },
       {{wxID_OK, Tr("OK")}, {wxID_CANCEL, "Peruuta"}}},
  };
  for (const Case& c : cases) {
    Seen seen = Look(c.name, c.open);
    for (const auto& [id, label] : c.want) {
      ASSERT_TRUE(seen.labels.count(id)) << c.name << ": no button " << id;
      EXPECT_EQ(seen.labels[id], label) << c.name;
    }
    // On screen the Cancel button is the list dialog's, pixel for pixel.
    if (seen.pictures.count(wxID_CANCEL))
      EXPECT_TRUE(SamePicture(seen.pictures[wxID_CANCEL], cancelPicture))
          << c.name << ": the Cancel button is drawn otherwise than the list dialog's";
  }
  EXPECT_NE(Tr("Yes"), "Yes");
  EXPECT_NE(Tr("No"), "No");
}

}  // namespace
