// The settings window on a real display: the list dialog, setting panels sending "set" lines,
// page rights, selections that survive deletions elsewhere, the motion panel's sliders, layout
// under GTK, and a round trip through the settings file.
#include "gui/setup/setup_window.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "gui/draw/camera_panel.h"
#include "gui/draw/gl_canvas.h"
#include "gui/live/camera_parent_window.h"
#include "gui/live/camera_window.h"
#include "gui/main_window.h"
#include "gui/setup/list_dialog.h"
#include "gui/setup/setting_panel.h"
#include "platform/clock.h"
#include "platform/password_hash.h"
#include "remote/client_board.h"
#include "tests/support/free_port.h"
#include "tests/support/test_support.h"
#include "tests/support_gui/expect_dialogs.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

void Click(wxWindow* w) {
  wxUIActionSimulator sim;
  const wxRect r = ClientScreenRect(w);
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  Pump(30);
  sim.MouseClick();
  Pump(30);
}

void ClickRow(wxListCtrl* list, int row) {
  wxRect r;
  ASSERT_TRUE(list->GetItemRect(row, r));
  wxUIActionSimulator sim;
  sim.MouseMove(list->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
  Pump(30);
  sim.MouseClick();
  Pump(100);
}

void PostButton(wxWindow* button) {
  wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
  ev.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(ev);
}

// ----- list dialog -----

// Runs the dialog modally; `act` runs once the dialog is up and shown.
int RunListDialog(dvrListDialog& dialog, std::function<void(dvrListDialog&)> act) {
  bool done = false;
  std::function<void()> poll;
  poll = [&] {
    if (done) return;
    if (!dialog.IsModal() || !dialog.IsShownOnScreen()) {
      PostToGui(poll);
      wxMilliSleep(5);
      return;
    }
    done = true;
    Pump(100);
    act(dialog);
  };
  PostToGui(poll);
  return dialog.ShowModal();
}

TEST(ListDialog, EveryCancelGivesMinusOneAndEmptiesTheSelection) {
  struct Case {
    const char* how;
    std::function<void(dvrListDialog&)> act;
  } cases[] = {
      {"Cancel button", [](dvrListDialog& d) { Click(d.GetCancelButton()); }},
      {"close box", [](dvrListDialog& d) { d.Close(); }},
      {"Escape", [](dvrListDialog& d) {
         d.GetList()->SetFocus();
         Pump(50);
         wxUIActionSimulator().Char(WXK_ESCAPE);
       }},
  };
  for (const Case& c : cases) {
    dvrListDialog dialog(nullptr, "Pick");
    for (int i = 0; i < 5; ++i) dialog.AddItem(10 + i, wxString::Format("row %d", i));
    dialog.GetList()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(RunListDialog(dialog, c.act), -1) << c.how;
    for (int32_t v : dvrListDialog::Selection) ASSERT_EQ(v, -1) << c.how;
  }
}

TEST(ListDialog, ChosenRowsInRowOrder) {
  dvrListDialog dialog(nullptr, "Pick");
  for (int i = 0; i < 5; ++i) dialog.AddItem(100 + i, wxString::Format("row %d", i));
  const int n = RunListDialog(dialog, [](dvrListDialog& d) {
    d.GetList()->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    d.GetList()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Click(d.GetOkButton());
  });
  ASSERT_EQ(n, 2);
  EXPECT_EQ(dvrListDialog::Selection[0], 101);
  EXPECT_EQ(dvrListDialog::Selection[1], 103);
  EXPECT_EQ(dvrListDialog::Selection[2], -1);
}

TEST(ListDialog, OkWithoutARowKeepsTheDialogOpen) {
  dvrListDialog dialog(nullptr, "Pick");
  dialog.AddItem(1, "one");
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  bool stillOpen = false;
  const int n = RunListDialog(dialog, [&](dvrListDialog& d) {
    wxTEST_DIALOG(PostButton(d.GetOkButton()), ExpectMessage(seen, wxID_OK));
    Pump(50);
    stillOpen = d.IsModal();
    PostButton(d.GetCancelButton());
  });
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].message, "You must make a selection before pressing OK.");
}

// ----- setting panel -----

// Every "set" line the interpreter runs, passed on to the registry afterwards (or, for a table
// of no object the registry holds, taken as its owner would).
class SetLines {
 public:
  explicit SetLines(bool toRegistry = true) {
    g_interpreter->Bind(dvrWord::Set, [this, toRegistry](const dvrCommandArgs& a) {
      std::string line;
      for (int i = 0; i < 6 && a.P(i)[0]; ++i) line += (i ? " " : "") + std::string(a.P(i));
      lines.push_back(line);
      return toRegistry && g_registry ? g_registry->Set(a) : 1;
    });
  }
  ~SetLines() {
    if (g_interpreter && g_registry)
      g_interpreter->Bind(dvrWord::Set, [](const dvrCommandArgs& a) { return g_registry->Set(a); });
  }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

class SettingPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = std::make_unique<Recorder>();
    owner_ = std::make_shared<int>(0);
    table_ = std::make_shared<dvrSettingTable>();
    dvrSettingTable& t = *table_;
    t.SetScope("camera");
    t.SetObjectName("cam");
    t.AddRangeSetting("quality", "Quality", "", kSetRange, kFlagSaveInt, 0, 100);  // 0
    t.SetInt("quality", 50);
    t.AddRangeSetting("slots", "Slots", "", kSetRange, kFlagSaveInt, 1, 32);  // 1
    t.SetInt("slots", 5);
    t.AddSetting("port", "Port", "", kSetText, kFlagSaveInt);  // 2
    t.SetInt("port", 80);
    t.AddSetting("hidden", "", "", kSetHidden, 0);  // 3
    t.AddSetting("live", "Live", "", kSetCheck, kFlagSaveInt);  // 4
    t.SetInt("live", 7);
    t.AddSetting("connect", "Connect", "", kSetButton, 0);  // 5
    t.AddSetting("pass", "Password", "", kSetText, kFlagMasked | kFlagSaveString);  // 6
    t.SetString("pass", "$stored");
    t.AddSetting("mode", "Mode", "", kSetChoice, kFlagSaveInt);  // 7
    t.AddChoice("OpenGL", 0);
    t.AddChoice("", 16);
    t.SetInt("mode", 16);
    frame_ = new wxFrame(nullptr, wxID_ANY, "panel", wxPoint(40, 40), wxSize(700, 400));
    panel_ = new dvrSettingPanel(frame_, wxPoint(0, 0), wxSize(680, 360), owner_, table_.get());
    frame_->Show();
    PumpUntil([&] { return panel_->IsShownOnScreen(); });
    lines_ = std::make_unique<SetLines>(false);
  }
  void TearDown() override {
    lines_.reset();
    if (frame_) frame_->Destroy();
    Pump(50);
    rec_.reset();
  }
  template <class T>
  T* Control(int id) {
    return dynamic_cast<T*>(panel_->FindWindow(id));
  }
  std::unique_ptr<Recorder> rec_;
  std::shared_ptr<int> owner_;
  std::shared_ptr<dvrSettingTable> table_;
  wxFrame* frame_ = nullptr;
  dvrSettingPanel* panel_ = nullptr;
  std::unique_ptr<SetLines> lines_;
};

TEST_F(SettingPanelTest, RowsByTypeAndHiddenIdsAbsent) {
  EXPECT_TRUE(panel_->IsReady());
  EXPECT_NE(Control<wxSlider>(3000), nullptr);
  EXPECT_NE(Control<wxTextCtrl>(1000), nullptr);
  for (int base : {1000, 2000, 3000, 4000, 5000}) EXPECT_EQ(panel_->FindWindow(base + 3), nullptr) << base;
  EXPECT_NE(Control<wxCheckBox>(4004), nullptr);
  EXPECT_TRUE(Control<wxCheckBox>(4004)->GetValue());  // int value 7
  EXPECT_TRUE(Control<wxTextCtrl>(1006)->GetValue().empty());  // a stored password is never shown
  EXPECT_EQ(Control<wxComboBox>(2007)->GetValue(), "16");
  EXPECT_EQ(Control<wxTextCtrl>(1002)->GetValue(), "80");
  EXPECT_TRUE(lines_->Take().empty());  // building sends nothing
}

TEST_F(SettingPanelTest, TypedNumberCommitsOnceClampedOnEnter) {
  wxTextCtrl* box = Control<wxTextCtrl>(1000);
  Click(box);
  box->SelectAll();
  wxUIActionSimulator sim;
  sim.Text("999");
  Pump(100);
  EXPECT_TRUE(lines_->lines.empty()) << "sent while typing";
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return !lines_->lines.empty(); }));
  Pump(50);
  EXPECT_EQ(lines_->Take(), (std::vector<std::string>{"camera cam quality int 100"}));
  EXPECT_EQ(box->GetValue(), "100");
  EXPECT_EQ(Control<wxSlider>(3000)->GetValue(), 100);
}

TEST_F(SettingPanelTest, EditsBecomeSetLines) {
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::vector<std::string> lines;
  } cases[] = {
      {"range 1..32 at 40", [&] { Control<wxTextCtrl>(1001)->ChangeValue("40"); panel_->CommitAll(); },
       {"camera cam slots int 32"}},
      {"int-flagged text", [&] {
         Control<wxTextCtrl>(1002)->ChangeValue("8080");
         wxCommandEvent ev(wxEVT_TEXT_ENTER, 1002);
         ev.SetEventObject(Control<wxTextCtrl>(1002));
         Control<wxTextCtrl>(1002)->GetEventHandler()->ProcessEvent(ev);
       },
       {"camera cam port int 8080", "camera cam port string 8080"}},
      {"check cleared", [&] { Click(Control<wxCheckBox>(4004)); }, {"camera cam live int 0"}},
      {"action button", [&] { Click(Control<wxButton>(5005)); }, {"camera cam connect int 1"}},
      {"untouched masked row", [&] { panel_->CommitAll(); }, {}},
  };
  for (const Case& c : cases) {
    c.edit();
    Pump(50);
    EXPECT_EQ(lines_->Take(), c.lines) << c.what;
  }
  EXPECT_EQ(Control<wxTextCtrl>(1001)->GetValue(), "32");
}

TEST_F(SettingPanelTest, PanelOfAGoneOwnerSendsNothing) {
  owner_.reset();
  Click(Control<wxCheckBox>(4004));
  Control<wxTextCtrl>(1000)->ChangeValue("3");
  panel_->CommitAll();
  EXPECT_TRUE(lines_->Take().empty());
}

// Every way a slider moves sets the value it shows and sends it: the box beside it and the
// table (what is saved) follow the thumb.
TEST_F(SettingPanelTest, EveryWayASliderMovesSendsItsValue) {
  wxSlider* slider = Control<wxSlider>(3000);
  wxTextCtrl* box = Control<wxTextCtrl>(1000);
  wxUIActionSimulator sim;
  const wxRect r = ClientScreenRect(slider);
  auto focused = [&] {
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    Pump(30);
    slider->SetFocus();
    PumpUntil([&] { return wxWindow::FindFocus() == slider; });
  };
  struct Case {
    const char* how;
    std::function<void()> move;
    std::function<bool(int)> moved;  // of the position afterwards
  } cases[] = {
      {"End", [&] { sim.Char(WXK_END); }, [](int v) { return v == 100; }},
      {"Home", [&] { sim.Char(WXK_HOME); }, [](int v) { return v == 0; }},
      {"Right", [&] { sim.Char(WXK_RIGHT); }, [](int v) { return v > 0; }},
      {"Page Down", [&] { sim.Char(WXK_PAGEDOWN); }, [](int v) { return v > 1; }},
      {"wheel", [&] { ASSERT_TRUE(WheelClicks(4, 2)); }, [](int v) { return v != 0; }},
      {"sideways wheel", [&] { ASSERT_TRUE(WheelClicks(7, 2)); }, [](int v) { return v != 0; }},
      {"track click", [&] {
         sim.MouseMove(r.x + r.width * 3 / 4, r.y + r.height / 2);
         Pump(30);
         sim.MouseClick();
       }, [](int v) { return v > 20; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    focused();
    const int before = slider->GetValue();
    lines_->Take();
    c.move();
    ASSERT_TRUE(PumpUntil([&] { return slider->GetValue() != before; })) << "the thumb did not move";
    const auto settled = [&] {
      const int v = slider->GetValue();
      return box->GetValue() == std::to_string(v) && table_->GetInt("quality") == v;
    };
    EXPECT_TRUE(PumpUntil(settled)) << "thumb " << slider->GetValue() << ", box " << box->GetValue()
                                          << ", saved " << table_->GetInt("quality");
    EXPECT_TRUE(c.moved(slider->GetValue())) << slider->GetValue();
    const auto sent = lines_->Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "camera cam quality int " + std::to_string(slider->GetValue()));
  }
  // What the box shows is on screen too.
  Screenshot shot = TakeScreenshot("slider_box");
  ASSERT_TRUE(shot.Ok());
  EXPECT_GT(shot.DistinctColours(ClientScreenRect(box), 50), 2);
}

// ----- the settings window -----

const char* kTwoCameras =
    "addcard null Null_0\naddcamera Null_0 0 gate\naddcamera Null_0 1 yard\n"
    "set camera gate name string Gate\nset camera yard name string Yard\n";

class SetupWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    rec_.reset();
    Pump(20);
  }
  dvrSetupWindow* Open(const std::string& autoexec) {
    rec_ = std::make_unique<Recorder>(autoexec);
    ExecuteCommand("openwindow setup");
    dvrSetupWindow* w = Window();
    if (w) PumpUntil([w] { return w->IsShownOnScreen(); });
    return w;
  }
  static dvrSetupWindow* Window() {
    return g_guiManager ? dynamic_cast<dvrSetupWindow*>(g_guiManager->GetWindow(dvrWindowKind::Setup)) : nullptr;
  }
  // Clicks the notebook's tab of a page (a real click: SetSelection would skip the rights).
  static void ClickTab(dvrSetupWindow* w, int page) {
    wxNotebook* nb = w->GetNotebook();
    for (int y = 4; y < 40; y += 4)
      for (int x = 2; x < nb->GetSize().x; x += 4) {
        if (nb->HitTest(wxPoint(x, y)) == page) {
          wxUIActionSimulator sim;
          const wxPoint at = nb->ClientToScreen(wxPoint(x + 6, y + 2));
          sim.MouseMove(at);
          Pump(30);
          sim.MouseClick();
          Pump(100);
          return;
        }
      }
    ADD_FAILURE() << "no tab for page " << page;
  }
  // The Camera settings page with the camera of that row selected in its list.
  static void SelectOnCameraPage(dvrSetupWindow* w, int row) {
    ClickTab(w, dvrSetupWindow::kCameraPage);
    ASSERT_TRUE(PumpUntil([&] { return w->GetMotionPanel() != nullptr; }));
    ClickRow(w->GetCamerasList(), row);
    ASSERT_TRUE(PumpUntil([&] { return w->GetCameraPanel() != nullptr; }));
  }
  std::unique_ptr<Recorder> rec_;
};

TEST_F(SetupWindowTest, PageRightRefusedLeavesCameraSettingsShown) {
  dvrSetupWindow* w = Open(std::string(kTwoCameras) +
                           "adduser bob\nset user bob pass string pw\nset user bob c_camsetup int 1\n");
  ASSERT_NE(w, nullptr);
  g_registry->Users().SetCurrentUser(g_registry->Users().Find("bob"));
  ClickTab(w, dvrSetupWindow::kCameraPage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kCameraPage; }));
  auto asked = std::make_shared<std::vector<ShownEntry>>();
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(ClickTab(w, dvrSetupWindow::kHardwarePage), ExpectEntry(asked, "", wxID_CANCEL),
                ExpectEntry(asked, "", wxID_CANCEL), ExpectMessage(seen, wxID_OK), ExpectMessage(seen, wxID_NO));
  Pump(100);
  ASSERT_EQ(Window(), w);
  EXPECT_EQ(w->GetNotebook()->GetSelection(), dvrSetupWindow::kCameraPage);
  EXPECT_NE(w->GetMotionPanel(), nullptr);
}

TEST_F(SetupWindowTest, CameraDeletedElsewhereLeavesNothingBound) {
  dvrSetupWindow* w = Open(kTwoCameras);
  ASSERT_NE(w, nullptr);
  ClickTab(w, dvrSetupWindow::kCameraPage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetPreview() != nullptr; }));
  ASSERT_EQ(w->GetCamerasList()->GetItemCount(), 2);
  EXPECT_EQ(w->GetCamerasList()->GetItemText(1), "2 - Yard");
  ClickRow(w->GetCamerasList(), 1);
  ASSERT_TRUE(PumpUntil([&] { return w->GetCameraPanel() != nullptr; }));
  ASSERT_EQ(w->GetSelectedCamera()->GetId(), "yard");
  ExecuteCommand("delcamera yard");
  ASSERT_EQ(g_registry->FindCamera("yard"), nullptr) << dvrtest::ReadFile(rec_->Dir() + "/vantor.log");
  ASSERT_TRUE(PumpUntil([&] { return w->GetCameraPanel() == nullptr; }));
  EXPECT_EQ(w->GetSelectedCamera(), nullptr);
  EXPECT_EQ(w->GetPreview()->GetCamera(), nullptr);
  EXPECT_EQ(w->GetCamerasList()->GetItemCount(), 1);
  Pump(200);  // ticks keep drawing the idle preview
}

TEST_F(SetupWindowTest, AddedNamesNeverRepeatAfterDeletions) {
  dvrSetupWindow* w = Open("addcard null Null_0\naddcard http HTTP_1\n");
  ASSERT_NE(w, nullptr);
  // "Network Cameras" while HTTP_1 exists with two boards: HTTP_2.
  auto chooseRow = [](int row) {
    return [row] {
      PostToGui([row] {
        for (wxWindow* tlw : wxTopLevelWindows)
          if (auto* d = dynamic_cast<dvrListDialog*>(tlw)) {
            d->GetList()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            PostButton(d->GetOkButton());
          }
      });
    };
  };
  PostToGui([&] { chooseRow(3)(); });
  PostButton(w->GetAddButton(dvrSetupWindow::kHardwarePage));
  ExecuteCommand("delcard HTTP_1");
  PostToGui([&] { chooseRow(3)(); });
  PostButton(w->GetAddButton(dvrSetupWindow::kHardwarePage));
  std::vector<std::string> names;
  for (auto& b : g_registry->GetBoards()) names.push_back(b->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Null_0", "HTTP_2", "HTTP_3"}));
}

TEST_F(SetupWindowTest, UserNamesFromTheAddDialog) {
  dvrSetupWindow* w = Open("");
  ASSERT_NE(w, nullptr);
  auto asked = std::make_shared<std::vector<ShownEntry>>();
  auto told = std::make_shared<std::vector<ShownMessage>>();
  // A name that is not one is refused with a message.
  for (const char* typed : {"a", "Bob", "bo b", "bob1", "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"})
    wxTEST_DIALOG(PostButton(w->GetAddButton(dvrSetupWindow::kUserPage)), ExpectEntry(asked, typed, wxID_OK),
                  ExpectMessage(told, wxID_OK));
  wxTEST_DIALOG(PostButton(w->GetAddButton(dvrSetupWindow::kUserPage)), ExpectEntry(asked, "bob", wxID_OK));
  ASSERT_EQ(told->size(), 5u);
  EXPECT_EQ((*told)[2].message, "\"bo b\" is not a user name: use 2 to 30 letters a-z, without spaces.");
  std::vector<std::string> users;
  for (auto& u : g_registry->GetUsers()) users.push_back(u->GetName());
  EXPECT_EQ(users, (std::vector<std::string>{"bob"}));
  EXPECT_EQ(w->GetUsersList()->GetItemCount(), 1);
  ASSERT_FALSE(asked->empty());
  EXPECT_EQ((*asked)[0].prompt, "User ID (short, 2-30 letters)");
}

// Sibling controls do not overlap and none is below its toolkit minimum height (an entry's: what
// GTK asks for one not yet shown; once shown it reports its natural height).
void ExpectNoOverlap(wxWindow* parent, const char* what) {
  std::vector<wxWindow*> kids;
  for (wxWindow* c : parent->GetChildren())
    if (c->IsShown()) kids.push_back(c);
  int entryMinimum = 0;
  {
    wxTextCtrl probe(parent, wxID_ANY, "0", wxDefaultPosition, wxDefaultSize, 0);
    entryMinimum = probe.GetBestSize().y;
    probe.Hide();
  }
  for (size_t i = 0; i < kids.size(); ++i) {
    // A list scrolls: its best height is that of all its rows, no minimum.
    const int minimum = dynamic_cast<wxTextCtrl*>(kids[i])   ? entryMinimum
                        : dynamic_cast<wxListCtrl*>(kids[i]) ? 0
                                                             : kids[i]->GetBestSize().y;
    EXPECT_GE(kids[i]->GetSize().y, minimum) << what << " " << kids[i]->GetClassInfo()->GetClassName() << " "
                                             << kids[i]->GetId();
    const wxRect ri = kids[i]->GetRect();
    EXPECT_LE(ri.GetBottom(), parent->GetClientSize().y) << what << " " << kids[i]->GetClassInfo()->GetClassName();
    for (size_t j = i + 1; j < kids.size(); ++j)
      EXPECT_FALSE(ri.Intersects(kids[j]->GetRect()))
          << what << ": " << kids[i]->GetClassInfo()->GetClassName() << " " << ri.x << "," << ri.y << " "
          << ri.width << "x" << ri.height << " and " << kids[j]->GetClassInfo()->GetClassName() << " "
          << kids[j]->GetRect().x << "," << kids[j]->GetRect().y;
  }
}

// Every visible control inside the window at its toolkit size or more, siblings apart, texts not
// cut (labels, boxes and buttons at least as wide as their text asks).
void ExpectReadable(wxWindow* parent, const std::string& what) {
  ExpectNoOverlap(parent, what.c_str());
  for (wxWindow* c : parent->GetChildren()) {
    if (!c->IsShown()) continue;
    if (dynamic_cast<wxStaticText*>(c) || dynamic_cast<wxCheckBox*>(c) || dynamic_cast<wxButton*>(c) ||
        dynamic_cast<wxComboBox*>(c)) {
      EXPECT_GE(c->GetSize().x, c->GetBestSize().x) << what << ": \"" << c->GetLabel() << "\" cut";
    }
    const wxRect r = c->GetRect();
    EXPECT_GE(r.x, 0) << what << " " << c->GetLabel();
    // A setting panel scrolls sideways: all of it within reach.
    const auto* scrolled = dynamic_cast<wxScrolledWindow*>(parent);
    const int width = scrolled ? scrolled->GetVirtualSize().x : parent->GetClientSize().x;
    EXPECT_LE(r.GetRight(), width) << what << ": \"" << c->GetLabel() << "\" cut by the edge";
  }
}

// The strip beside a panel's visible part where its scroll bar goes (empty where none takes room).
wxRect ScrollBarStrip(dvrSettingPanel* panel, int orient) {
  const wxRect outer = panel->GetScreenRect(), inner = ClientScreenRect(panel);
  return orient == wxVERTICAL ? wxRect(inner.GetRight() + 1, inner.y, outer.GetRight() - inner.GetRight(), inner.height)
                              : wxRect(inner.x, inner.GetBottom() + 1, inner.width, outer.GetBottom() - inner.GetBottom());
}

// Every control of a setting panel within reach: inside the panel's scrollable area, the panel's
// visible part inside the frame and the display, a scroll bar drawn beside it (not one GTK
// overlays only while the pointer is near: the bar takes room of its own and its strip is not one
// flat colour) wherever that area is larger, and the last control brought into view by the
// keyboard's focus.
void ExpectEveryControlReachable(dvrSettingPanel* panel, wxTopLevelWindow* frame, const std::string& what) {
  ASSERT_NE(panel, nullptr) << what;
  // The window manager may still place or size the frame after it is shown, and the panel follows
  // its size: measure once both have stood still for a moment.
  wxRect lastFrame, lastPanel;
  PumpUntil([&] {
    const wxRect f = ClientScreenRect(frame), p = panel->GetScreenRect();
    const bool still = f == lastFrame && p == lastPanel && f.Contains(p);
    lastFrame = f;
    lastPanel = p;
    if (!still) Pump(100);
    return still;
  });
  const wxRect display = wxDisplay(frame).GetGeometry();
  EXPECT_TRUE(display.Contains(FrameScreenRect(frame))) << what << ": the frame is past the display's edge";
  EXPECT_TRUE(ClientScreenRect(frame).Contains(panel->GetScreenRect())) << what << ": the panel is past the frame";
  const wxSize area = panel->GetVirtualSize();
  wxWindow* last = nullptr;
  wxPoint lastAt;
  for (wxWindow* c : panel->GetChildren()) {
    if (!c->IsShown()) continue;
    const wxRect r(panel->CalcUnscrolledPosition(c->GetPosition()), c->GetSize());
    EXPECT_TRUE(wxRect(area).Contains(r)) << what << ": \"" << c->GetLabel() << "\" at " << r.x << "," << r.y << " "
                                          << r.width << "x" << r.height << " outside the area " << area.x << "x"
                                          << area.y;
    if (c->IsFocusable() && (!last || r.y + 4 * r.x > lastAt.y + 4 * lastAt.x)) {
      last = c;
      lastAt = r.GetPosition();
    }
  }
  ASSERT_NE(last, nullptr) << what;
  const wxSize client = panel->GetClientSize();
  std::vector<int> bars;
  if (area.y > client.y) bars.push_back(wxVERTICAL);
  if (area.x > client.x) bars.push_back(wxHORIZONTAL);
  for (int orient : bars) {
    const wxRect strip = ScrollBarStrip(panel, orient);
    const char* side = orient == wxVERTICAL ? "vertical" : "horizontal";
    EXPECT_GE(std::min(strip.width, strip.height), 4) << what << ": no room for a " << side << " scroll bar";
    if (std::min(strip.width, strip.height) < 4) continue;
    const Screenshot shot =
        ShotWhen(what + "_top", [&](const Screenshot& s) { return s.DistinctColours(strip, 16) >= 2; });
    EXPECT_GE(shot.DistinctColours(strip, 16), 2) << what << ": the " << side << " scroll bar is not drawn";
  }
  // The keyboard reaches the last control: focused, it is scrolled into view.
  last->SetFocus();
  // Measured anew each time: the window manager may still move the frame meanwhile.
  EXPECT_TRUE(PumpUntil([&] { return ClientScreenRect(panel).Contains(last->GetScreenRect()); }))
      << what << ": \"" << last->GetLabel() << "\" focused but not in view";
  const Screenshot end = ShotWhen(what + "_end", [&](const Screenshot& s) {
    return s.DistinctColours(last->GetScreenRect(), 50) > 2;
  });
  EXPECT_GT(end.DistinctColours(last->GetScreenRect(), 50), 2) << what << ": \"" << last->GetLabel() << "\" not drawn";
  panel->Scroll(0, 0);
}

TEST_F(SetupWindowTest, EveryPageWithTestBoardCamerasIsReadable) {
  dvrSetupWindow* w = Open(std::string(kTwoCameras) +
                           "adduser bob\nset user bob c_brdsetup int 1\nset user bob c_camsetup int 1\n"
                           "set user bob c_users int 1\nstart\n");
  ASSERT_NE(w, nullptr);
  g_registry->Users().SetCurrentUser(g_registry->Users().Find("bob"));
  ExpectReadable(w->GetProgramPanel(), "program panel");
  ExpectEveryControlReachable(w->GetProgramPanel(), w, "program_panel_shown");
  struct Page {
    int page;
    const char* name;
    std::function<wxListCtrl*()> list;
    std::function<dvrSettingPanel*()> panel;
  } pages[] = {
      {dvrSetupWindow::kHardwarePage, "hardware", [&] { return w->GetBoardsList(); }, [&] { return w->GetBoardPanel(); }},
      {dvrSetupWindow::kCameraPage, "camera", [&] { return w->GetCamerasList(); }, [&] { return w->GetCameraPanel(); }},
      {dvrSetupWindow::kUserPage, "user", [&] { return w->GetUsersList(); }, [&] { return w->GetUserPanel(); }},
  };
  for (const Page& p : pages) {
    ClickTab(w, p.page);
    ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == p.page; })) << p.name;
    ClickRow(p.list(), p.list()->GetItemCount() - 1);
    ASSERT_TRUE(PumpUntil([&] { return p.panel() != nullptr; })) << p.name;
    ExpectReadable(w->GetNotebook()->GetPage(p.page), std::string(p.name) + " page");
    ExpectReadable(p.panel(), std::string(p.name) + " panel");
    ExpectEveryControlReachable(p.panel(), w, std::string(p.name) + "_panel_shown");
    if (p.page == dvrSetupWindow::kCameraPage) {
      ASSERT_TRUE(PumpUntil([&] { return w->GetPreview()->IsReady(); }));
      ExpectReadable(w->GetMotionPanel(), "motion panel");
      Click(w->GetShowMotionBox());
      PumpUntil([&] { return w->GetShowMotionBox()->GetValue(); });
    }
    // The panel's rows are drawn: labels and boxes, not one blank fill.
    Screenshot shot = TakeScreenshot(std::string("page_") + p.name);
    ASSERT_TRUE(shot.Ok());
    EXPECT_GT(shot.DistinctColours(ClientScreenRect(p.panel()), 100), 10) << p.name;
  }
}

TEST_F(SetupWindowTest, MotionPanelLayoutAndSlidersSendOnce) {
  dvrSetupWindow* w = Open(std::string(kTwoCameras) + "start\n");
  ASSERT_NE(w, nullptr);
  ASSERT_NO_FATAL_FAILURE(SelectOnCameraPage(w, 0));
  ExpectNoOverlap(w->GetMotionPanel(), "motion panel");
  ExpectNoOverlap(w->GetCameraPanel(), "camera panel");
  for (int k = 0; k < 4; ++k) EXPECT_GE(w->GetMotionSlider(k)->GetSize().y, 28) << k;
  const wxRect panel = w->GetMotionPanel()->GetRect(), preview = w->GetPreview()->GetRect();
  EXPECT_FALSE(panel.Intersects(preview));
  EXPECT_EQ(preview.width, 352);
  EXPECT_EQ(preview.height, 288);
  EXPECT_EQ(w->GetMotionSlider(0)->GetValue(), 4);  // the camera's working sens1

  SetLines lines;
  wxSlider* sens1 = w->GetMotionSlider(0);
  Click(sens1);
  lines.Take();
  sens1->SetFocus();
  Pump(50);
  wxUIActionSimulator().Char(WXK_RIGHT);
  ASSERT_TRUE(PumpUntil([&] { return !lines.lines.empty(); }));
  Pump(200);
  const int v = sens1->GetValue();
  EXPECT_EQ(lines.Take(), (std::vector<std::string>{"camera gate mot_sens1 int " + std::to_string(v)}));
  auto gate = g_registry->FindCamera("gate");
  EXPECT_EQ(gate->GetInput().sens1.load(), v);
  EXPECT_EQ(gate->GetSettings()->GetInt("mot_sens1"), v);
  // A drag: every move once, the release at the same place not again.
  const wxRect r = ClientScreenRect(sens1);
  wxUIActionSimulator sim;
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  Pump(30);
  sim.MouseDown();
  for (int dx = 4; dx <= 40; dx += 4) {
    sim.MouseMove(r.x + r.width / 2 + dx, r.y + r.height / 2);
    Pump(20);
  }
  sim.MouseUp();
  Pump(200);
  const auto dragged = lines.Take();
  ASSERT_FALSE(dragged.empty());
  for (size_t i = 1; i < dragged.size(); ++i) EXPECT_NE(dragged[i], dragged[i - 1]) << i;
  EXPECT_EQ(dragged.back(), "camera gate mot_sens1 int " + std::to_string(sens1->GetValue()));

  Screenshot shot = TakeScreenshot("motion_panel");
  ASSERT_TRUE(shot.Ok());
  // The preview shows the test board's moving pattern: many colours, not one idle fill.
  const wxRect onScreen = ClientScreenRect(w->GetPreview());
  EXPECT_GT(shot.DistinctColours(onScreen, 200), 20);
}

// The sliders' part of a screenshot, as a picture to compare with another one.
wxImage SlidersPicture(dvrSetupWindow* w, const std::string& name) {
  wxRect all = ClientScreenRect(w->GetMotionSlider(0));
  for (int k = 1; k < 4; ++k) all.Union(ClientScreenRect(w->GetMotionSlider(k)));
  Screenshot shot = TakeScreenshot(name);
  if (!shot.Ok()) return wxImage();
  return shot.Image().GetSubImage(all.Intersect(wxRect(wxPoint(0, 0), shot.Size())));
}

bool SamePicture(const wxImage& a, const wxImage& b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

// The motion panel is built again whenever the camera page comes back: the chosen camera's values
// are on its sliders each time, whichever page was shown between.
TEST_F(SetupWindowTest, MotionSlidersShowTheChosenCameraAfterAnotherPage) {
  dvrSetupWindow* w = Open(std::string(kTwoCameras) +
                           "set camera gate mot_sens1 int 23\nset camera gate mot_sens2 int 17\n"
                           "set camera gate mot_edge int 5\nset camera gate mot_tol int 61\nstart\n");
  ASSERT_NE(w, nullptr);
  ASSERT_NO_FATAL_FAILURE(SelectOnCameraPage(w, 0));
  const int want[4] = {23, 17, 5, 61};
  auto values = [&] {
    std::vector<int> v;
    for (int k = 0; k < 4; ++k) v.push_back(w->GetMotionSlider(k) ? w->GetMotionSlider(k)->GetValue() : -1);
    return v;
  };
  ASSERT_EQ(values(), std::vector<int>(want, want + 4));
  // The pointer away from the sliders, so that none is drawn hovered.
  wxUIActionSimulator().MouseMove(ClientScreenRect(w->GetCameraPanel()).GetTopLeft());
  Pump(100);
  const wxImage before = SlidersPicture(w, "motion_sliders_first");
  for (int page : {dvrSetupWindow::kProgramPage, dvrSetupWindow::kUserPage, dvrSetupWindow::kHardwarePage}) {
    ClickTab(w, page);
    ASSERT_TRUE(PumpUntil([&] { return w->GetMotionPanel() == nullptr; })) << page;
    ClickTab(w, dvrSetupWindow::kCameraPage);
    ASSERT_TRUE(PumpUntil([&] { return w->GetMotionPanel() != nullptr; })) << page;
    EXPECT_EQ(w->GetSelectedCamera(), g_registry->FindCamera("gate")) << page;
    EXPECT_NE(w->GetCameraPanel(), nullptr) << page;
    EXPECT_EQ(values(), std::vector<int>(want, want + 4)) << "back from page " << page;
    wxUIActionSimulator().MouseMove(ClientScreenRect(w->GetCameraPanel()).GetTopLeft());
    Pump(100);
    const std::string name = "motion_sliders_after_page_" + std::to_string(page);
    EXPECT_TRUE(SamePicture(before, SlidersPicture(w, name))) << "the sliders are drawn otherwise: " << name;
  }
  // What the camera has was never touched by the rebuilt panel.
  auto gate = g_registry->FindCamera("gate");
  EXPECT_EQ(gate->GetInput().sens1.load(), 23);
  EXPECT_EQ(gate->GetSettings()->GetInt("mot_tol"), 61);
}

// The list dialog the window opens, once it is up: rows clicked (the first plainly, the others
// with Ctrl held), then OK clicked. Posted before the click that opens the dialog.
// A poll on a timer (timers run inside the dialog's modal loop too): once the window's list
// dialog is up, its rows are clicked (the first plainly, the others with Ctrl held) and then OK.
class ListChooser : public wxTimer {
 public:
  explicit ListChooser(std::vector<int> rows) : rows_(std::move(rows)) { Start(20); }
  std::vector<std::string> shown;  // the dialog's rows as it showed them
  bool done = false;

  void Notify() override {
    dvrListDialog* dialog = nullptr;
    for (wxWindow* tlw : wxTopLevelWindows)
      if (auto* d = dynamic_cast<dvrListDialog*>(tlw); d && d->IsModal() && d->IsShownOnScreen()) dialog = d;
    if (!dialog || done) return;
    Stop();
    done = true;
    Pump(100);
    wxListCtrl* list = dialog->GetList();
    for (int i = 0; i < list->GetItemCount(); ++i) shown.push_back(list->GetItemText(i).utf8_string());
    wxUIActionSimulator sim;
    for (size_t k = 0; k < rows_.size(); ++k) {
      wxRect r;
      if (!list->GetItemRect(rows_[k], r)) continue;
      sim.MouseMove(list->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
      Pump(30);
      if (k) sim.KeyDown(WXK_CONTROL);
      sim.MouseClick();
      if (k) sim.KeyUp(WXK_CONTROL);
      Pump(60);
    }
    Click(dialog->GetOkButton());
  }

 private:
  std::vector<int> rows_;
};

std::vector<std::string> BoardNames() {
  std::vector<std::string> names;
  for (auto& b : g_registry->GetBoards()) names.push_back(b->GetName());
  return names;
}

std::vector<std::string> ListTexts(wxListCtrl* list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list->GetItemCount(); ++i) texts.push_back(list->GetItemText(i).utf8_string());
  return texts;
}

TEST_F(SetupWindowTest, BoardsAddedThroughTheListDialogAndDeletedWithTheirCameras) {
  dvrSetupWindow* w = Open(std::string(kTwoCameras) + "start\n");
  ASSERT_NE(w, nullptr);
  ASSERT_NO_FATAL_FAILURE(SelectOnCameraPage(w, 0));
  ClickTab(w, dvrSetupWindow::kHardwarePage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kHardwarePage; }));

  // "Network Cameras" and "TCP/IP Client" chosen together while one board exists.
  ListChooser chooser({3, 5});
  Click(w->GetAddButton(dvrSetupWindow::kHardwarePage));
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardsList()->GetItemCount() == 3; })) << chooser.shown.size();
  EXPECT_EQ(chooser.shown, (std::vector<std::string>{"Hicap25/50/100/200", "Xecap50/100/200", "USBCap",
                                                     "Network Cameras", "TCP/IP Server", "TCP/IP Client"}));
  EXPECT_EQ(BoardNames(), (std::vector<std::string>{"Null_0", "HTTP_1", "Client_1"}));
  EXPECT_EQ(ListTexts(w->GetBoardsList()), BoardNames());

  // The new board's panel, then its deletion.
  ClickRow(w->GetBoardsList(), 1);
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardPanel() != nullptr; }));
  EXPECT_EQ(w->GetSelectedBoard()->GetName(), "HTTP_1");
  Click(w->GetDeleteButton(dvrSetupWindow::kHardwarePage));
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardsList()->GetItemCount() == 2; }));
  EXPECT_EQ(BoardNames(), (std::vector<std::string>{"Null_0", "Client_1"}));
  EXPECT_EQ(w->GetBoardPanel(), nullptr);
  EXPECT_EQ(w->GetSelectedBoard(), nullptr);

  // Deleting the selected camera's board drops the camera selection with it.
  ClickRow(w->GetBoardsList(), 0);
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardPanel() != nullptr; }));
  Click(w->GetDeleteButton(dvrSetupWindow::kHardwarePage));
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardsList()->GetItemCount() == 1; }));
  EXPECT_TRUE(g_registry->GetCameras().empty());
  EXPECT_EQ(w->GetSelectedCamera(), nullptr);
  EXPECT_EQ(w->GetCameraPanel(), nullptr);
  ClickTab(w, dvrSetupWindow::kCameraPage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetPreview() != nullptr && w->GetPreview()->IsReady(); }));
  EXPECT_EQ(w->GetPreview()->GetCamera(), nullptr);
  EXPECT_EQ(w->GetCamerasList()->GetItemCount(), 0);
  Screenshot shot = TakeScreenshot("boards_deleted");
  ASSERT_TRUE(shot.Ok());
  // The idle picture: no moving test pattern along the preview's top.
  const wxRect preview = ClientScreenRect(w->GetPreview());
  EXPECT_LE(shot.DistinctColours(wxRect(preview.x, preview.y, preview.width, 30), 200), 3);
}

TEST_F(SetupWindowTest, RestartStartsAStoppedCapture) {
  dvrSetupWindow* w = Open(kTwoCameras);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(g_registry->IsCapturing(), 0);
  ClickTab(w, dvrSetupWindow::kHardwarePage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kHardwarePage; }));
  Click(w->GetRestartButton());
  ASSERT_TRUE(PumpUntil([&] { return g_registry->IsCapturing() != 0; }));
  auto gate = g_registry->FindCamera("gate");
  ASSERT_TRUE(PumpUntil([&] { return gate->GetStatistics().motionTests.load() > 0; }));
}

TEST_F(SetupWindowTest, UserRightEditedInTheUserPanelAndUserDeleted) {
  dvrSetupWindow* w = Open("adduser ann\nadduser bob\n");
  ASSERT_NE(w, nullptr);
  auto bob = g_registry->Users().Find("bob");
  ASSERT_NE(bob, nullptr);
  ASSERT_EQ(bob->GetSettings().GetInt("c_camsetup"), 0);
  // Ann may manage users: her login is what the page asks for.
  ExecuteCommand("set user ann c_users int 1");
  g_registry->Users().SetCurrentUser(g_registry->Users().Find("ann"));
  ClickTab(w, dvrSetupWindow::kUserPage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kUserPage; }));
  ASSERT_EQ(ListTexts(w->GetUsersList()), (std::vector<std::string>{"ann", "bob"}));
  ClickRow(w->GetUsersList(), 1);
  ASSERT_TRUE(PumpUntil([&] { return w->GetUserPanel() != nullptr; }));
  ASSERT_EQ(w->GetSelectedUser(), bob);
  const int index = bob->GetSettings().FindKey("c_camsetup");
  ASSERT_GE(index, 0);
  auto* box = dynamic_cast<wxCheckBox*>(w->GetUserPanel()->FindWindow(dvrSettingPanel::kCheckBase + index));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->GetValue());
  SetLines lines;
  Click(box);
  ASSERT_TRUE(PumpUntil([&] { return !lines.lines.empty(); }));
  EXPECT_EQ(lines.Take(), (std::vector<std::string>{"user bob c_camsetup int 1"}));
  EXPECT_EQ(bob->GetSettings().GetInt("c_camsetup"), 1);
  Screenshot shot = TakeScreenshot("user_right_checked");
  ASSERT_TRUE(shot.Ok());
  // The check mark is drawn: the box's square holds more than its blank fill.
  const wxRect square = ClientScreenRect(box);
  EXPECT_GT(shot.DistinctColours(wxRect(square.x, square.y, std::min(square.width, 28), square.height), 50), 4);

  Click(w->GetDeleteButton(dvrSetupWindow::kUserPage));
  ASSERT_TRUE(PumpUntil([&] { return w->GetUsersList()->GetItemCount() == 1; }));
  EXPECT_EQ(g_registry->Users().Find("bob"), nullptr);
  EXPECT_EQ(w->GetUserPanel(), nullptr);
  EXPECT_EQ(ListTexts(w->GetUsersList()), (std::vector<std::string>{"ann"}));
}

// The adjustment's camera back at its previous values when the adjustment is abandoned; its
// result stored through "set" lines when it ends normally.
TEST_F(SetupWindowTest, AdjustmentKeepsItsResultOnlyWhenEndedAndRestoresOtherwise) {
  struct Case {
    const char* how;
    std::function<void(dvrSetupWindow*)> end;
    bool keeps;
  } cases[] = {
      {"button", [](dvrSetupWindow* w) { Click(w->GetAdjustButton()); }, true},
      {"another camera", [](dvrSetupWindow* w) { ClickRow(w->GetCamerasList(), 1); }, false},
      {"page left", [](dvrSetupWindow* w) { ClickTab(w, dvrSetupWindow::kProgramPage); }, false},
      {"window closed", [](dvrSetupWindow* w) { w->Close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // At 25 frames per second the adjustment runs 4 seconds unless ended.
    dvrSetupWindow* w = Open(std::string(kTwoCameras) + "set camera gate framerate int 25\nstart\n");
    ASSERT_NE(w, nullptr);
    ASSERT_NO_FATAL_FAILURE(SelectOnCameraPage(w, 0));
    auto gate = g_registry->FindCamera("gate");
    const dvrCameraInput& in = gate->GetInput();
    const dvrMotionValues before{in.sens1.load(), in.sens2.load(), in.edge.load(), in.tol.load()};
    SetLines lines;
    Click(w->GetAdjustButton());
    ASSERT_TRUE(PumpUntil([&] { return w->GetAdjustment().Active(); }));
    ASSERT_NE(w->GetAdjustingMark(), nullptr);
    EXPECT_EQ(w->GetAdjustButton()->GetLabel(), "*Automatic adjust*");
    Pump(300);  // a few steps over the moving test pattern
    c.end(w);
    Pump(100);
    const dvrMotionValues after{in.sens1.load(), in.sens2.load(), in.edge.load(), in.tol.load()};
    const auto sent = lines.Take();
    if (c.keeps) {
      ASSERT_EQ(Window(), w);
      EXPECT_FALSE(w->GetAdjustment().Active());
      EXPECT_EQ(w->GetAdjustingMark(), nullptr);
      EXPECT_EQ(w->GetAdjustButton()->GetLabel(), "Automatic adjust");
      const std::vector<std::string> expected = {
          "camera gate mot_sens1 int " + std::to_string(after.sens1),
          "camera gate mot_sens2 int " + std::to_string(after.sens2),
          "camera gate mot_edge int " + std::to_string(after.edge),
          "camera gate mot_tol int " + std::to_string(after.tol)};
      EXPECT_EQ(sent, expected);
      EXPECT_GE(after.sens2, 1 + 3) << "the margin";
      const int shown[4] = {after.sens1, after.sens2, after.edge, after.tol};
      for (int k = 0; k < 4; ++k) EXPECT_EQ(w->GetMotionSlider(k)->GetValue(), shown[k]) << k;
      EXPECT_EQ(gate->GetSettings()->GetInt("mot_sens2"), after.sens2);
      EXPECT_EQ(gate->GetSettings()->GetInt("mot_edge"), after.edge);
    } else {
      EXPECT_EQ(after, before);
      EXPECT_TRUE(sent.empty()) << sent.front();
      if (Window()) {
        EXPECT_FALSE(w->GetAdjustment().Active());
      }
    }
    rec_.reset();
    Pump(50);
  }
}

TEST_F(SetupWindowTest, NewCameraTunedAndMaskedComesBackFromTheSettingsFile) {
  std::string dir;
  {
    dvrSetupWindow* w = Open("addcard null Null_0\nstart\n");
    ASSERT_NE(w, nullptr);
    dir = rec_->Dir();
    ClickTab(w, dvrSetupWindow::kCameraPage);
    ASSERT_TRUE(PumpUntil([&] { return w->GetMotionPanel() != nullptr; }));
    PostToGui([] {
      for (wxWindow* tlw : wxTopLevelWindows)
        if (auto* d = dynamic_cast<dvrListDialog*>(tlw)) {
          d->GetList()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
          PostButton(d->GetOkButton());
        }
    });
    PostButton(w->GetAddButton(dvrSetupWindow::kCameraPage));
    ASSERT_EQ(g_registry->GetCameras().size(), 1u);
    const std::string id = g_registry->GetCameras()[0]->GetId();
    EXPECT_EQ(id, "Null_0_1_0");
    ASSERT_TRUE(PumpUntil([&] { return w->GetCamerasList()->GetItemCount() == 1; }));
    ClickRow(w->GetCamerasList(), 0);
    ASSERT_TRUE(PumpUntil([&] { return w->GetCameraPanel() != nullptr; }));
    auto camera = g_registry->GetCameras()[0];
    ASSERT_TRUE(PumpUntil([&] { return camera->GetImageRef() != nullptr && w->GetPreview()->IsReady(); }));
    wxSlider* tol = w->GetMotionSlider(3);
    tol->SetFocus();
    Pump(50);
    for (int i = 0; i < 3; ++i) wxUIActionSimulator().Char(WXK_RIGHT);
    const int tolValue = 7 + 3;  // from the camera's working value, three steps to the right
    ASSERT_TRUE(PumpUntil([&] { return camera->GetSettings()->GetInt("mot_tol") == tolValue; }));
    Click(w->GetMaskingBox());
    ASSERT_TRUE(PumpUntil([&] { return w->GetMaskingBox()->GetValue(); }));
    // A stroke with the left button on the preview's canvas at its top-left corner.
    wxWindow* canvas = w->GetPreview()->GetCanvas();
    ASSERT_NE(canvas, nullptr);
    wxUIActionSimulator sim;
    sim.MouseMove(canvas->ClientToScreen(wxPoint(4, 4)));
    Pump(30);
    sim.MouseDown();
    sim.MouseMove(canvas->ClientToScreen(wxPoint(20, 4)));
    Pump(30);
    sim.MouseUp();
    Pump(100);
    {
      auto buffers = camera->GetImageRef();
      std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
      char text[300];
      buffers->GetMaskText(0, text);
      EXPECT_NE(std::string(text), std::string(264, 'A')) << "nothing painted";
    }
    Screenshot shot = TakeScreenshot("masked_camera");
    EXPECT_TRUE(shot.Ok());
    wxCommandEvent save(wxEVT_MENU, w->GetMenuBar()->FindMenuItem(_("&Options"), _("&Save settings")));
    w->GetEventHandler()->ProcessEvent(save);
    const std::string saved = dvrtest::ReadFile(rec_->Dir() + "/settings.vtd");
    EXPECT_NE(saved.find(" Null_0 0 " + id), std::string::npos) << saved;
    EXPECT_NE(saved.find("set camera " + id + " mot_tol int " + std::to_string(tolValue)), std::string::npos) << saved;
    // Restart from the saved file alone.
    const std::string settings = saved;
    rec_.reset();
    rec_ = std::make_unique<Recorder>("run settings.vtd\nstart\n", settings);
    auto back = g_registry->FindCamera(id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetSettings()->GetInt("mot_tol"), tolValue);
    EXPECT_EQ(back->GetInput().tol.load(), tolValue);
    ASSERT_NE(back->GetImageRef(), nullptr);
    auto buffers = back->GetImageRef();
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    char text[300];
    buffers->GetMaskText(0, text);
    EXPECT_NE(std::string(text), std::string(264, 'A')) << "mask lost";
  }
}

// ----- texts shown whole, in English and in Finnish -----

// Every row of a list inside the list's visible width, its label's whole text inside the row.
void ExpectRowsWhole(wxListCtrl* list, const std::string& what) {
  const int visible = list->GetClientSize().x;
  for (int i = 0; i < list->GetItemCount(); ++i) {
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(i, row, wxLIST_RECT_LABEL)) << what;
    const wxString text = list->GetItemText(i);
    EXPECT_GE(row.width, list->GetTextExtent(text).x) << what << ": \"" << text << "\" cut to " << row.width;
    EXPECT_LE(row.GetRight(), visible) << what << ": \"" << text << "\" past the list's edge";
  }
}

// Looks at the list dialog once it is up (its rows, its title above the list, a screenshot),
// then cancels it.
class ListDialogInspector : public wxTimer {
 public:
  explicit ListDialogInspector(std::string what) : what_(std::move(what)) { Start(20); }
  bool done = false;
  std::vector<std::string> rows;

  void Notify() override {
    dvrListDialog* dialog = nullptr;
    for (wxWindow* tlw : wxTopLevelWindows)
      if (auto* d = dynamic_cast<dvrListDialog*>(tlw); d && d->IsModal() && d->IsShownOnScreen()) dialog = d;
    if (!dialog || done) return;
    Stop();
    done = true;
    Settle(300);
    wxListCtrl* list = dialog->GetList();
    for (int i = 0; i < list->GetItemCount(); ++i) rows.push_back(list->GetItemText(i).utf8_string());
    ExpectRowsWhole(list, what_);
    wxStaticText* title = nullptr;
    for (wxWindow* c : dialog->GetChildren())
      if (auto* t = dynamic_cast<wxStaticText*>(c)) title = t;
    ASSERT_NE(title, nullptr) << what_;
    EXPECT_EQ(title->GetLabel(), dialog->GetTitle()) << what_;
    EXPECT_GE(title->GetSize().x, title->GetBestSize().x) << what_ << ": title cut";
    EXPECT_FALSE(title->GetRect().Intersects(list->GetRect())) << what_ << ": the list covers the title";
    EXPECT_LE(title->GetRect().GetRight(), dialog->GetClientSize().x) << what_ << ": title past the edge";
    Screenshot shot = TakeScreenshot(what_);
    EXPECT_TRUE(shot.Ok());
    // The title's text is drawn: more than the dialog's background there.
    EXPECT_GT(shot.DistinctColours(ClientScreenRect(title), 50), 2) << what_;
    Click(dialog->GetCancelButton());
  }

 private:
  std::string what_;
};

class TextsWholeTest : public SetupWindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void StartIn(const std::string& autoexec) {
    rec_ = std::make_unique<Recorder>(autoexec, std::string("set locale ") + GetParam() + " a b c\n");
  }
  dvrSetupWindow* OpenIn(const std::string& autoexec) {
    StartIn(autoexec);
    return OpenWindow();
  }
  dvrSetupWindow* OpenWindow() {
    ExecuteCommand("openwindow setup");
    dvrSetupWindow* w = Window();
    if (w) PumpUntil([w] { return w->IsShownOnScreen(); });
    return w;
  }
  std::string Name(const std::string& what) const { return what + "_" + GetParam(); }
};

TEST_P(TextsWholeTest, ListDialogsShowTheirTitleAndRowsWhole) {
  dvrSetupWindow* w = OpenIn("addcard null Null_0\naddcard http HTTP_1\n");
  ASSERT_NE(w, nullptr);
  ClickTab(w, dvrSetupWindow::kHardwarePage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kHardwarePage; }));
  {
    ListDialogInspector inspector(Name("select_hardware"));
    Click(w->GetAddButton(dvrSetupWindow::kHardwarePage));
    ASSERT_TRUE(PumpUntil([&] { return inspector.done; }));
    EXPECT_EQ(inspector.rows.size(), 6u);
  }
  ClickTab(w, dvrSetupWindow::kCameraPage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kCameraPage; }));
  {
    ListDialogInspector inspector(Name("add_camera"));
    Click(w->GetAddButton(dvrSetupWindow::kCameraPage));
    ASSERT_TRUE(PumpUntil([&] { return inspector.done; }));
    ASSERT_FALSE(inspector.rows.empty());
    EXPECT_NE(std::find(inspector.rows.begin(), inspector.rows.end(), "Generic HTTP URL"), inspector.rows.end());
  }
  Pump(100);
}

TEST_P(TextsWholeTest, ProgramAndCameraSettingsShowTheirTextsWhole) {
  dvrSetupWindow* w = OpenIn(std::string(kTwoCameras) + "start\n");
  ASSERT_NE(w, nullptr);
  ExpectReadable(w->GetProgramPanel(), Name("program panel"));
  ExpectEveryControlReachable(w->GetProgramPanel(), w, Name("program_panel_shown"));
  ASSERT_NO_FATAL_FAILURE(SelectOnCameraPage(w, 0));
  ExpectReadable(w->GetCameraPanel(), Name("camera panel"));
  ExpectEveryControlReachable(w->GetCameraPanel(), w, Name("camera_panel_shown"));
}

// What GTK draws of an entry: the width of its text, the width it has for the text, and how far
// the text is scrolled off to the left. The toolkit's functions are looked up by name in the
// process, as no headers of it are built in.
struct EntryView {
  bool ok = false;
  int textWidth = 0, areaWidth = 0, scrolled = 0;
};
EntryView ViewOf(wxTextCtrl* box) {
  static auto layoutOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_entry_get_layout"));
  static auto pixelSize = reinterpret_cast<void (*)(void*, int*, int*)>(dlsym(RTLD_DEFAULT, "pango_layout_get_pixel_size"));
  static auto textArea = reinterpret_cast<void (*)(void*, int*)>(dlsym(RTLD_DEFAULT, "gtk_entry_get_text_area"));
  static auto property = reinterpret_cast<void (*)(void*, const char*, ...)>(dlsym(RTLD_DEFAULT, "g_object_get"));
  EntryView v;
  void* entry = box->GetHandle();
  if (!layoutOf || !pixelSize || !textArea || !property || !entry) return v;
  int height = 0, area[4] = {};
  pixelSize(layoutOf(entry), &v.textWidth, &height);
  textArea(entry, area);
  v.areaWidth = area[2];
  property(entry, "scroll-offset", &v.scrolled, static_cast<void*>(nullptr));
  v.ok = true;
  return v;
}

// A client board's names and addresses are longer than the classic boxes: each box shows its whole
// value from its first letter, and the buttons their whole captions ("Katkaise yhteys").
TEST_P(TextsWholeTest, ClientBoardShowsItsValuesAndButtonsWhole) {
  dvrSetupWindow* w = OpenIn(
      "addcard client Client_0\nset board Client_0 ident string GATE\n"
      "set board Client_0 host string recorder-gate.north-yard.example\n"
      "set board Client_0 username string nightwatchman\nset board Client_0 name string Gate recorder\n");
  ASSERT_NE(w, nullptr);
  ClickTab(w, dvrSetupWindow::kHardwarePage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kHardwarePage; }));
  ClickRow(w->GetBoardsList(), 0);
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardPanel() != nullptr; }));
  dvrSettingPanel* panel = w->GetBoardPanel();
  // GTK lays an entry's text out once the entry has its place on screen: until then it may
  // measure it otherwise.
  PumpUntil([&] {
    for (wxWindow* c : panel->GetChildren()) {
      auto* box = dynamic_cast<wxTextCtrl*>(c);
      if (!box || box->GetValue().empty() || (box->GetWindowStyle() & wxTE_PASSWORD)) continue;
      const EntryView v = ViewOf(box);
      if (!v.ok || v.areaWidth <= 0 || v.scrolled > 0 || v.textWidth > v.areaWidth) return false;
    }
    return panel->IsShownOnScreen();
  });
  std::vector<std::string> seen;
  for (wxWindow* c : panel->GetChildren()) {
    auto* box = dynamic_cast<wxTextCtrl*>(c);
    if (!box || box->GetValue().empty() || (box->GetWindowStyle() & wxTE_PASSWORD)) continue;
    const EntryView v = ViewOf(box);
    ASSERT_TRUE(v.ok);
    const std::string value = box->GetValue().utf8_string();
    seen.push_back(value);
    // Centred text has a negative offset; a positive one hides the first letters.
    EXPECT_LE(v.scrolled, 0) << "\"" << value << "\" scrolled by " << v.scrolled;
    EXPECT_LE(v.textWidth, v.areaWidth) << "\"" << value << "\" cut to " << v.areaWidth;
  }
  for (const char* value : {"Gate recorder", "GATE", "recorder-gate.north-yard.example", "nightwatchman"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), value), seen.end()) << value;
  ExpectReadable(panel, Name("client board panel"));
  ExpectEveryControlReachable(panel, w, Name("client_board_panel_shown"));
}

// A client board's name longer than its box has room for: shown whole, or from its first letter
// with the whole name in the box's tooltip, in both languages.
TEST_P(TextsWholeTest, ALongClientBoardNameIsWholeOrInItsTooltip) {
  const std::string name = "Gate recorder of the north yard, building 7";
  dvrSetupWindow* w = OpenIn("addcard client Client_0\nset board Client_0 name string " + name + "\n");
  ASSERT_NE(w, nullptr);
  ClickTab(w, dvrSetupWindow::kHardwarePage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kHardwarePage; }));
  ClickRow(w->GetBoardsList(), 0);
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardPanel() != nullptr && w->GetBoardPanel()->IsShownOnScreen(); }));
  wxTextCtrl* box = nullptr;
  for (wxWindow* c : w->GetBoardPanel()->GetChildren())
    if (auto* t = dynamic_cast<wxTextCtrl*>(c); t && t->GetValue().utf8_string() == name) box = t;
  ASSERT_NE(box, nullptr);
  const EntryView v = ViewOf(box);
  ASSERT_TRUE(v.ok);
  EXPECT_LE(v.scrolled, 0) << "the name's first letters are scrolled away by " << v.scrolled;
  if (v.textWidth > v.areaWidth)
    EXPECT_TRUE(box->GetToolTipText().StartsWith(wxString::FromUTF8(name)))
        << "cut to " << v.areaWidth << " without the whole name in its tooltip: " << box->GetToolTipText();
  // On screen the box shows its text from its left edge on: ink in its first quarter.
  Screenshot shot = TakeScreenshot(Name("long_client_board_name"));
  ASSERT_TRUE(shot.Ok());
  const wxRect r = ClientScreenRect(box);
  EXPECT_GT(shot.DistinctColours(wxRect(r.x, r.y, r.width / 4, r.height), 50), 3) << shot.Path();
}

// Sixteen cameras of this recorder and two of another one (this recorder seen through its own
// server): the camera list is one column that scrolls up and down, its scroll bar brings the last
// row into view, and a click selects it.
TEST_P(TextsWholeTest, EighteenCamerasInOneColumnEveryRowReachedByTheMouse) {
  const char* const password = "Lynx-4410";
  setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
  const std::string port = std::to_string(dvrtest::FreeLoopbackPort());
  auto camera = [](int i) {
    const std::string id = "cam" + std::to_string(i + 1);
    return "addcamera Null_0 " + std::to_string(i) + " " + id + "\nset camera " + id + " name string Test camera " +
           std::to_string(i + 1) + "\n";
  };
  std::string autoexec = "addcard null Null_0\n" + camera(0) + camera(1);
  autoexec += "adduser alice\nset user alice pass string " + dvr::HashPassword(password, 1000) +
              "\nset user alice c_remote int 1\nset user alice c_camsetup int 1\n"
              "addcard server srv\nset board srv maxconns int 8\nset board srv port int " + port +
              "\nstart\naddcard client far\nset board far ident string A\nset board far host string 127.0.0.1\n"
              "set board far port int " + port + "\nset board far username string alice\n"
              "set board far password string " + password + "\nset board far autoconnect int 1\n";
  StartIn(autoexec);
  auto far = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("far"));
  ASSERT_TRUE(far);
  ASSERT_TRUE(PumpUntil([&] { return far->IsConnected() && g_registry->GetCameras().size() == 4; }, 60000));
  ExecuteCommand("stop");
  for (int i = 2; i < 16; ++i) {
    std::istringstream lines(camera(i));
    for (std::string line; std::getline(lines, line);) ExecuteCommand(line);
  }
  ExecuteCommand("start");
  unsetenv("DVR_SERVER_ADDRESS");
  dvrSetupWindow* w = OpenWindow();
  ASSERT_NE(w, nullptr);
  g_registry->Users().SetCurrentUser(g_registry->Users().Find("alice"));
  ASSERT_NO_FATAL_FAILURE(SelectOnCameraPage(w, 0));
  wxListCtrl* list = w->GetCamerasList();
  ASSERT_EQ(list->GetItemCount(), 18);
  const int last = list->GetItemCount() - 1;
  // The rows are drawn in the list's one child window, the scroll bar beside it.
  wxWindow* rows = list->GetChildren().empty() ? list : list->GetChildren().GetFirst()->GetData();
  const wxSize visible = rows->GetClientSize();
  int column = -1;
  for (int row = 0; row <= last; ++row) {
    wxRect r;
    ASSERT_TRUE(list->GetItemRect(row, r));
    const wxString text = list->GetItemText(row);
    const int textWidth = list->GetTextExtent(text).x;
    EXPECT_GE(r.width, 16 + textWidth) << "\"" << text << "\" cut in its row";
    EXPECT_LE(r.x + 16 + textWidth, visible.x) << "\"" << text << "\" wider than the list";
    if (column < 0) column = r.x;
    EXPECT_EQ(r.x, column) << "\"" << text << "\" in another column";
  }
  // The list draws a text that its column cannot hold shortened ("Test camera..."): the column
  // is as wide as the list makes it for its rows, or wider.
  const int shown = list->GetColumnWidth(0);
  list->SetColumnWidth(0, wxLIST_AUTOSIZE);
  const int rowsNeed = list->GetColumnWidth(0);
  list->SetColumnWidth(0, shown);
  EXPECT_GE(shown, rowsNeed) << "rows shortened";
  // The scroll bar is where the list's outer rectangle leaves the window of its rows on the right.
  const wxRect outer = list->GetScreenRect();
  const wxRect inner = ClientScreenRect(rows);
  ASSERT_GE(outer.GetRight() - inner.GetRight(), 8) << "no scroll bar beside the rows";
  const wxPoint barBottom(inner.GetRight() + (outer.GetRight() - inner.GetRight() + 1) / 2, inner.GetBottom() - 4);
  auto lastShown = [&] {
    wxRect r;
    return list->GetItemRect(last, r) && r.y >= 0 && r.GetBottom() <= visible.y;
  };
  ASSERT_FALSE(lastShown()) << "the rows fit without scrolling";
  wxUIActionSimulator sim;
  for (int click = 0; click < 20 && !lastShown(); ++click) {
    sim.MouseMove(barBottom);
    Pump(30);
    sim.MouseClick();
    Pump(100);
  }
  ASSERT_TRUE(lastShown()) << "the scroll bar never reached the last row";
  // On a loaded machine a click can land before the scrolled rows are laid out: click again while
  // the row is not chosen.
  bool chosen = false;
  for (int click = 0; click < 3 && !chosen; ++click) {
    ClickRow(list, last);
    chosen = PumpUntil([&] { return w->GetSelectedCamera() == g_registry->GetCameras().back(); }, 3000);
  }
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(PumpUntil([&] { return w->GetCameraPanel() != nullptr; }));
  // On screen the last row is marked as the selected one.
  wxRect r;
  ASSERT_TRUE(list->GetItemRect(last, r));
  Screenshot shot = TakeScreenshot(Name("eighteen_cameras_last_selected"));
  ASSERT_TRUE(shot.Ok());
  const wxRect onScreen(list->ClientToScreen(r.GetTopLeft()), r.GetSize());
  const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  const uint32_t rgb = (uint32_t(mark.Red()) << 16) | (uint32_t(mark.Green()) << 8) | mark.Blue();
  EXPECT_GT(shot.CountNear(onScreen, rgb, 24),
            onScreen.width * onScreen.height / 4)
      << shot.Path();
  ExpectReadable(w->GetNotebook()->GetPage(dvrSetupWindow::kCameraPage), Name("eighteen cameras page"));
  ExpectEveryControlReachable(w->GetCameraPanel(), w, Name("eighteen_cameras_panel_shown"));
}

// ----- long lists -----

// The window of a list's rows (its one child; the scroll bar is beside it).
wxWindow* RowsOf(wxListCtrl* list) {
  return list->GetChildren().empty() ? list : list->GetChildren().GetFirst()->GetData();
}

bool RowShown(wxListCtrl* list, int row) {
  wxRect r;
  return list->GetItemRect(row, r) && r.y >= 0 && r.GetBottom() <= RowsOf(list)->GetClientSize().y;
}

// Every row in one column, its text whole in its row and inside the list's visible width.
void ExpectOneWholeColumn(wxListCtrl* list, int iconWidth, const std::string& what) {
  const int visible = RowsOf(list)->GetClientSize().x;
  int column = -1;
  for (int row = 0; row < list->GetItemCount(); ++row) {
    wxRect r;
    ASSERT_TRUE(list->GetItemRect(row, r)) << what;
    const wxString text = list->GetItemText(row);
    const int textWidth = list->GetTextExtent(text).x;
    EXPECT_GE(r.width, iconWidth + textWidth) << what << ": \"" << text << "\" cut in its row";
    EXPECT_LE(r.x + iconWidth + textWidth, visible) << what << ": \"" << text << "\" wider than the list";
    if (column < 0) column = r.x;
    EXPECT_EQ(r.x, column) << what << ": \"" << text << "\" in another column";
  }
}

// Turns the wheel over the list's rows until the last one is in view (false when it never comes).
bool WheelToLastRow(wxListCtrl* list) {
  const int last = list->GetItemCount() - 1;
  const wxRect rows = ClientScreenRect(RowsOf(list));
  wxUIActionSimulator().MouseMove(rows.x + rows.width / 2, rows.y + rows.height / 2);
  Pump(50);
  for (int turn = 0; turn < 20 && !RowShown(list, last); ++turn) {
    if (!WheelClicks(5, 2)) return false;
    PumpUntil([&] { return RowShown(list, last); }, 300);
  }
  return RowShown(list, last);
}

uint32_t Rgb(const wxColour& c) { return (uint32_t(c.Red()) << 16) | (uint32_t(c.Green()) << 8) | c.Blue(); }

// On a screenshot, the selected row is marked, and its text is drawn to the end of its whole width
// (a text cut or shortened to "..." ends before that).
void ExpectSelectedRowDrawnWhole(wxListCtrl* list, int row, const std::string& name) {
  wxRect r;
  ASSERT_TRUE(list->GetItemRect(row, r, wxLIST_RECT_LABEL)) << name;
  Screenshot shot = TakeScreenshot(name);
  ASSERT_TRUE(shot.Ok());
  const wxRect onScreen(list->ClientToScreen(r.GetTopLeft()), r.GetSize());
  const uint32_t mark = Rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
  EXPECT_GT(shot.CountNear(onScreen, mark, 24), onScreen.width * onScreen.height / 4) << shot.Path();
  // The rightmost column of the row where the text's ink differs from the mark.
  int inkRight = -1;
  for (int x = onScreen.x; x <= onScreen.GetRight(); ++x)
    if (shot.CountNear(wxRect(x, onScreen.y, 1, onScreen.height), mark, 60) < onScreen.height) inkRight = x;
  const int textRight = onScreen.x + list->GetTextExtent(list->GetItemText(row)).x;
  EXPECT_GE(inkRight, textRight - 12) << name << ": \"" << list->GetItemText(row) << "\" drawn to " << inkRight
                                      << ", its text ends at " << textRight << " (" << shot.Path() << ")";
}

// Fifteen boards and fourteen users, one with a long name: each list is one column that the wheel
// scrolls, and its last row, reached so, is chosen by a click and shown whole.
TEST_F(SetupWindowTest, LongBoardAndUserListsScrollInOneColumn) {
  std::string autoexec = "addcard null Null_0\naddcard server Server_1\naddcard client Client_2\n";
  for (int i = 3; i < 15; ++i) autoexec += "addcard http HTTP_" + std::to_string(i) + "\n";
  const char* const users[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace",
                               "heidi", "ivan", "judy", "mallory", "oscar", "peggy", "bartholomewmaximilianson"};
  for (const char* u : users) autoexec += std::string("adduser ") + u + "\nset user " + u + " c_users int 1\n";
  autoexec += "set user alice c_brdsetup int 1\n";
  dvrSetupWindow* w = Open(autoexec);
  ASSERT_NE(w, nullptr);
  g_registry->Users().SetCurrentUser(g_registry->Users().Find("alice"));
  struct Case {
    int page;
    const char* name;
    size_t rows;
    std::function<wxListCtrl*()> list;
    std::function<bool()> lastChosen;
  } cases[] = {
      {dvrSetupWindow::kHardwarePage, "boards", 15, [&] { return w->GetBoardsList(); },
       [&] { return w->GetSelectedBoard() == g_registry->GetBoards().back(); }},
      {dvrSetupWindow::kUserPage, "users", 14, [&] { return w->GetUsersList(); },
       [&] { return w->GetSelectedUser() && w->GetSelectedUser()->GetName() == "bartholomewmaximilianson"; }},
  };
  for (const Case& c : cases) {
    ClickTab(w, c.page);
    ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == c.page; })) << c.name;
    wxListCtrl* list = c.list();
    ASSERT_EQ(static_cast<size_t>(list->GetItemCount()), c.rows) << c.name;
    ExpectOneWholeColumn(list, 0, c.name);
    const int last = list->GetItemCount() - 1;
    ASSERT_FALSE(RowShown(list, last)) << c.name << ": the rows fit without scrolling";
    ASSERT_TRUE(WheelToLastRow(list)) << c.name << ": the wheel never brought the last row";
    bool chosen = false;
    for (int click = 0; click < 3 && !chosen; ++click) {
      ClickRow(list, last);
      chosen = PumpUntil(c.lastChosen, 3000);
    }
    ASSERT_TRUE(chosen) << c.name;
    wxUIActionSimulator().MouseMove(ClientScreenRect(w->GetNotebook()).GetBottomRight() - wxPoint(4, 4));
    Pump(100);
    ExpectSelectedRowDrawnWhole(list, last, std::string("long_list_") + c.name);
    // The buttons and the panel right of the list are not covered by it.
    EXPECT_GT(w->GetAddButton(c.page)->GetRect().x, list->GetRect().GetRight()) << c.name;
    ExpectReadable(w->GetNotebook()->GetPage(c.page), std::string(c.name) + " page");
  }
}

// The list dialog: one column however many rows, the wheel scrolls it, a long row is whole.
TEST(ListDialog, ManyRowsInOneColumnScrolledByTheWheel) {
  dvrListDialog dialog(nullptr, "Add camera");
  for (int i = 0; i < 40; ++i) dialog.AddItem(i, wxString::Format("Null_0 input %d", i + 1));
  dialog.AddItem(99, "Gate recorder of the north yard, building 7: camera 12");
  bool looked = false;
  RunListDialog(dialog, [&](dvrListDialog& d) {
    looked = true;
    wxListCtrl* list = d.GetList();
    ExpectOneWholeColumn(list, 0, "list dialog");
    const int last = list->GetItemCount() - 1;
    EXPECT_FALSE(RowShown(list, last));
    EXPECT_TRUE(WheelToLastRow(list)) << "the wheel never brought the last row";
    ClickRow(list, last);
    PumpUntil([&] { return list->GetItemState(last, wxLIST_STATE_SELECTED) != 0; });
    wxUIActionSimulator().MouseMove(ClientScreenRect(d.GetOkButton()).GetTopLeft() - wxPoint(4, 4));
    Pump(100);
    ExpectSelectedRowDrawnWhole(list, last, "list_dialog_long_row");
    Click(d.GetCancelButton());
  });
  EXPECT_TRUE(looked);
}

// ----- panels that fit the window: every control within reach -----

class PanelsFitTest : public TextsWholeTest {};

// Each kind of panel at this display's size (the suite runs at 1280 x 1024 and again at 1024 x 768)
// in both languages.
TEST_P(PanelsFitTest, EveryControlOfEveryPanelKindIsReachable) {
  dvrSetupWindow* w = OpenIn(
      "addcard null nb\naddcamera nb 0 gate\nset camera gate name string Gate\n"
      "addcard http hb\naddcamera hb 0 web\nset camera web name string Web\n"
      "addcard hicap hc\naddcard xecap xc\naddcard usbcap uc\naddcard server sv\naddcard client cl\n"
      "adduser bob\nset user bob c_brdsetup int 1\nset user bob c_camsetup int 1\nset user bob c_users int 1\n");
  ASSERT_NE(w, nullptr);
  g_registry->Users().SetCurrentUser(g_registry->Users().Find("bob"));
  const std::string size = std::to_string(wxDisplay(w).GetGeometry().width) + "x" +
                           std::to_string(wxDisplay(w).GetGeometry().height);
  ExpectEveryControlReachable(w->GetProgramPanel(), w, Name("fit_program_" + size));
  struct Kind {
    int page;
    const char* name;
    std::function<wxListCtrl*()> list;
    std::function<dvrSettingPanel*()> panel;
  };
  auto board = [&](const char* name) {
    return Kind{dvrSetupWindow::kHardwarePage, name, [&] { return w->GetBoardsList(); }, [&] { return w->GetBoardPanel(); }};
  };
  auto camera = [&](const char* name) {
    return Kind{dvrSetupWindow::kCameraPage, name, [&] { return w->GetCamerasList(); }, [&] { return w->GetCameraPanel(); }};
  };
  // The capture cards' families are there only where their hardware is found.
  std::vector<std::string> boards;
  for (const auto& b : g_registry->GetBoards()) boards.push_back(b->GetName());
  for (const char* always : {"nb", "hb", "sv", "cl"})
    ASSERT_NE(std::find(boards.begin(), boards.end(), always), boards.end()) << always;
  std::vector<Kind> kinds;
  for (const std::string& b : boards) kinds.push_back(board(b.c_str()));
  kinds.push_back(camera("Gate"));
  kinds.push_back(camera("Web"));
  kinds.push_back({dvrSetupWindow::kUserPage, "bob", [&] { return w->GetUsersList(); }, [&] { return w->GetUserPanel(); }});
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    if (w->GetNotebook()->GetSelection() != k.page) ClickTab(w, k.page);
    ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == k.page; }));
    wxListCtrl* list = k.list();
    int row = -1;
    for (int i = 0; i < list->GetItemCount(); ++i)
      if (list->GetItemText(i) == k.name || list->GetItemText(i).EndsWith(wxString(" - ") + k.name)) row = i;
    ASSERT_GE(row, 0);
    dvrSettingPanel* before = k.panel();
    ClickRow(list, row);
    ASSERT_TRUE(PumpUntil([&] { return k.panel() && k.panel() != before && k.panel()->IsShownOnScreen(); }));
    ExpectEveryControlReachable(k.panel(), w, Name(std::string("fit_") + k.name + "_" + size));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PanelsFitTest, ::testing::Values("default", "fi_FI"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "fi_FI" ? std::string("Finnish") : std::string("English");
                         });

// The labels of a Remote menu's items; empty when there is no such menu.
std::vector<std::string> MenuLabels(wxMenu* menu) {
  std::vector<std::string> out;
  if (!menu) return out;
  for (wxMenuItem* item : menu->GetMenuItems()) out.push_back(item->GetItemLabelText().utf8_string());
  return out;
}

// A client board added in the settings window is in the main window's and the live view's Remote
// menus at once (the live view's menu bar shows the menu), renamed there as it is renamed, and
// gone when it is deleted.
TEST_F(SetupWindowTest, RemoteMenusFollowTheClientBoardsAddedHere) {
  rec_ = std::make_unique<Recorder>(kTwoCameras);
  ExecuteCommand("openwindow live");
  ASSERT_TRUE(PumpUntil([] { return g_guiManager->GetWindow(dvrWindowKind::Live) != nullptr; }));
  auto* live = dynamic_cast<dvrCameraParentWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)->GetFrame());
  auto* main = dynamic_cast<dvrMainWindow*>(g_guiManager->GetMainFrame());
  ASSERT_TRUE(live && main);
  ExecuteCommand("openwindow setup");
  dvrSetupWindow* w = Window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return live->IsShownOnScreen() && w->IsShownOnScreen(); }));
  EXPECT_EQ(live->GetRemoteMenu(), nullptr);
  live->Raise();
  PumpUntil([&] { return live->IsActive(); });
  const wxRect bar(live->GetScreenRect().x, live->GetScreenRect().y, live->GetSize().x,
                   ClientScreenRect(live).y - live->GetScreenRect().y);
  Screenshot before = TakeScreenshot("live_menu_bar_without_remote");
  w->Raise();
  PumpUntil([&] { return w->IsActive(); });
  ClickTab(w, dvrSetupWindow::kHardwarePage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kHardwarePage; }));
  ListChooser chooser({5});  // "TCP/IP Client"
  Click(w->GetAddButton(dvrSetupWindow::kHardwarePage));
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardsList()->GetItemCount() == 2; }));
  ExecuteCommand("set board Client_1 host string 10.0.0.7");
  const std::string added = "1 - " + g_registry->GetBoards()[1]->GetSettings()->GetString("name") + " (10.0.0.7)";
  EXPECT_TRUE(PumpUntil([&] { return MenuLabels(main->GetRemoteMenu()) == std::vector<std::string>{added}; }))
      << "main window";
  EXPECT_TRUE(PumpUntil([&] { return MenuLabels(live->GetRemoteMenu()) == std::vector<std::string>{added}; }))
      << "live view";
  live->Raise();
  Screenshot with;
  PumpUntil([&] {
    with = TakeScreenshot("live_menu_bar_with_remote");
    return with.Ok() && before.Ok() && DifferingPixels(before, with, bar) > 20;
  }, 5000);
  EXPECT_GT(DifferingPixels(before, with, bar), 20) << "the live view's menu bar shows no new title";
  ExecuteCommand("set board Client_1 name string South");
  EXPECT_TRUE(PumpUntil([&] { return MenuLabels(main->GetRemoteMenu()) == std::vector<std::string>{"1 - South (10.0.0.7)"}; }));
  EXPECT_TRUE(PumpUntil([&] { return MenuLabels(live->GetRemoteMenu()) == std::vector<std::string>{"1 - South (10.0.0.7)"}; }));
  w->Raise();
  PumpUntil([&] { return w->IsActive(); });
  ClickRow(w->GetBoardsList(), 1);
  ASSERT_TRUE(PumpUntil([&] { return w->GetBoardPanel() != nullptr; }));
  Click(w->GetDeleteButton(dvrSetupWindow::kHardwarePage));
  EXPECT_TRUE(PumpUntil([&] { return MenuLabels(main->GetRemoteMenu()).empty(); }));
  EXPECT_TRUE(PumpUntil([&] { return live->GetRemoteMenu() == nullptr; }));
}

// ----- refusals told, names followed -----

// An add that the recorder refuses says why in a message box, in the program's language.
TEST_P(TextsWholeTest, AUserWhoseNameExistsIsRefusedWithAMessage) {
  dvrSetupWindow* w = OpenIn("adduser viewer\nset user viewer c_users int 1\n");
  ASSERT_NE(w, nullptr);
  g_registry->Users().SetCurrentUser(g_registry->Users().Find("viewer"));
  ClickTab(w, dvrSetupWindow::kUserPage);
  ASSERT_TRUE(PumpUntil([&] { return w->GetNotebook()->GetSelection() == dvrSetupWindow::kUserPage; }));
  auto asked = std::make_shared<std::vector<ShownEntry>>();
  auto told = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(PostButton(w->GetAddButton(dvrSetupWindow::kUserPage)), ExpectEntry(asked, "viewer", wxID_OK),
                ExpectMessage(told, wxID_OK));
  ASSERT_EQ(told->size(), 1u) << "no message for a refused add";
  EXPECT_NE((*told)[0].message.find("viewer"), std::string::npos) << (*told)[0].message;
  EXPECT_EQ((*told)[0].caption, Tr("Vantor DVR"));
  EXPECT_EQ(g_registry->GetUsers().size(), 1u);
}

// A camera renamed in its panel: its row in the list and its live window's caption follow; an
// empty title is refused with a message and the name stays.
TEST_P(TextsWholeTest, ARenamedCameraIsFollowedAndAnEmptyTitleRefused) {
  StartIn(std::string(kTwoCameras) + "start\n");
  ExecuteCommand("openwindow live");
  ASSERT_TRUE(PumpUntil([] { return g_guiManager->GetWindow(dvrWindowKind::Live) != nullptr; }));
  dvrSetupWindow* w = OpenWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_NO_FATAL_FAILURE(SelectOnCameraPage(w, 0));
  const int nameId = dvrSettingPanel::kTextBase + g_registry->GetCameras()[0]->GetSettings()->FindKey("name");
  auto* box = dynamic_cast<wxTextCtrl*>(w->GetCameraPanel()->FindWindow(nameId));
  ASSERT_NE(box, nullptr);
  auto enter = [&](const wxString& text) {
    box->ChangeValue(text);
    wxCommandEvent ev(wxEVT_TEXT_ENTER, nameId);
    ev.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(ev);
  };
  enter("Front door");
  EXPECT_EQ(g_registry->GetCameras()[0]->GetSettings()->GetString("name"), "Front door");
  EXPECT_TRUE(PumpUntil([&] { return w->GetCamerasList()->GetItemText(0) == "1 - Front door"; }))
      << w->GetCamerasList()->GetItemText(0);
  auto* live = dynamic_cast<dvrCameraParentWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)->GetFrame());
  ASSERT_NE(live, nullptr);
  dvrCameraWindow* gate = nullptr;
  for (int i = 0; i < live->GetCount(); ++i)
    if (live->GetWindowAt(i)->GetCameraId() == "gate") gate = live->GetWindowAt(i);
  ASSERT_NE(gate, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return gate->GetTitle().Contains("Front door"); })) << gate->GetTitle();
  EXPECT_TRUE(PumpUntil([&] { return gate->GetShownTitle().Contains("Front door"); })) << "caption drawn";
  auto told = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG({
    enter("  ");
    PumpUntil([&] { return !told->empty(); });
  }, ExpectMessage(told, wxID_OK));
  ASSERT_EQ(told->size(), 1u) << "an empty title taken without a word";
  EXPECT_EQ(g_registry->GetCameras()[0]->GetSettings()->GetString("name"), "Front door");
  EXPECT_EQ(box->GetValue(), "Front door");
  Pump(100);  // nothing is to change: a moment for a wrong change to show
  EXPECT_EQ(w->GetCamerasList()->GetItemText(0), "1 - Front door");
}

INSTANTIATE_TEST_SUITE_P(Languages, TextsWholeTest, ::testing::Values("default", "fi_FI"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "fi_FI" ? std::string("Finnish") : std::string("English");
                         });

// The camera page's Picture row says why a camera gives no picture, and follows it while shown.
TEST_F(SetupWindowTest, ACameraWithoutPicturesSaysWhyOnItsPage) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(dvrtest::FreeLoopbackPort()) + "/x.jpg";
  dvrSetupWindow* w =
      Open("addcard http hb\naddcamera hb 1 web 5\nset camera web url string " + closed + "\nstart\n");
  ASSERT_NE(w, nullptr);
  SelectOnCameraPage(w, 0);
  auto row = [&]() -> wxTextCtrl* {
    wxWindow* panel = w->GetCameraPanel();
    for (wxWindow* c : panel ? panel->GetChildren() : wxWindowList())
      if (auto* t = dynamic_cast<wxTextCtrl*>(c); t && t->GetValue().StartsWith("No picture")) return t;
    return nullptr;
  };
  ASSERT_TRUE(PumpUntil([&] { return row() && row()->GetValue() == "No picture: the camera is not enabled."; }, 20000));
  ExecuteCommand("set camera web enable int 1");
  ASSERT_TRUE(PumpUntil(
      [&] { return row() && row()->GetValue() == "No picture: no connection (the connection was refused)."; }, 20000));
  EXPECT_TRUE(row()->IsShownOnScreen());
  // The page may be wider than its window: scrolled to the row, as a user would.
  dvrSettingPanel* panel = w->GetCameraPanel();
  int ppuX = 0, ppuY = 0;
  panel->GetScrollPixelsPerUnit(&ppuX, &ppuY);
  const wxPoint at = panel->CalcUnscrolledPosition(row()->GetPosition());
  if (ppuX > 0) panel->Scroll(std::max(0, at.x - 150) / ppuX, -1);
  // The row shows text: dark glyphs in its box.
  const wxRect box = ClientScreenRect(row());
  Screenshot shot = ShotWhen("camera_page_no_picture",
                                  [&](const Screenshot& s) { return s.CountNear(box, 0x000000, 90) > 20; });
  ASSERT_TRUE(shot.Ok());
  EXPECT_GT(shot.CountNear(box, 0x000000, 90), 20) << shot.Path();
}

}  // namespace
