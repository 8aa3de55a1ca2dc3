// The main window on a real display: placement, title, icons, menus, and its close handling.
#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statbmp.h>

#include "capture/board.h"
#include "capture/lists.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "tests/gui/fake_windows.h"
#include "tests/support_gui/expect_dialogs.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;
using fakes::J;

// Returns null when there is no GUI manager or when the Main window slot does not hold a
// dvrMainWindow, so the tests can ASSERT on it rather than crash.
dvrMainWindow* Main() {
  return g_guiManager ? dynamic_cast<dvrMainWindow*>(g_guiManager->GetWindow(dvrWindowKind::Main)) : nullptr;
}

// Sends a menu command straight through the window's event handler, synchronously, just as the
// menu would on the user's choice; any dialog it opens must be caught by the wxTEST_DIALOG
// wrapping the call.
void Menu(wxWindow* w, int id) {
  wxCommandEvent ev(wxEVT_MENU, id);
  ev.SetEventObject(w);
  w->GetEventHandler()->ProcessEvent(ev);
}

// Base configuration for every test: the customer string "Gate" is what the title check expects,
// and extra lines from a test are appended after these two.
const char* kBase = "set global global customer string Gate\nset global global startmode int 1\n";

class MainWindowTest : public ::testing::Test {
 protected:
  // Every "addcard client" line in a test's configuration builds a FakeClientBoard through this
  // factory, so no real connection is made.
  void SetUp() override {
    fakes::RegisterFakes();
    RegisterBoardFamily(kFamilyClient, [] { return std::make_shared<fakes::FakeClientBoard>(); });
  }
  // The recorder is destroyed first, while the board family and fakes it was built with are still
  // registered; the short pump then lets events queued by the teardown run before the next test.
  void TearDown() override {
    rec_.reset();
    UnregisterBoardFamily(kFamilyClient);
    fakes::UnregisterFakes();
    Pump(20);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; callers repeat
  // the check with ASSERT_NE before using the window.
  dvrMainWindow* Start(const std::string& extra = "") {
    rec_ = std::make_unique<Recorder>(std::string(kBase) + extra);
    dvrMainWindow* w = Main();
    EXPECT_NE(w, nullptr);
    return w;
  }
  // The remote viewer's connect: every board connects; the names are kept.
  std::vector<std::string>& FakeConnect() {
    // The callback captures the fixture, so it stays usable only while the fixture lives; it
    // records each board's name and reports success, and the returned reference lets tests see
    // names added later.
    dvrRemoteViewerSupport remote;
    remote.connect = [this](const std::shared_ptr<dvrBoard>& b) {
      connected_.push_back(b->GetName());
      return true;
    };
    g_guiManager->SetRemoteViewerSupport(remote);
    return connected_;
  }
  std::unique_ptr<Recorder> rec_;
  std::vector<std::string> connected_;
};

// The icons' own colours, one per icon, as drawn in resources/icons.
const uint32_t kIconColours[4] = {0x1F4E9A, 0xF08C1E, 0x2E9E44, 0x3C8CE6};

// The frame must be horizontally centred in display 0's client area, with its last row one above
// that area's last row, and 400 pixels wide; each icon colour must show up more than 20 times,
// within tolerance 4, inside the list's screen rectangle.
TEST_F(MainWindowTest, SitsAtTheBottomCentreWithItsTitleAndIcons) {
  dvrMainWindow* w = Start();
  ASSERT_NE(w, nullptr);
  // The title is set by the window's timer, so the test pumps until it appears instead of reading
  // it right after start.
  ASSERT_TRUE(PumpUntil([&] { return w->GetTitle() == "Vantor DVR - Gate - Not logged in"; }));
  wxRect area = wxDisplay(0u).GetClientArea();
  ASSERT_TRUE(PumpUntil([&] { return FrameScreenRect(w).GetPosition() == w->BottomCentre(); }));
  Screenshot shot = TakeScreenshot("main_window");
  ASSERT_TRUE(shot.Ok());
  wxRect frame = FrameScreenRect(w);
  EXPECT_EQ(frame.x, area.width / 2 - frame.width / 2);
  EXPECT_EQ(frame.GetBottom(), area.GetBottom() - 1);
  EXPECT_EQ(frame.width, 400);
  wxRect list = ClientScreenRect(w->GetList());
  for (uint32_t c : kIconColours) EXPECT_GT(shot.CountNear(list, c, 4), 20) << std::hex << c;
  EXPECT_EQ(w->GetList()->GetItemCount(), 4);
  EXPECT_EQ(w->GetList()->GetItemText(1), "Recordings");
  EXPECT_TRUE(w->GetTimer()->IsRunning());
  EXPECT_EQ(w->GetTimer()->GetInterval(), 40);
  EXPECT_TRUE(w->HasFlag(wxSTAY_ON_TOP));
  EXPECT_FALSE(w->HasFlag(wxRESIZE_BORDER));
  // The title follows the recorder's name within a tick.
  ExecuteCommand("set global global customer string North");
  EXPECT_TRUE(PumpUntil([&] { return w->GetTitle() == "Vantor DVR - North - Not logged in"; }));
}

// An empty resources/vendor file is enough to add branding; reopening the windows rebuilds the
// main window, so the pointer is fetched again through Main().
TEST_F(MainWindowTest, BrandingMakesTheFrameWider) {
  dvrMainWindow* w = Start();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetBranding(), nullptr);
  dvrtest::WriteFile(*rec_ / "resources/vendor", "");
  ExecuteCommand("reopenwindow *");
  Pump(100);
  w = Main();
  ASSERT_NE(w, nullptr);
  // With branding, the frame grows to 600 and the list gives up 200 pixels of client width to the
  // branding panel, which starts exactly where the list ends.
  EXPECT_EQ(w->GetSize().x, 600);
  ASSERT_NE(w->GetBranding(), nullptr);
  EXPECT_EQ(w->GetList()->GetSize().x, w->GetClientSize().x - 200);
  EXPECT_EQ(w->GetBranding()->GetPosition().x, w->GetClientSize().x - 200);
}

TEST_F(MainWindowTest, IconsOpenTheirWindows) {
  dvrMainWindow* w = Start();
  ASSERT_NE(w, nullptr);
  std::string opened;
  g_guiManager->SetLauncher([&](const std::string& folder) {
    opened = folder;
    return true;
  });
  const dvrWindowKind kinds[3] = {dvrWindowKind::Live, dvrWindowKind::Viewer, dvrWindowKind::Setup};
  // Items 0 to 2 open the Live, Viewer and Setup windows; item 3 is checked after the loop, since
  // it calls the launcher with "Gallery" and creates that folder under the recorder's directory.
  for (int i = 0; i < 4; ++i) {
    wxListEvent ev(wxEVT_LIST_ITEM_ACTIVATED, w->GetList()->GetId());
    ev.SetEventObject(w->GetList());
    ev.m_itemIndex = i;
    w->GetList()->GetEventHandler()->ProcessEvent(ev);
    if (i < 3) EXPECT_NE(g_guiManager->GetWindow(kinds[i]), nullptr) << i;
  }
  EXPECT_EQ(opened, "Gallery");
  EXPECT_TRUE(wxDirExists(wxString::FromUTF8(*rec_ / "Gallery")));
}

// On a machine without a program for folders the Gallery icon tells the user where the folder is.
TEST_F(MainWindowTest, AGalleryThatCannotBeOpenedIsToldToTheUser) {
  // A launcher that always fails forces the fallback: exactly one message naming the folder's full
  // path, and a log line.
  dvrMainWindow* w = Start();
  ASSERT_NE(w, nullptr);
  g_guiManager->SetLauncher([](const std::string&) { return false; });
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxListEvent ev(wxEVT_LIST_ITEM_ACTIVATED, w->GetList()->GetId());
  ev.SetEventObject(w->GetList());
  ev.m_itemIndex = 3;
  wxTEST_DIALOG(w->GetList()->GetEventHandler()->ProcessEvent(ev), ExpectMessage(seen, wxID_OK));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE((*seen)[0].message.find(*rec_ / "Gallery"), std::string::npos) << (*seen)[0].message;
  EXPECT_NE(dvrtest::ReadFile(*rec_ / "vantor.log").find("could not be opened"), std::string::npos);
}

TEST_F(MainWindowTest, RemoteItemsKeepTheirBoards) {
  // Null boards sit at indexes 0 and 2 and client boards at 1 and 3; only the client boards get
  // Remote items, with ids 20481 and 20483 paired with indexes 1 and 3 in the labels.
  dvrMainWindow* w = Start(
      "addcard null nb0\naddcard client c1\naddcard null nb2\naddcard client c3\n"
      "set board c1 name string One\nset board c1 host string 10.0.0.1\n"
      "set board c3 name string Three\nset board c3 host string 10.0.0.3\n");
  ASSERT_NE(w, nullptr);
  std::vector<std::string>& connected = FakeConnect();
  wxMenu* menu = w->GetRemoteMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->GetMenuItemCount(), 2u);
  ASSERT_NE(menu->FindItem(20481), nullptr);
  ASSERT_NE(menu->FindItem(20483), nullptr);
  EXPECT_EQ(menu->FindItem(20481)->GetItemLabelText(), "1 - One (10.0.0.1)");
  EXPECT_EQ(menu->FindItem(20483)->GetItemLabelText(), "3 - Three (10.0.0.3)");
  // The boards' indexes shift; the item still names board c3.
  ExecuteCommand("delcard c1");
  Menu(w, 20483);
  ASSERT_TRUE(PumpUntil([] { return J().Has("create viewer source 9 board c3"); }));
  EXPECT_EQ(connected, std::vector<std::string>{"c3"});
  // The deleted board's item does nothing.
  Menu(w, 20481);
  Pump(100);
  EXPECT_EQ(connected.size(), 1u);
}

// The labels of the Remote menu's items.
std::vector<std::string> Labels(wxMenu* menu) {
  std::vector<std::string> out;
  // A null menu yields an empty list, so a missing Remote menu compares equal to a menu with no
  // items.
  if (!menu) return out;
  for (wxMenuItem* item : menu->GetMenuItems()) out.push_back(item->GetItemLabelText().utf8_string());
  return out;
}

// The Remote menu follows the client boards as they are added, renamed and removed, without a
// restart; an item chosen after the change opens the board it now names.
TEST_F(MainWindowTest, TheRemoteMenuFollowsTheClientBoards) {
  // The null board at index 0 makes the client board's index 1 at first, so removing it later
  // shows the label's number following the current index.
  dvrMainWindow* w = Start("addcard null nb0\n");
  ASSERT_NE(w, nullptr);
  std::vector<std::string>& connected = FakeConnect();
  EXPECT_TRUE(Labels(w->GetRemoteMenu()).empty());
  struct Step {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> items;
  } steps[] = {
      {"added", {"addcard client far", "set board far name string North", "set board far host string 10.0.0.7"},
       {"1 - North (10.0.0.7)"}},
      {"renamed", {"set board far name string South"}, {"1 - South (10.0.0.7)"}},
      {"a board before it removed", {"delcard nb0"}, {"0 - South (10.0.0.7)"}},
  };
  // Each step applies its lines and then waits until the labels match, so a failure names the step
  // through SCOPED_TRACE.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (const std::string& line : s.lines) ExecuteCommand(line);
    EXPECT_TRUE(PumpUntil([&] { return Labels(w->GetRemoteMenu()) == s.items; }));
  }
  // The item of the shifted index opens the board it names.
  ASSERT_EQ(w->GetRemoteMenu()->GetMenuItemCount(), 1u);
  // The item is picked by position because its id may have changed with the board's index; it must
  // still open the board named "far".
  Menu(w, w->GetRemoteMenu()->FindItemByPosition(0)->GetId());
  ASSERT_TRUE(PumpUntil([] { return J().Has("create viewer source 9 board far"); }));
  EXPECT_EQ(connected, std::vector<std::string>{"far"});
  ExecuteCommand("delcard far");
  EXPECT_TRUE(PumpUntil([&] { return Labels(w->GetRemoteMenu()).empty(); }));
}

// Another recorder's recordings need the right the Recordings icon needs, with the same login.
TEST_F(MainWindowTest, RemoteItemNeedsTheRecordingsRight) {
  // Three cases: no login at all, a user whose c_rec is 0, and a user whose c_rec is 1; each also
  // needs a matching password.
  dvrMainWindow* w = Start(
      "addcard client c0\nset board c0 name string One\nset board c0 host string 127.0.0.1\n"
      "adduser bob\nset user bob pass string pw\nset user bob c_rec int 0\n"
      "adduser eve\nset user eve pass string pw2\nset user eve c_rec int 1\n");
  ASSERT_NE(w, nullptr);
  std::vector<std::string>& connected = FakeConnect();
  ASSERT_NE(w->GetRemoteMenu()->FindItem(20480), nullptr);
  struct Case {
    const char* user;
    const char* password;
    bool opens;
  };
  const Case cases[] = {{"", "", false}, {"bob", "pw", false}, {"eve", "pw2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // Logging out first makes each case ask for a login afresh; an empty user name cancels both
    // prompts, any other answers OK.
    ExecuteCommand("logout");
    auto asked = std::make_shared<std::vector<ShownEntry>>();
    auto seen = std::make_shared<std::vector<ShownMessage>>();
    const int answer = *c.user ? wxID_OK : wxID_CANCEL;
    if (c.opens) {
      wxTEST_DIALOG(Menu(w, 20480), ExpectEntry(asked, c.user, answer), ExpectEntry(asked, c.password, answer));
    } else {
      // A refusal shows two messages: the first is acknowledged and the second answered No, so the
      // login is not retried and the dialog sequence ends.
      wxTEST_DIALOG(Menu(w, 20480), ExpectEntry(asked, c.user, answer), ExpectEntry(asked, c.password, answer),
                    ExpectMessage(seen, wxID_OK), ExpectMessage(seen, wxID_NO));
    }
    EXPECT_EQ(asked->size(), 2u) << "the login the icons offer";
    if (c.opens) {
      EXPECT_TRUE(PumpUntil([] { return J().Has("create viewer source 9 board c0"); }));
      EXPECT_EQ(connected, std::vector<std::string>{"c0"});
    } else {
      Pump(200);
      EXPECT_TRUE(connected.empty()) << "nothing connects without the right";
      EXPECT_FALSE(J().Has("create viewer")) << "no viewer";
    }
  }
}

TEST_F(MainWindowTest, ClosingNeedsTheQuitRight) {
  // With a user defined, rights are checked, and a cancelled login must leave the window open, the
  // timer running and no quit requested.
  dvrMainWindow* w = Start("adduser bob\nset user bob pass string pw\n");
  ASSERT_NE(w, nullptr);
  auto asked = std::make_shared<std::vector<ShownEntry>>();
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(w->Close(), ExpectEntry(asked, "", wxID_CANCEL), ExpectEntry(asked, "", wxID_CANCEL),
                ExpectMessage(seen, wxID_OK), ExpectMessage(seen, wxID_NO));
  Pump(100);
  EXPECT_EQ(Main(), w);
  EXPECT_TRUE(w->IsShown());
  EXPECT_FALSE(QuitRequested());
  EXPECT_TRUE(w->GetTimer()->IsRunning());
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[1].message, "Retry login?");
  // Without users every right is granted: the close quits.
  ExecuteCommand("delusers");
  w->Close();
  EXPECT_TRUE(QuitRequested());
  EXPECT_FALSE(w->GetTimer()->IsRunning());
}

// With users defined an icon asks for a login with its right: a user who holds it opens the
// window, one who lacks it is told so and nothing opens.
TEST_F(MainWindowTest, IconsWithUsersOpenOnlyWhatTheUsersRightAllows) {
  // The user holds c_live but not c_rec, so item 0 (Live) is allowed and item 1 (Recordings) is
  // refused.
  dvrMainWindow* w = Start("adduser bob\nset user bob pass string pw\nset user bob c_live int 1\n");
  ASSERT_NE(w, nullptr);
  auto activate = [w](int i) {
    wxListEvent ev(wxEVT_LIST_ITEM_ACTIVATED, w->GetList()->GetId());
    ev.SetEventObject(w->GetList());
    ev.m_itemIndex = i;
    w->GetList()->GetEventHandler()->ProcessEvent(ev);
  };
  auto asked = std::make_shared<std::vector<ShownEntry>>();
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(activate(0), ExpectEntry(asked, "bob", wxID_OK), ExpectEntry(asked, "pw", wxID_OK));
  Pump(100);
  EXPECT_NE(g_guiManager->GetWindow(dvrWindowKind::Live), nullptr) << "bob may view live pictures";
  EXPECT_EQ(GetCurrentUserName(), "bob");
  EXPECT_TRUE(seen->empty());
  // "Recordings": bob lacks the right; he is told, declines to log in again, and nothing opens.
  wxTEST_DIALOG(activate(1), ExpectEntry(asked, "bob", wxID_OK), ExpectEntry(asked, "pw", wxID_OK),
                ExpectMessage(seen, wxID_OK), ExpectMessage(seen, wxID_NO));
  Pump(100);
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[0].message, "The user has no rights for this command.");
  EXPECT_EQ(g_guiManager->GetWindow(dvrWindowKind::Viewer), nullptr);
  EXPECT_EQ(J().created[static_cast<int>(dvrWindowKind::Viewer)], 0);
  EXPECT_NE(g_guiManager->GetWindow(dvrWindowKind::Live), nullptr) << "the live view stays";
  EXPECT_NE(dvrtest::ReadFile(*rec_ / "vantor.log").find("refused: no right c_rec"), std::string::npos);
  // Logged in with the right, the live icon asks nothing.
  const size_t questions = asked->size();
  activate(0);
  Pump(100);
  EXPECT_EQ(asked->size(), questions);
  Screenshot shot = TakeScreenshot("main_window_users");
  const wxRect list = ClientScreenRect(w->GetList());
  for (uint32_t c : kIconColours) EXPECT_GT(shot.CountNear(list, c, 4), 20) << std::hex << c;
}

TEST_F(MainWindowTest, LanguageItemChangesTheLanguageAndTellsSo) {
  dvrMainWindow* w = Start();
  ASSERT_NE(w, nullptr);
  dvrtest::LogCapture log;
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  // Menu item 257 switches to Finnish, and the confirming message has to be already in Finnish,
  // with the product name as its caption.
  wxTEST_DIALOG(Menu(w, 257), ExpectMessage(seen, wxID_OK));
  EXPECT_EQ(g_languageId, wxLANGUAGE_FINNISH_FINLAND);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].caption, "Vantor DVR");
  EXPECT_EQ((*seen)[0].message.rfind("Kieleksi on vaihdettu suomi. Osa teksteistä näkyy yhä järjestelmän kielellä", 0),
            0u)
      << (*seen)[0].message;
  EXPECT_TRUE(w->GetLanguageMenu()->IsChecked(257));
  // Rows that are not offered stay disabled; a line moves the mark too.
  for (int id = 259; id <= 261; ++id) EXPECT_FALSE(w->GetLanguageMenu()->IsEnabled(id)) << id;
  ExecuteCommand("language 56");
  EXPECT_TRUE(PumpUntil([&] { return w->GetLanguageMenu()->IsChecked(258); }));
  // g_languageId is global, so a final language command runs after the checks instead of leaving
  // this test's language for later tests.
  ExecuteCommand("language 0");
}

TEST_F(MainWindowTest, AboutNamesTheBuild) {
  dvrMainWindow* w = Start();
  ASSERT_NE(w, nullptr);
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(Menu(w, dvrMainWindow::kAboutId), ExpectMessage(seen, wxID_OK));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].caption, "About Vantor DVR");
  // Only the start of the message is fixed; the text after "Compiled: " depends on the build.
  EXPECT_EQ((*seen)[0].message.rfind("Vantor DVR\n\nCompiled: ", 0), 0u);
}

}  // namespace
