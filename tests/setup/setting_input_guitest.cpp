// Values typed wrong into the settings window: each is refused with a message the user sees,
// and the box shows the value kept again. A table over a panel of its own, and the settings
// window driven by the pointer and the keyboard, checked on screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "gui/message_box.h"
#include "gui/setup/setting_panel.h"
#include "gui/setup/setup_window.h"
#include "platform/log.h"
#include "tests/support/free_port.h"
#include "tests/support_gui/expect_dialogs.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

// ----- a panel of its own -----

class TypedInputTest : public ::testing::Test {
 protected:
  // The table's records get indexes 0, 1 and 2 in the order they are added, and these are the
  // record numbers the cases pass to Box. Quality is a range from 1 to 100 that starts at 95, Port
  // is a text row saved as an int that starts at 5000, and Name is a string that starts as "Gate".
  void SetUp() override {
    rec_ = std::make_unique<Recorder>();
    owner_ = std::make_shared<int>(0);
    table_ = std::make_shared<dvrSettingTable>();
    dvrSettingTable& t = *table_;
    t.SetScope("camera");
    t.SetObjectName("cam");
    t.AddRangeSetting("compress", "Quality", "", kSetRange, kFlagSaveInt, 1, 100);  // 0
    t.SetInt("compress", 95);
    t.AddSetting("port", "Port", "", kSetText, kFlagSaveInt);  // 1
    t.SetInt("port", 5000);
    t.AddSetting("name", "Name", "", kSetText, kFlagSaveString);  // 2
    t.SetString("name", "Gate");
    // The owner: every line is kept; port 7777 is in use, which it says in the log.
    g_interpreter->Bind(dvrWord::Set, [this](const dvrCommandArgs& a) {
      // Each set command is recorded as its first five arguments joined by spaces, for example
      // "camera cam port int 8080", so the cases can compare exactly what was sent and in what
      // order.
      std::string line;
      for (int i = 0; i < 5; ++i) line += (i ? " " : "") + std::string(a.P(i));
      lines_.push_back(line);
      // Refusing 7777 with 0 after the log line is what makes the panel show that log text in its
      // message and put 8080, the last accepted port, back in the box.
      if (std::string(a.P(4)) == "7777") {
        dvr::LogWrite("[SERVER] Cannot listen on port 7777: in use");
        return 0;
      }
      return 1;
    });
    // The panel is built over the table and owner_, then shown; Settle lets it lay out before the
    // first case types into it.
    frame_ = new wxFrame(nullptr, wxID_ANY, "panel", wxPoint(40, 40), wxSize(700, 300));
    panel_ = new dvrSettingPanel(frame_, wxPoint(0, 0), wxSize(680, 260), owner_, table_.get());
    frame_->Show();
    Settle(200);
  }
  // A top-level frame's Destroy is deferred, so Pump runs it before the recorder goes away.
  void TearDown() override {
    if (frame_) frame_->Destroy();
    Pump(50);
    rec_.reset();
  }
  // Text boxes carry the id kTextBase plus the record's index; the cast yields nullptr if that id
  // belongs to some other kind of control.
  wxTextCtrl* Box(int i) { return dynamic_cast<wxTextCtrl*>(panel_->FindWindow(dvrSettingPanel::kTextBase + i)); }

  std::unique_ptr<Recorder> rec_;
  std::shared_ptr<int> owner_;
  std::shared_ptr<dvrSettingTable> table_;
  wxFrame* frame_ = nullptr;
  dvrSettingPanel* panel_ = nullptr;
  std::vector<std::string> lines_;
};

// The cases run in order on one panel, so each later case starts from what earlier cases left; the
// 7777 case expects 8080 because of the case before it.
TEST_F(TypedInputTest, WhatIsNoValueOrRefusedIsToldAndTheOldValueShownAgain) {
  struct Case {
    int record;
    const char* typed;
    std::vector<std::string> lines;  // sent
    const char* shown;               // in the box afterwards
    const char* told;                // in the message; nullptr: no message
  } cases[] = {
      {0, "abc", {}, "95", "Quality: \"abc\" is refused.\n\"abc\" is not a whole number"},
      {0, "", {}, "95", "The value stays \"95\"."},
      {0, "12abc", {}, "95", "\"12abc\" is not a whole number"},
      {0, "400", {"camera cam compress int 100"}, "100", nullptr},  // a number: its range's end
      {1, "abc", {}, "5000", "Port: \"abc\" is refused."},
      {1, "99999999999999999999", {}, "5000", "\"99999999999999999999\" is not a whole number"},
      {1, "-", {}, "5000", "The value stays \"5000\"."},
      {1, " 8080 ", {"camera cam port int 8080", "camera cam port string 8080"}, "8080", nullptr},
      {1, "7777", {"camera cam port int 7777"}, "8080", "[SERVER] Cannot listen on port 7777: in use"},
      {2, "x\ndelusers", {}, "Gate", "control character"},
      {2, "Main gate", {"camera cam name string Main gate"}, "Main gate", nullptr},
  };
  // ChangeValue puts the text in without sending a text event, so nothing is checked until
  // CommitAll runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    lines_.clear();
    auto told = std::make_shared<std::vector<ShownMessage>>();
    Box(c.record)->ChangeValue(wxString::FromUTF8(c.typed));
    // When a message is expected, the commit runs under wxTEST_DIALOG, which answers the message
    // with OK; PumpUntil waits until the message has been recorded in told.
    if (c.told) {
      wxTEST_DIALOG(
          {
            panel_->CommitAll();
            PumpUntil([&] { return !told->empty(); });
          },
          ExpectMessage(told, wxID_OK));
      // Exactly one message per refused value; a second message would also fail here.
      ASSERT_EQ(told->size(), 1u);
      EXPECT_NE((*told)[0].message.find(c.told), std::string::npos) << (*told)[0].message;
    } else {
      panel_->CommitAll();
      Pump(50);
    }
    // Whitespace is trimmed: " 8080 " sends both the int and the string form of the port, while a
    // refused value sends nothing.
    EXPECT_EQ(lines_, c.lines);
    EXPECT_EQ(Box(c.record)->GetValue().utf8_string(), c.shown);
  }
  // The table keeps what was accepted last.
  EXPECT_EQ(table_->GetInt("compress"), 100);
  EXPECT_EQ(table_->GetInt("port"), 8080);
  EXPECT_EQ(table_->GetString("port"), "8080");
  EXPECT_EQ(table_->GetString("name"), "Main gate");
  // The slider of record 0 sits at kSliderBase and follows the clamped 100, not the 400 that was
  // typed.
  EXPECT_EQ(dynamic_cast<wxSlider*>(panel_->FindWindow(dvrSettingPanel::kSliderBase))->GetValue(), 100);
}

// ----- the settings window, typed into -----

// Acts on each modal dialog, in order, once it is up and shown.
class ModalAnswers {
 public:
  // Every 50 ms the timer looks for a modal dialog that is shown on screen and hands it to the
  // next action. busy_ is set while an action runs because Settle and the action pump events, and
  // the timer could fire again during them. Once every action has run, the handler returns at
  // once.
  explicit ModalAnswers(std::vector<std::function<void(wxDialog*)>> acts) : acts_(std::move(acts)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (busy_ || next_ >= acts_.size()) return;
      for (wxWindow* w : wxTopLevelWindows) {
        auto* d = dynamic_cast<wxDialog*>(w);
        if (!d || !d->IsModal() || !d->IsShownOnScreen()) continue;
        busy_ = true;
        Settle(200);
        acts_[next_++](d);
        busy_ = false;
        return;
      }
    });
    timer_.Start(50);
  }
  // The caller waits on this with PumpUntil; the object must outlive the modal loop, because the
  // timer stops when it is destroyed.
  bool Done() const { return next_ >= acts_.size(); }

 private:
  std::vector<std::function<void(wxDialog*)>> acts_;
  size_t next_ = 0;
  bool busy_ = false;
  wxTimer timer_;
};

// Dark pixels (text) inside rect.
int Dark(const Screenshot& s, const wxRect& rect) { return s.CountNear(rect, 0x303030, 60); }

// What the window says, in the language it runs in.
std::string Said(const char* format, const std::string& value) {
  // The format is translated, and its %s is filled in by snprintf; text longer than the 600-byte
  // buffer is cut short.
  char text[600];
  snprintf(text, sizeof text, Tr(format).c_str(), value.c_str());
  return text;
}

// The parameter is the locale passed to the recorder, either "default" or "fi_FI".
class TypedIntoTheWindowTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The recorder starts with a null card carrying cam1 and a server board srv on a free loopback
    // port; port_ keeps that port as text so it can be compared with what the box shows.
    setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
    port_ = std::to_string(dvrtest::FreeLoopbackPort());
    rec_ = std::make_unique<Recorder>(
        "addcard null nb\naddcamera nb 0 cam1\naddcard server srv\nset board srv port int " + port_ + "\nstart\n",
        std::string("set locale ") + GetParam() + " a b c\n");
    ExecuteCommand("openwindow setup");
    // w_ stays null when there is no GUI manager or the window is not a setup window, and the
    // assert then stops the test.
    w_ = g_guiManager ? dynamic_cast<dvrSetupWindow*>(g_guiManager->GetWindow(dvrWindowKind::Setup)) : nullptr;
    ASSERT_NE(w_, nullptr);
    Settle(300);
  }
  void TearDown() override {
    rec_.reset();
    Pump(20);
    unsetenv("DVR_SERVER_ADDRESS");
  }
  // Scans the notebook's top 40 pixels in 4-pixel steps until HitTest names the page, then clicks
  // slightly inside that point; if no point maps to the page, the test fails.
  void ClickTab(int page) {
    wxNotebook* nb = w_->GetNotebook();
    for (int y = 4; y < 40; y += 4)
      for (int x = 2; x < nb->GetSize().x; x += 4)
        if (nb->HitTest(wxPoint(x, y)) == page) {
          Click(nb, wxPoint(x + 6, y + 2));
          return;
        }
    ADD_FAILURE() << "no tab for page " << page;
  }
  // The pointer is moved to the screen position first and events are pumped, so the click lands
  // where the pointer already rests.
  static void Click(wxWindow* w, wxPoint at) {
    wxUIActionSimulator sim;
    sim.MouseMove(w->ClientToScreen(at));
    Pump(30);
    sim.MouseClick();
    Pump(100);
  }
  void ClickRow(wxListCtrl* list, int row) {
    wxRect r;
    ASSERT_TRUE(list->GetItemRect(row, r));
    Click(list, wxPoint(r.x + r.width / 2, r.y + r.height / 2));
  }
  // A message box of our own over the window: the box as it looks with a dialog up and the
  // old value in it, on a screenshot.
  Screenshot Reference(const std::string& name, const wxRect& field) {
    // ShowMessageBox returns only after the action has called EndModal, so shot has been filled by
    // then; the screenshot records the box with its old value under a dialog.
    Screenshot shot;
    ModalAnswers answers({[&](wxDialog* d) {
      AwayFrom(d, field);
      shot = TakeScreenshot(name);
      d->EndModal(wxID_OK);
    }});
    ShowMessageBox(w_, "reference", wxOK);
    return shot;
  }
  // The dialog moved where it covers nothing of the box.
  static void AwayFrom(wxDialog* d, const wxRect& field) {
    // Only a dialog within 20 pixels of the box is moved. It goes 40 pixels below the box if it
    // then ends above 760, otherwise 40 pixels above, never above 0. For example, with the box
    // bottom at 300 and a dialog 150 high, 300 + 40 + 150 = 490, so the dialog moves to 340.
    const wxRect r = d->GetScreenRect();
    if (!r.Intersects(wxRect(field).Inflate(20))) return;
    d->Move(r.x, field.GetBottom() + 40 + r.height < 760 ? field.GetBottom() + 40 : std::max(0, field.y - r.height - 40));
    Settle(200);
  }
  // Types text into the box (all it held replaced) and leaves it with Tab; the message box that
  // follows is photographed and closed. What it said, the screenshot and the dialog's rectangle.
  struct Told {
    std::string message;
    Screenshot shot;
    wxRect dialog;
  };
  // Select-all makes the typed text replace the old value, and Tab moves focus out of the box,
  // which starts the check; the wait allows up to 10 seconds for the message to appear.
  Told TypeAndLeave(wxTextCtrl* box, const std::string& text, const std::string& name) {
    Told told;
    const wxRect field = ClientScreenRect(box);
    ModalAnswers answers({[&](wxDialog* d) {
      AwayFrom(d, field);
      // The message is read only from a generic message dialog; from any other dialog it stays
      // empty, and the text checks then fail.
      if (auto* m = dynamic_cast<wxGenericMessageDialog*>(d)) told.message = m->GetMessage().utf8_string();
      told.shot = TakeScreenshot(name);
      told.dialog = ClientScreenRect(d);
      d->EndModal(wxID_OK);
    }});
    Click(box, wxPoint(box->GetClientSize().x / 2, box->GetClientSize().y / 2));
    box->SelectAll();
    wxUIActionSimulator sim;
    sim.Text(text.c_str());
    Pump(100);
    sim.Char(WXK_TAB);
    EXPECT_TRUE(PumpUntil([&] { return answers.Done(); }, 10000)) << "no message for " << text;
    Settle(100);
    return told;
  }
  // The box of the record with that key in a panel.
  static wxTextCtrl* BoxOf(dvrSettingPanel* panel, dvrSettingTable* table, const char* key) {
    // The id is kTextBase plus the record's index, the same scheme Box uses.
    return panel ? dynamic_cast<wxTextCtrl*>(panel->FindWindow(dvrSettingPanel::kTextBase + table->FindKey(key)))
                 : nullptr;
  }

  // The locale's name is added so the screenshots of the two languages do not overwrite each
  // other.
  std::string Name(const std::string& what) const { return what + "_" + GetParam(); }

  std::unique_ptr<Recorder> rec_;
  dvrSetupWindow* w_ = nullptr;
  std::string port_;
};

TEST_P(TypedIntoTheWindowTest, ABadPortOrQualityIsToldOnScreenAndTheOldValueStaysShown) {
  ClickTab(dvrSetupWindow::kHardwarePage);
  auto board = g_registry->FindBoard("srv");
  ASSERT_TRUE(board);
  const auto boards = g_registry->GetBoards();
  // The list row is taken to be srv's position in the registry's list of boards.
  const int row = static_cast<int>(std::find(boards.begin(), boards.end(), board) - boards.begin());
  ClickRow(w_->GetBoardsList(), row);
  ASSERT_TRUE(PumpUntil([&] { return w_->GetBoardPanel() != nullptr && w_->GetSelectedBoard() == board; }));
  Settle(200);
  struct Case {
    const char* typed;
    const char* name;
  } cases[] = {{"abc", "port_abc"}, {"99999999999999999999", "port_too_large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The box is fetched again for each case, from the board panel as it is now.
    wxTextCtrl* box = BoxOf(w_->GetBoardPanel(), board->GetSettings(), "port");
    ASSERT_NE(box, nullptr);
    const wxRect field = ClientScreenRect(box);
    const Screenshot before = Reference(Name(std::string("reference_") + c.name), field);
    ASSERT_TRUE(before.Ok());
    const Told told = TypeAndLeave(box, c.typed, Name(c.name));
    ASSERT_TRUE(told.shot.Ok());
    EXPECT_NE(told.message.find(Said("\"%s\" is refused.", c.typed)), std::string::npos) << told.message;
    EXPECT_NE(told.message.find(Said("The value stays \"%s\".", port_)), std::string::npos) << told.message;
    // On screen: the message's text in its box, and the port's box as it was with the old value.
    EXPECT_GT(Dark(told.shot, told.dialog), 300) << told.shot.Path();
    EXPECT_GT(Dark(told.shot, field), 20) << "the box shows a value: " << told.shot.Path();
    // At most 6 pixels inside the box differ from the reference, so the box still shows the old
    // port while the message is up.
    EXPECT_LE(DifferingPixels(before, told.shot, field), 6) << before.Path() << " " << told.shot.Path();
    EXPECT_EQ(box->GetValue().utf8_string(), port_);
    EXPECT_EQ(std::to_string(board->GetSettings()->GetInt("port")), port_);
  }

  // Quality of a camera: its number box beside the slider.
  ClickTab(dvrSetupWindow::kCameraPage);
  ASSERT_TRUE(PumpUntil([&] { return w_->GetMotionPanel() != nullptr; }));
  ClickRow(w_->GetCamerasList(), 0);
  ASSERT_TRUE(PumpUntil([&] { return w_->GetCameraPanel() != nullptr; }));
  Settle(200);
  auto camera = g_registry->Cameras().FindExact("cam1");
  ASSERT_TRUE(camera);
  wxTextCtrl* quality = BoxOf(w_->GetCameraPanel(), camera->GetSettings(), "compress");
  ASSERT_NE(quality, nullptr);
  // The quality is read before typing so the box and the table can both be checked against it
  // afterwards.
  const int32_t kept = camera->GetSettings()->GetInt("compress");
  const wxRect field = ClientScreenRect(quality);
  const Screenshot before = Reference(Name("reference_quality_abc"), field);
  const Told told = TypeAndLeave(quality, "abc", Name("quality_abc"));
  EXPECT_NE(told.message.find(Tr("Quality") + ": " + Said("\"%s\" is refused.", "abc")), std::string::npos)
      << told.message;
  EXPECT_GT(Dark(told.shot, told.dialog), 300) << told.shot.Path();
  EXPECT_GT(Dark(told.shot, field), 10) << told.shot.Path();
  EXPECT_LE(DifferingPixels(before, told.shot, field), 6) << before.Path() << " " << told.shot.Path();
  EXPECT_EQ(quality->GetValue().utf8_string(), std::to_string(kept));
  EXPECT_EQ(camera->GetSettings()->GetInt("compress"), kept);
}

TEST_P(TypedIntoTheWindowTest, AnInvalidUserNameIsToldOnScreenAndNoUserAdded) {
  ClickTab(dvrSetupWindow::kUserPage);
  Settle(200);
  std::string message;
  Screenshot shot;
  wxRect dialog;
  // The first action types the name into the entry dialog; if simulated typing did not reach the
  // box, it sets the value directly. The second action records the refusal message.
  ModalAnswers answers({[](wxDialog* d) {
                          auto* entry = dynamic_cast<wxTextEntryDialog*>(d);
                          ASSERT_NE(entry, nullptr);
                          wxUIActionSimulator sim;
                          sim.Text("Bad User1");
                          Pump(100);
                          if (entry->GetValue() != "Bad User1") entry->SetValue("Bad User1");
                          entry->EndModal(wxID_OK);
                        },
                        [&](wxDialog* d) {
                          if (auto* m = dynamic_cast<wxGenericMessageDialog*>(d)) message = m->GetMessage().utf8_string();
                          shot = TakeScreenshot(Name("user_name_refused"));
                          dialog = ClientScreenRect(d);
                          d->EndModal(wxID_OK);
                        }});
  // The Add button's event is sent straight to its handler instead of clicking it with the
  // pointer.
  wxCommandEvent ev(wxEVT_BUTTON, w_->GetAddButton(dvrSetupWindow::kUserPage)->GetId());
  ev.SetEventObject(w_->GetAddButton(dvrSetupWindow::kUserPage));
  w_->GetAddButton(dvrSetupWindow::kUserPage)->GetEventHandler()->ProcessEvent(ev);
  ASSERT_TRUE(PumpUntil([&] { return answers.Done(); }, 10000));
  EXPECT_EQ(message, Said("\"%s\" is not a user name: use 2 to 30 letters a-z, without spaces.", "Bad User1"));
  ASSERT_TRUE(shot.Ok());
  EXPECT_GT(Dark(shot, dialog), 300) << shot.Path();
  // After the refusal, both the registry and the list stay without users.
  EXPECT_TRUE(g_registry->GetUsers().empty());
  EXPECT_EQ(w_->GetUsersList()->GetItemCount(), 0);
}

// The test names end in "en" or "fi" instead of the raw locale string.
INSTANTIATE_TEST_SUITE_P(Languages, TypedIntoTheWindowTest, ::testing::Values("default", "fi_FI"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param == std::string("default") ? "en" : "fi"); });

}  // namespace
