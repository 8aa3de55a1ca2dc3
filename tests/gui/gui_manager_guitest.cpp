// The GUI manager with stand-in windows: the window words, the live-was-open flag, the threads
// window words and questions come from, help pages and the language word.
#include "gui/gui_manager.h"

#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <wx/html/htmlwin.h>
#include <wx/intl.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

#include "capture/lists.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/prompt.h"
#include "core/system.h"
#include "gui/console_window.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tests/gui/fake_windows.h"
#include "tests/support_gui/expect_dialogs.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;
using fakes::J;

// Splits a command line into a command word and parameters with the interpreter's own tokenizer,
// without running anything.
dvrCommandArgs Line(const std::string& text) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(text, a);
  return a;
}

// Runs a window word's handler and gives its result.
int Word(const std::string& text) {
  // The handlers return their own 0 or 1. -1 means no manager exists, and -2 a word not dispatched
  // here, so a wrong dispatch never looks like a handler result.
  dvrCommandArgs a = Line(text);
  dvrGuiManager* m = g_guiManager;
  if (!m) return -1;
  std::string w = a.command;
  if (dvr::EqualsNoCase(w, "openwindow")) return m->OpenWindow(a);
  if (dvr::EqualsNoCase(w, "closewindow")) return m->CloseWindow(a);
  if (dvr::EqualsNoCase(w, "reopenwindow")) return m->ReOpenWindow(a);
  if (dvr::EqualsNoCase(w, "enlargewindow")) return m->EnlargeWindow(a);
  if (dvr::EqualsNoCase(w, "deenlargewindow")) return m->DeEnlargeWindow(a);
  if (dvr::EqualsNoCase(w, "language")) return m->Language(a);
  if (dvr::EqualsNoCase(w, "help")) return m->Help(a);
  return -2;
}

// Open asks the manager itself. Created reads the journal's counts, which count from the last
// RegisterFakes.
bool Open(dvrWindowKind k) { return g_guiManager && g_guiManager->GetWindow(k) != nullptr; }
int Created(dvrWindowKind k) { return J().created[static_cast<int>(k)]; }

// Cameras FrontDoor (first in the list) and Front on the test board; no window opens at start.
const char* kCameras =
    "set global global startmode int 1\n"
    "addcard null nb\n"
    "addcamera nb 0 FrontDoor 5\n"
    "addcamera nb 1 Front 5\n";

class GuiManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes::RegisterFakes(); }
  void TearDown() override {
    rec_.reset();
    fakes::UnregisterFakes();
    Pump(20);
  }
  // The ASSERT here ends only this helper, not the calling test.
  void Start(const std::string& autoexec = kCameras) {
    rec_ = std::make_unique<Recorder>(autoexec);
    ASSERT_NE(g_guiManager, nullptr);
  }
  std::unique_ptr<Recorder> rec_;
};

// These results are the handlers' as they stand. An unknown kind, an enlarge with nothing to
// enlarge and a close without a live window all give 1. A camera word with no live window or
// viewer gives 0.
TEST_F(GuiManagerTest, OpenWindowResults) {
  Start();
  struct Row {
    const char* line;
    int result;
  } rows[] = {
      {"openwindow nosuchkind", 1},
      {"openwindow camera", 0},
      {"openwindow camera *", 0},        // no live window
      {"openwindow camera Front", 0},    // no live window
      {"openwindow viewercamera *", 0},  // no viewer
      {"openwindow viewercamera", 0},
      {"enlargewindow 1 5", 1},  // nothing to enlarge
      {"reopenwindow x", 0},
      {"reopenwindow", 0},
      {"reopenwindow *", 1},
      {"closewindow camera Front", 1},
  };
  for (const Row& r : rows) EXPECT_EQ(Word(r.line), r.result) << r.line;
  // A star followed by a space is not taken as the star, and the earlier close reached no window,
  // so no closecamera line was written.
  dvrCommandArgs starSpace = Line("reopenwindow x");
  dvr::CopyField(starSpace.param[0], "* ");
  EXPECT_EQ(g_guiManager->ReOpenWindow(starSpace), 0);
  EXPECT_FALSE(J().Has("closecamera Front"));
}

// Start registers the program's own Live and Setup windows again, so they are removed once more
// after it. Opening them then gives 0 and logs the kind as not available.
TEST_F(GuiManagerTest, UnregisteredKindIsNotAvailable) {
  fakes::UnregisterFakes();
  Start();
  UnregisterWindowKind(dvrWindowKind::Live);  // the program's own windows
  UnregisterWindowKind(dvrWindowKind::Setup);
  dvrtest::LogCapture log;
  EXPECT_EQ(Word("openwindow setup"), 0);
  EXPECT_EQ(Word("openwindow live"), 0);
  EXPECT_TRUE(log.Contains("setup window: not available."));
  EXPECT_TRUE(log.Contains("live window: not available."));
}

// The start-up script runs before the windows exist; its window lines take effect once they do,
// after the start mode's own window.
TEST_F(GuiManagerTest, StartUpScriptOpensItsWindowsOnceTheyExist) {
  dvrtest::LogCapture log;
  Start(std::string(kCameras) + "set global global startmode int 0\nopenwindow console\nopenwindow setup\n");
  EXPECT_TRUE(Open(dvrWindowKind::Console));
  EXPECT_TRUE(Open(dvrWindowKind::Setup));
  EXPECT_TRUE(Open(dvrWindowKind::Live));
  EXPECT_EQ(Created(dvrWindowKind::Live), 1);
  EXPECT_EQ(Created(dvrWindowKind::Setup), 1);
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("not available"), std::string::npos) << line;
}

// Deleting the cameras after the windows are gone is the stop sequence's own order, not a fault.
TEST_F(GuiManagerTest, StopLogsNoWindowWordAsMissing) {
  Start();
  dvrtest::LogCapture log;
  rec_->Stop();
  EXPECT_TRUE(log.Contains("Exiting."));
  EXPECT_TRUE(log.Contains("Recorder stopped."));
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("not available"), std::string::npos) << line;
}

// Opening the console in between takes the focus, so the repeated, upper-case setup word can be
// seen to activate the existing frame rather than create another.
TEST_F(GuiManagerTest, SecondOpenRaisesTheOneWindow) {
  Start();
  EXPECT_EQ(Word("openwindow setup"), 1);
  EXPECT_EQ(Word("openwindow console"), 1);
  Pump(200);
  EXPECT_EQ(Word("openwindow SETUP"), 1);
  wxTopLevelWindow* setup = g_guiManager->GetFrame(dvrWindowKind::Setup);
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return setup->IsActive(); }));
  EXPECT_EQ(Created(dvrWindowKind::Setup), 1);
}

// "Front" matches its own identifier, not FrontDoor, which it prefixes. "Door" is a substring of
// FrontDoor only, and "Back" matches nothing. The star closes all windows first, then opens each
// camera in list order.
TEST_F(GuiManagerTest, CameraWordsFindTheExactIdentifierFirst) {
  Start();
  ASSERT_EQ(Word("openwindow live"), 1);
  EXPECT_EQ(Word("openwindow camera Front"), 1);
  EXPECT_TRUE(J().Has("camera live Front"));
  EXPECT_FALSE(J().Has("camera live FrontDoor"));
  EXPECT_EQ(Word("openwindow camera Door"), 1);  // contained in one identifier only
  EXPECT_TRUE(J().Has("camera live FrontDoor"));
  EXPECT_EQ(Word("openwindow camera Back"), 0);
  J().lines.clear();
  EXPECT_EQ(Word("openwindow camera *"), 1);
  std::vector<std::string> want = {"closeall live", "camera live FrontDoor", "camera live Front"};
  EXPECT_EQ(J().lines, want);
  EXPECT_EQ(Word("closewindow camera Front"), 1);
  EXPECT_TRUE(J().Has("closecamera Front"));
  EXPECT_EQ(Word("enlargewindow 2 7"), 1);
  EXPECT_EQ(Word("deenlargewindow 2"), 1);
  // A window number that does not parse gives 0. The de-enlarge line is journalled with 5 seconds,
  // although none were given.
  EXPECT_EQ(Word("enlargewindow two 7"), 0);
  EXPECT_TRUE(J().Has("enlarge 2 on 7"));
  EXPECT_TRUE(J().Has("enlarge 2 off 5"));
}

// The client family is registered only while Start runs, so "addcard client far" builds a
// FakeClientBoard. Local viewer cameras are owned playback copies placed at 50,800. Remote ones
// from the client board carry no position, and the test board nb is refused with 0.
TEST_F(GuiManagerTest, ViewerCamerasArePlaybackCopies) {
  RegisterBoardFamily(kFamilyClient, [] { return std::make_shared<fakes::FakeClientBoard>(); });
  Start(std::string(kCameras) + "addcard client far\n");
  UnregisterBoardFamily(kFamilyClient);
  ASSERT_EQ(Word("openwindow viewer"), 1);
  EXPECT_EQ(Word("openwindow viewercamera Front"), 1);
  EXPECT_TRUE(J().Has("camera viewer Front playback owns at 50,800"));
  EXPECT_EQ(Word("openwindow viewercamera Front nb r"), 0);  // a test board is no client board
  // Remote: a playback camera of the client board, where the viewer puts it.
  EXPECT_EQ(Word("openwindow viewercamera Front far r"), 1);
  EXPECT_TRUE(J().Has("camera viewer Front playback owns"));
  EXPECT_EQ(Word("openwindow viewercamera Nothing far r"), 0);
  J().lines.clear();
  EXPECT_EQ(Word("openwindow viewercamera *"), 1);
  std::vector<std::string> want = {"closeall viewer", "camera viewer FrontDoor playback owns at 50,800",
                                   "camera viewer Front playback owns at 50,800"};
  EXPECT_EQ(J().lines, want);
}

// Naming a board that is not a client board returns 1 but leaves the live window open and opens no
// viewer. Only a viewer that really opens closes the live window and sets the flag. A second
// viewer only shows the message, so the just-reopened live window stays and the viewer count stays
// 1.
TEST_F(GuiManagerTest, ViewerChecksComeBeforeTheLiveWindowCloses) {
  Start();
  ASSERT_EQ(Word("openwindow live"), 1);
  // A board that is no client board: nothing at all happens.
  EXPECT_EQ(Word("openwindow viewer nb"), 1);
  EXPECT_TRUE(Open(dvrWindowKind::Live));
  EXPECT_FALSE(Open(dvrWindowKind::Viewer));
  // A local viewer closes the live window and sets the flag.
  EXPECT_EQ(Word("openwindow viewer"), 1);
  EXPECT_FALSE(Open(dvrWindowKind::Live));
  EXPECT_TRUE(Open(dvrWindowKind::Viewer));
  EXPECT_TRUE(g_guiManager->LiveWasOpen());
  ASSERT_EQ(Word("openwindow live"), 1);
  // A second viewer: the message, and the live window stays.
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(
      {
        EXPECT_EQ(Word("openwindow viewer"), 1);
        Pump(100);
      },
      ExpectMessage(seen, wxID_OK));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].message, "A record viewer is already open. Please close it before opening another one.");
  EXPECT_EQ((*seen)[0].caption, "Vantor DVR");
  EXPECT_TRUE(Open(dvrWindowKind::Live));
  EXPECT_EQ(Created(dvrWindowKind::Viewer), 1);
}

// The viewer's destructor takes the flag and runs "openwindow live", so the live window is created
// a second time.
TEST_F(GuiManagerTest, ClosingTheViewerGivesTheLiveWindowBack) {
  Start();
  ASSERT_EQ(Word("openwindow live"), 1);
  ASSERT_EQ(Word("openwindow viewer"), 1);
  g_guiManager->GetFrame(dvrWindowKind::Viewer)->Close();
  ASSERT_TRUE(PumpUntil([] { return J().Has("destroy viewer"); }));
  EXPECT_TRUE(Open(dvrWindowKind::Live));
  EXPECT_EQ(Created(dvrWindowKind::Live), 2);
}

// RegisterFakes runs again on each pass to empty the journal. Reopen recreates the viewer but not
// the live window, because the flag is cleared. At stop the viewer's destruction does not bring
// the live window back, so Live is created only once.
TEST_F(GuiManagerTest, FlagClearedAtStopAndReopen) {
  struct Case {
    const char* name;
    bool reopen;
  } cases[] = {{"stop", false}, {"reopenwindow", true}};
  for (const Case& c : cases) {
    fakes::RegisterFakes();
    Start();
    ASSERT_EQ(Word("openwindow live"), 1);
    ASSERT_EQ(Word("openwindow viewer"), 1);
    if (c.reopen) {
      EXPECT_EQ(Word("reopenwindow *"), 1);
      ASSERT_TRUE(PumpUntil([] { return J().Has("destroy viewer"); }));
      Pump(50);
      EXPECT_FALSE(Open(dvrWindowKind::Live)) << c.name;
      EXPECT_TRUE(Open(dvrWindowKind::Viewer)) << c.name;
      EXPECT_EQ(Created(dvrWindowKind::Viewer), 2) << c.name;
    }
    rec_->Stop();
    Pump(50);
    EXPECT_EQ(Created(dvrWindowKind::Live), 1) << c.name;
    EXPECT_TRUE(J().Has("destroy viewer")) << c.name;
    rec_.reset();
  }
}

// Opening the viewer closes the live window, which is opened again afterwards. The hook is wrapped
// to copy the journal right after the manager's destruction, before any event is pumped, and
// restored after the stop.
TEST_F(GuiManagerTest, StopDestroysTheWindowsAtOnceInOrder) {
  Start();
  for (const char* k : {"live", "setup", "viewer", "console"}) Word(std::string("openwindow ") + k);
  Word("openwindow live");  // the viewer closed it
  J().lines.clear();
  dvrSubsystemHooks& h = SubsystemHooks();
  auto destroy = h.destroyGuiManager;
  std::vector<std::string> atStop;
  h.destroyGuiManager = [&] {
    destroy();
    atStop = J().lines;
  };
  rec_->Stop();
  h.destroyGuiManager = destroy;
  // Destroyed inside the stop, before anything is pumped: the live window the viewer closed
  // (its deletion was still pending), then the viewer, the settings and the live window.
  std::vector<std::string> want = {"destroy live", "destroy viewer", "destroy setup", "destroy live"};
  EXPECT_EQ(atStop, want);
  EXPECT_EQ(g_guiManager, nullptr);
}

// A help page is written first so the help word has a page to open. Each word runs on another
// thread and the thread is joined. Nothing must have happened until the GUI thread is pumped, and
// no window may be touched off that thread.
TEST_F(GuiManagerTest, WordsFromOtherThreadsArePostedNotAwaited) {
  Start();
  ASSERT_EQ(Word("openwindow live"), 1);
  std::filesystem::create_directories("help/en_GB");
  dvrtest::WriteFile("help/en_GB/page.html", "<html><body>page</body></html>");
  struct Row {
    const char* line;
    std::function<bool()> done;
  } rows[] = {
      {"openwindow setup", [] { return Open(dvrWindowKind::Setup); }},
      {"closewindow camera Front", [] { return J().Has("closecamera Front"); }},
      {"enlargewindow 1 3", [] { return J().Has("enlarge 1 on 3"); }},
      {"deenlargewindow 1", [] { return J().Has("enlarge 1 off 5"); }},
      {"language 56", [] { return g_languageId == wxLANGUAGE_ENGLISH_UK; }},
      {"help page", [] { return FindTopLevel("Help") != nullptr; }},
      {"reopenwindow *", [] { return Created(dvrWindowKind::Live) == 2; }},
  };
  for (const Row& r : rows) {
    std::thread t([&] { ExecuteCommand(r.line); });
    t.join();  // returns without the GUI thread having run anything
    EXPECT_FALSE(r.done()) << r.line;
    EXPECT_TRUE(PumpUntil(r.done)) << r.line;
  }
  EXPECT_FALSE(J().offGuiThread);
  if (wxTopLevelWindow* help = FindTopLevel("Help")) help->Destroy();
}

// While the viewer message is on screen, another thread tries the interpreter's mutex for up to
// two seconds. Success shows the message is not shown while the interpreter is held.
TEST_F(GuiManagerTest, AViewerMessageLeavesTheInterpreterFree) {
  Start();
  ASSERT_EQ(Word("openwindow viewer"), 1);
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  std::atomic<bool> locked{false};
  ExpectMessage expect(seen, wxID_OK);
  expect.onShown = [&] {
    std::thread t([&] {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < until) {
        if (g_interpreter->Mutex().try_lock()) {
          g_interpreter->Mutex().unlock();
          locked = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    t.join();
  };
  wxTEST_DIALOG(
      {
        ExecuteCommand("openwindow viewer");
        Pump(100);
      },
      expect);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_TRUE(locked);
}

// Off the GUI thread the yes-or-no question is logged and answered 0, and the login returns 0 with
// an empty entry. The message is held until the GUI thread is pumped.
TEST_F(GuiManagerTest, PromptsOffTheGuiThreadOpenNothing) {
  Start();
  dvrtest::LogCapture log;
  int yes = -1, login = -1;
  dvrLoginEntry entry;
  std::thread t([&] {
    yes = CurrentPrompt().AskYesNo(nullptr, "Question?");
    login = CurrentPrompt().LoginDialog(nullptr, entry);
    CurrentPrompt().ShowMessage(nullptr, "Later.");
  });
  t.join();
  EXPECT_EQ(yes, 0);
  EXPECT_EQ(login, 0);
  EXPECT_EQ(entry.name[0], '\0');
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(Pump(100), ExpectMessage(seen, wxID_OK));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].message, "Later.");
  EXPECT_TRUE(log.Contains("A question was asked off the GUI thread and answered No: Question?"));
}

// The login questions: both are asked whatever the first answer.
TEST_F(GuiManagerTest, LoginAsksBothQuestions) {
  Start();
  struct Row {
    const char* name;
    int nameAnswer;
    const char* pass;
    int passAnswer;
    int result;
  } rows[] = {
      {"bob", wxID_CANCEL, "secret", wxID_OK, 0},
      {"bob", wxID_OK, "secret", wxID_CANCEL, 0},
      {"", wxID_OK, "secret", wxID_OK, 0},
      {"bob", wxID_OK, "secret", wxID_OK, 1},
  };
  // A fresh entry per row. Only both answers OK with a non-empty name give 1, and only then is the
  // entry filled. The second question's input is masked.
  for (const Row& r : rows) {
    dvrLoginEntry entry;
    int result = -1;
    auto asked = std::make_shared<std::vector<ShownEntry>>();
    wxTEST_DIALOG(result = g_guiManager->LoginDialog(nullptr, entry), ExpectEntry(asked, r.name, r.nameAnswer),
                  ExpectEntry(asked, r.pass, r.passAnswer));
    ASSERT_EQ(asked->size(), 2u);
    EXPECT_EQ((*asked)[0].title, "Login");
    EXPECT_EQ((*asked)[0].prompt, "User name");
    EXPECT_FALSE((*asked)[0].masked);
    EXPECT_EQ((*asked)[1].prompt, "Password");
    EXPECT_TRUE((*asked)[1].masked);
    EXPECT_EQ(result, r.result) << r.name << " " << r.nameAnswer << " " << r.passAnswer;
    EXPECT_EQ(std::string(entry.name), r.result ? "bob" : "");
    EXPECT_EQ(std::string(entry.password), r.result ? "secret" : "");
  }
}

// Language 77 is Finnish, so pages are looked for in help/fi_FI and then help/en_GB, and the
// frame's caption is "Ohje". Topics with a slash, "..", an encoded slash or nothing at all open no
// page. Each frame is deleted so the next row cannot find it.
TEST_F(GuiManagerTest, HelpPagesStayInTheirFolders) {
  Start();
  ASSERT_EQ(Word("language 77"), 1);
  std::filesystem::create_directories("help/fi_FI");
  std::filesystem::create_directories("help/en_GB");
  dvrtest::WriteFile("help/fi_FI/both.html", "<html><body>fi</body></html>");
  dvrtest::WriteFile("help/en_GB/both.html", "<html><body>en</body></html>");
  dvrtest::WriteFile("help/en_GB/english.html", "<html><body>en</body></html>");
  dvrtest::WriteFile(*rec_ / "x.html", "<html><body>outside</body></html>");
  struct Row {
    const char* topic;
    int result;
    const char* page;  // the page shown, "" when none
  } rows[] = {
      {"both", 1, "help/fi_FI/both.html"}, {"english", 1, "help/en_GB/english.html"}, {"neither", 0, ""},
      {"../x", 0, ""},  {"..%2Fx", 0, ""},  {"a/b", 0, ""},
      {"", 0, ""},
  };
  for (const Row& r : rows) {
    dvrCommandArgs a = Line("help x");
    dvr::CopyField(a.param[0], r.topic);
    EXPECT_EQ(g_guiManager->Help(a), r.result) << r.topic;
    wxTopLevelWindow* frame = FindTopLevel("Ohje");
    if (!*r.page) {
      EXPECT_EQ(frame, nullptr) << r.topic;
      continue;
    }
    ASSERT_NE(frame, nullptr) << r.topic;
    EXPECT_EQ(frame->GetSize(), wxSize(400, 600));
    auto* html = dynamic_cast<wxHtmlWindow*>(frame->GetChildren().GetFirst()->GetData());
    ASSERT_NE(html, nullptr);
    EXPECT_TRUE(html->GetOpenedPage().EndsWith(r.page)) << html->GetOpenedPage();
    delete frame;
  }
  // A topic without a page says where it was looked for, in the user's language.
  dvrtest::LogCapture log;
  EXPECT_EQ(Word("help neither"), 0);
  EXPECT_TRUE(log.Contains("Ohje: sivua neither.html ei ole kansiossa help/fi_FI eikä help/en_GB.")) << log.Text();
}

// Invalid numbers, including 77x with a trailing letter, give 0 and leave the previous language in
// place. The chosen language goes into saved settings as the locale line. Language 0 at the end
// restores the default for later tests.
TEST_F(GuiManagerTest, LanguageNumbersMapToTheToolkit) {
  Start();
  struct Row {
    const char* number;
    int result;
    int language;  // g_languageId afterwards
  } rows[] = {
      {"77", 1, wxLANGUAGE_FINNISH_FINLAND}, {"0", 1, wxLANGUAGE_DEFAULT},   {"56", 1, wxLANGUAGE_ENGLISH_UK},
      {"198", 1, wxLANGUAGE_SWEDISH_SWEDEN}, {"999", 0, wxLANGUAGE_SWEDISH_SWEDEN}, {"x", 0, wxLANGUAGE_SWEDISH_SWEDEN},
      {"77x", 0, wxLANGUAGE_SWEDISH_SWEDEN}, {"77", 1, wxLANGUAGE_FINNISH_FINLAND},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Word(std::string("language ") + r.number), r.result) << r.number;
    EXPECT_EQ(g_languageId, r.language) << r.number;
  }
  EXPECT_EQ(Tr("Save settings?"), "Tallennetaanko asetukset?");
  ExecuteCommand("savesettings settings.vtd");
  EXPECT_NE(dvrtest::ReadFile("settings.vtd").find("set locale fi_FI a b c"), std::string::npos);
  Word("language 0");
}

}  // namespace

namespace {

TEST_F(GuiManagerTest, HelpForTheMainWindowInFinnish) {
  Start();
  ASSERT_EQ(Word("language 77"), 1);
  ASSERT_EQ(Word("help mainwindow"), 1);
  wxTopLevelWindow* frame = FindTopLevel("Ohje");
  ASSERT_NE(frame, nullptr);
  auto* html = dynamic_cast<wxHtmlWindow*>(frame->GetChildren().GetFirst()->GetData());
  ASSERT_NE(html, nullptr);
  EXPECT_TRUE(html->GetOpenedPage().EndsWith("help/fi_FI/mainwindow.html")) << html->GetOpenedPage();
  // The page title is compared as UTF-8 because it holds letters outside ASCII.
  EXPECT_EQ(html->GetOpenedPageTitle(), wxString::FromUTF8("Pääikkuna"));
  Screenshot shot = TakeScreenshot("help_mainwindow_fi");
  EXPECT_TRUE(shot.Ok());
  // The page is drawn: more than a blank frame's colours inside the HTML window.
  EXPECT_GT(shot.DistinctColours(ClientScreenRect(html)), 8);
  delete frame;
  Word("language 0");
}

// One tick reaches the windows in a fixed order, the live window and the viewer first; while the
// system is busy only the settings window and the console tick.
TEST_F(GuiManagerTest, TheTickOrderAndItsSkipWhileBusy) {
  Start();
  ASSERT_EQ(Word("openwindow console"), 1);
  auto* console = dynamic_cast<dvrConsoleWindow*>(g_guiManager->GetWindow(dvrWindowKind::Console));
  ASSERT_NE(console, nullptr);
  auto tick = [console](const char* logged) {
    std::vector<std::string> order;
    dvr::LogWrite(logged);
    fakes::TickOrder() = &order;
    g_guiManager->Tick();
    fakes::TickOrder() = nullptr;
    if (console->GetView()->GetValue().Find(logged) != wxNOT_FOUND) order.push_back("console");
    return order;
  };
  struct Row {
    const char* opened;  // the window opened before the tick, if any
    bool busy;
    std::vector<std::string> order;
  } rows[] = {
      {"setup", false, {"setup", "console"}},
      {"live", false, {"live", "setup", "console"}},
      {"", true, {"setup", "console"}},
      {"viewer", false, {"viewer", "setup", "console"}},  // the viewer closes the live window
      {"", true, {"setup", "console"}},
  };
  int n = 0;
  for (const Row& r : rows) {
    // Each busy hold lives only for its row's tick, and the pump before the tick lets pending
    // openings and deletions settle.
    SCOPED_TRACE(std::string(r.opened) + (r.busy ? " busy" : ""));
    if (*r.opened) ASSERT_EQ(Word(std::string("openwindow ") + r.opened), 1);
    Pump(50);
    std::unique_ptr<dvrBusyHold> busy;
    if (r.busy) busy = std::make_unique<dvrBusyHold>();
    EXPECT_EQ(tick(("tick line " + std::to_string(n++)).c_str()), r.order);
  }
  TakeScreenshot("gui_manager_tick_console");
}

}  // namespace
