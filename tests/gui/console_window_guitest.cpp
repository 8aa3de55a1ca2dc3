// The console on a real display: typed lines run as they were typed, and the log shows in its
// view once per line, in order, within its bound.
#include "gui/console_window.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "core/system.h"
#include "gui/gui_manager.h"
#include "platform/log.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

// Null when no GUI manager exists or no console window is open, which ClosingAndOpening relies on.
dvrConsoleWindow* Console() {
  return g_guiManager ? dynamic_cast<dvrConsoleWindow*>(g_guiManager->GetWindow(dvrWindowKind::Console)) : nullptr;
}

const char* kQuiet = "set global global startmode int 1\n";

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = std::make_unique<Recorder>(kQuiet);
    ExecuteCommand("openwindow console");
    console_ = Console();
    ASSERT_NE(console_, nullptr);
    // Waits until the window is on screen, then gives it 300 ms more to settle before tests type
    // or read.
    ASSERT_TRUE(PumpUntil([&] { return console_->IsShownOnScreen(); }));
    Pump(300);
  }
  void TearDown() override { rec_.reset(); }
  std::unique_ptr<Recorder> rec_;
  dvrConsoleWindow* console_ = nullptr;
};

TEST_F(ConsoleTest, EnterRunsTheTypedLine) {
  EXPECT_EQ(console_->GetTitle(), "Console");
  wxTextCtrl* entry = console_->GetEntry();
  wxUIActionSimulator sim;
  wxRect r = ClientScreenRect(entry);
  // Clicks the middle of the entry field to give it focus, since the simulated keys go to the
  // focused window.
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  sim.MouseClick();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == entry; }));
  // Updated before each row so the empty-line check reads only what was logged after that line.
  uint64_t logged = 0;  // the console buffer's end before the line
  struct Row {
    const char* typed;
    std::function<bool()> done;
  } rows[] = {
      {"set global global customer string Typed  twice", [] { return GetRecorderName() == "Typed  twice"; }},
      // An empty line runs nothing: not the line before, and no complaint.
      {"", [&] {
         // Gives the empty line time to run before checking that nothing was logged for it;
         // "ommand" matches both "Command" and "command".
         Pump(300);
         uint64_t end = 0;
         const std::string added = ConsoleBuffer().ReadSince(logged, end);
         return added.find("ommand") == std::string::npos && added.find("customer") == std::string::npos &&
                GetRecorderName() == "Typed  twice";
       }},
      {"quit", [] { return QuitRequested(); }},
  };
  for (const Row& row : rows) {
    logged = ConsoleBuffer().End();
    sim.Text(row.typed);
    sim.Char(WXK_RETURN);
    EXPECT_TRUE(PumpUntil(row.done)) << row.typed;
    // The entry is emptied after every line, the empty one included.
    EXPECT_TRUE(PumpUntil([&] { return entry->GetValue().empty(); })) << row.typed;
  }
  TakeScreenshot("console_typed");
}

TEST_F(ConsoleTest, LinesFromFourThreadsShowOnceInOrder) {
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) dvr::Logf("thread %d line %d", t, i);
    });
  // All writers finish before the view is polled, so the wait only has to see the last line of
  // each thread.
  for (auto& th : threads) th.join();
  std::string last = "thread 0 line " + std::to_string(kLines - 1);
  ASSERT_TRUE(PumpUntil([&] {
    std::string v = console_->GetView()->GetValue().utf8_string();
    for (int t = 0; t < kThreads; ++t)
      if (v.find("thread " + std::to_string(t) + " line " + std::to_string(kLines - 1) + "\n") == std::string::npos)
        return false;
    return true;
  }));
  std::istringstream in(console_->GetView()->GetValue().utf8_string());
  std::map<int, int> next;
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    // Other log lines are skipped; each thread's numbers must follow on without gaps or repeats.
    if (std::sscanf(line.c_str(), "thread %d line %d", &t, &i) != 2) continue;
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    ++seen;
  }
  EXPECT_EQ(seen, kThreads * kLines);
  TakeScreenshot("console_threads");
}

TEST_F(ConsoleTest, MoreThanTheBoundBetweenTicksShowsTheNewest) {
  int n = 0;
  size_t bytes = 0;
  // Logs twice the bound without pumping, so all of it arrives between two ticks; each message
  // counts one byte more for its newline.
  while (bytes < 2 * dvrConsoleBuffer::kMax) {
    std::string msg = "burst " + std::to_string(n++) + " " + std::string(50, 'x');
    dvr::LogWrite(msg);
    bytes += msg.size() + 1;
  }
  // The trailing space keeps "burst 12" from matching "burst 123".
  std::string last = "burst " + std::to_string(n - 1) + " ";
  ASSERT_TRUE(PumpUntil([&] { return console_->GetView()->GetValue().Find(last) != wxNOT_FOUND; }));
  std::string v = console_->GetView()->GetValue().utf8_string();
  EXPECT_LE(v.size(), dvrConsoleBuffer::kMax);
  EXPECT_EQ(v.find("burst 0 "), std::string::npos);
  EXPECT_EQ(v.substr(v.size() - 1), "\n");
}

TEST_F(ConsoleTest, ClosingAndOpeningGivesAnEmptyView) {
  dvr::LogWrite("before closing");
  ASSERT_TRUE(PumpUntil([&] { return console_->GetView()->GetValue().Find("before closing") != wxNOT_FOUND; }));
  // Closing destroys the window, so the lookup returns null before the console is opened again.
  console_->Close();
  ASSERT_TRUE(PumpUntil([] { return Console() == nullptr; }));
  ExecuteCommand("openwindow console");
  ASSERT_NE(Console(), nullptr);
  Pump(200);
  // Text logged before the close is not shown in the new view.
  EXPECT_EQ(Console()->GetView()->GetValue().Find("before closing"), wxNOT_FOUND);
}

// A line that is not UTF-8 (a Latin-1 script line, a peer's unknown command) shows as Latin-1
// and takes nothing else with it, also when the view trims its oldest text.
TEST_F(ConsoleTest, ALineThatIsNotUtf8ShowsAndKeepsTheRest) {
  dvr::LogWrite("before the line");
  dvr::LogWrite("caf\xe9 au lait");
  dvr::LogWrite("after the line \xc3\xa4");
  ASSERT_TRUE(PumpUntil([&] { return console_->GetView()->GetValue().Find("after the line") != wxNOT_FOUND; }))
      << "the lines of the tick are shown";
  const wxString v = console_->GetView()->GetValue();
  EXPECT_NE(v.Find("before the line"), wxNOT_FOUND);
  EXPECT_NE(v.Find(wxString::FromUTF8("caf\xc3\xa9 au lait")), wxNOT_FOUND);
  EXPECT_NE(v.Find(wxString::FromUTF8("after the line \xc3\xa4")), wxNOT_FOUND);
  // Past the bound the view trims; it keeps its newest text.
  int n = 0;
  // Pumps every 200 lines so the view trims over several ticks, not all at once.
  for (size_t bytes = 0; bytes < dvrConsoleBuffer::kMax; ++n) {
    const std::string msg = "fill " + std::to_string(n) + " " + std::string(60, 'y');
    dvr::LogWrite(msg);
    bytes += msg.size() + 1;
    if (n % 200 == 0) Pump(60);
  }
  dvr::LogWrite("the newest line");
  ASSERT_TRUE(PumpUntil([&] { return console_->GetView()->GetValue().Find("the newest line") != wxNOT_FOUND; }));
  EXPECT_NE(console_->GetView()->GetValue().Find("fill " + std::to_string(n - 1) + " "), wxNOT_FOUND);
  TakeScreenshot("console_latin1");
}

// The recorder's assertion handler logs a failed toolkit check instead of asking the user.
TEST_F(ConsoleTest, AFailedToolkitCheckIsLoggedNotAsked) {
  // The old handler is saved and then restored right after the failed check, so only that one
  // check goes through the recorder's handler.
  const wxAssertHandler_t previous = wxSetAssertHandler(nullptr);
  dvr::InstallToolkitAssertHandler();
  wxFAIL_MSG("a check that failed");
  wxSetAssertHandler(previous);
  ASSERT_TRUE(PumpUntil([&] { return console_->GetView()->GetValue().Find("a check that failed") != wxNOT_FOUND; }));
  // Logging alone is expected: no debug alert window may be open.
  EXPECT_EQ(FindTopLevel("wxWidgets Debug Alert"), nullptr);
}

}  // namespace
