/*
 * Tests the command interpreter: splitting a line into a command word and up to eight parameters,
 * case-insensitive dispatch to bound handlers, the log lines for refused lines, and running script
 * files with their comment, nesting and size rules. It also covers posting GUI words to the GUI
 * thread and reporting whether the current thread runs inside a line. The fixture binds every word
 * except Run to a recorder that stores the word's canonical name and parameters and answers 1. Run
 * lines therefore reach the interpreter's script runner, which ScriptTest drives from a temporary
 * working directory.
 */
#include "core/interpreter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/system.h"
#include "tests/support/test_support.h"

namespace {

// One recorded handler call: the word's canonical name, such as "Stop" for "stop", and its
// parameters in order.
struct Call {
  std::string word;
  std::vector<std::string> params;
};

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_interpreter = &interp_;
    for (int w = 0; w < dvrCommandInterpreter::kWordCount; ++w) {
      auto word = static_cast<dvrWord>(w);
      if (word == dvrWord::Run) continue;
      interp_.Bind(word, [this, word](const dvrCommandArgs& a) {
        Call c{dvrCommandInterpreter::WordName(word), {}};
        for (int i = 0; i < a.count; ++i) c.params.push_back(a.P(i));
        calls_.push_back(c);
        return 1;
      });
    }
  }
  void TearDown() override { g_interpreter = nullptr; }

  dvrCommandInterpreter interp_;
  std::vector<Call> calls_;
  dvrtest::LogCapture log_;
};

struct TokenCase {
  const char* line;
  const char* command;
  std::vector<std::string> params;
};

TEST(Tokenizer, SplitsOnlyAtSpacesWithTheSetRule) {
  const std::string p511(511, 'x');
  // A single space separates words. A doubled space gives an empty parameter, and a leading space
  // gives an empty command. A tab is not a separator. Only eight parameters are kept, so the ninth
  // and tenth are dropped. For set, the fifth parameter takes the rest of the line, spaces and
  // all, whatever the letter case of the word.
  const TokenCase cases[] = {
      {"openwindow live", "openwindow", {"live"}},
      {"openwindow  live", "openwindow", {"", "live"}},
      {" stop", "", {"stop"}},
      {"stop ", "stop", {""}},
      {"a\tb c", "a\tb", {"c"}},
      {"w 1 2 3 4 5 6 7 8 9 10", "w", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"set global global customer string Main  Gate", "set", {"global", "global", "customer", "string", "Main  Gate"}},
      {"SET camera c1 name string  lead", "SET", {"camera", "c1", "name", "string", " lead"}},
      {"set global global customer string", "set", {"global", "global", "customer", "string"}},
      {"set global global customer string ", "set", {"global", "global", "customer", "string", ""}},
      {"run a b c d e f", "run", {"a", "b", "c", "d", "e", "f"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    dvrCommandArgs a;
    dvrCommandInterpreter::Tokenize(c.line, a);
    EXPECT_STREQ(a.command, c.command) << c.line;
    ASSERT_EQ(a.count, static_cast<int>(c.params.size())) << c.line;
    for (size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(a.P(static_cast<int>(i)), c.params[i]) << c.line;
    // Slots past count read as empty strings.
    for (int i = a.count; i < 8; ++i) EXPECT_STREQ(a.P(i), "") << c.line;
  }
}

TEST(Tokenizer, CutsWordsAndParametersToTheirFields) {
  dvrCommandArgs a;
  std::string word(40, 'w');
  std::string param(600, 'p');
  dvrCommandInterpreter::Tokenize(word + " " + param, a);
  // The command word is cut to 31 bytes and a parameter to 511.
  EXPECT_EQ(std::string(a.command), std::string(31, 'w'));
  EXPECT_EQ(std::string(a.P(0)), std::string(511, 'p'));
  // A cut never splits a UTF-8 character: 255 two-byte characters are 510 bytes, one more would be 512.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  dvrCommandInterpreter::Tokenize("x " + wide, a);
  EXPECT_EQ(std::string(a.P(0)).size(), 510u);
}

TEST_F(InterpreterTest, MatchesWordsIgnoringCase) {
  interp_.Execute("stop");
  interp_.Execute("STOP");
  interp_.Execute("Stop");
  ASSERT_EQ(calls_.size(), 3u);
  // Every spelling reaches the same handler and is recorded under the canonical name.
  for (const auto& c : calls_) EXPECT_EQ(c.word, "Stop");
}

TEST_F(InterpreterTest, DispatchMessages) {
  struct Case {
    const char* line;
    const char* logged;  // nullptr: nothing about the line is logged
    bool handled;
    int result;  // what Execute answers
  };
  // Missing parameters and unknown words are logged and answer 0. An empty line, or one whose
  // command is empty, answers 1 and logs nothing. A handler's own 0 is passed on as Execute's
  // answer.
  const Case cases[] = {
      {"AddUser", "AddUser: not enough parameters.", false, 0},
      {"set global global customer string", "set: not enough parameters.", false, 0},
      {"frobnicate now", "Unknown command: frobnicate", false, 0},
      {"", nullptr, false, 1},
      {" stop", nullptr, false, 1},
      {"adduser bob", nullptr, true, 1},
      {"dome cam1 ptz left", nullptr, true, 1},
      {"deluser nobody", nullptr, true, 0},  // the handler's own refusal
  };
  interp_.Bind(dvrWord::DelUser, [this](const dvrCommandArgs&) {
    calls_.push_back({"DelUser", {}});
    return 0;
  });
  for (const auto& c : cases) {
    calls_.clear();
    log_.Clear();
    EXPECT_EQ(interp_.Execute(c.line), c.result) << c.line;
    EXPECT_EQ(!calls_.empty(), c.handled) << c.line;
    if (c.logged) {
      EXPECT_TRUE(log_.Contains(c.logged)) << c.line;
    } else {
      EXPECT_TRUE(log_.Lines().empty()) << c.line << ": " << (log_.Lines().empty() ? "" : log_.Lines()[0]);
    }
  }
}

TEST_F(InterpreterTest, UnboundWordLogsAndDoesNothing) {
  // An unbound word reaches no handler and is logged as "not available" under its canonical name.
  interp_.Unbind(dvrWord::OpenWindow);
  interp_.Execute("openwindow live");
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(log_.Contains("OpenWindow: not available"));
}

TEST_F(InterpreterTest, RefusesLinesHoldingLineBreaks) {
  // A carriage return or newline anywhere refuses the whole line, so neither half runs.
  interp_.Execute("set global global customer string a\rb");
  interp_.Execute("stop\nquit");
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(log_.Contains("line break"));
}

TEST_F(InterpreterTest, BatchSkipsEmptyLines) {
  // Empty lines are skipped, and the other lines run in order.
  interp_.ExecuteLines("\nstop\n\nstart\n");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].word, "Stop");
  EXPECT_EQ(calls_[1].word, "Start");
}

class ScriptTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    old_ = std::filesystem::current_path();
    // Relative script names resolve in the temporary directory. TearDown restores the old working
    // directory before the base fixture's TearDown runs.
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    InterpreterTest::TearDown();
  }
  dvrtest::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(ScriptTest, RunsLinesSkipsCommentsAndStripsLineEnds) {
  // "run s" finds s.vtd. The "#" line is skipped, and the "\r" of "stop\r\n" is stripped. The
  // indented "#" line starts with a space, so its command is empty and it passes silently.
  dvrtest::WriteFile(dir_ / "s.vtd", "# comment\nstop\r\n\n  # not a comment\nstart x\n");
  interp_.Execute("run s");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].word, "Stop");
  EXPECT_EQ(calls_[1].word, "Start");
  EXPECT_EQ(calls_[1].params, std::vector<std::string>{"x"});
}

TEST_F(ScriptTest, NestedScriptRunsBeforeTheNextLine) {
  dvrtest::WriteFile(dir_ / "outer.vtd", "stop\nrun inner\nrefresh\n");
  dvrtest::WriteFile(dir_ / "inner", "start\n");
  // The nested name "inner" matches a file with no extension, and its line runs before the next
  // line of outer.
  interp_.Execute("run outer.vtd");
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].word, "Stop");
  EXPECT_EQ(calls_[1].word, "Start");
  EXPECT_EQ(calls_[2].word, "Refresh");
}

TEST_F(ScriptTest, LooksInTheProgramFolderOfDriveC) {
  // DVR_DRIVES sets where the drive folders live. A script that is not in the working directory is
  // found in the program folder of drive c. The variable is unset again so later tests do not see
  // it.
  setenv("DVR_DRIVES", (dir_.path() + "/drives").c_str(), 1);
  dvrtest::WriteFile(dir_ / "drives/c/vantor/boot.vtd", "start\n");
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize("run boot", a);
  EXPECT_EQ(interp_.RunScript(a), 1);
  unsetenv("DVR_DRIVES");
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ScriptTest, MissingScriptIsSilentAndDirectoriesDoNotHideFiles) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize("run nothing", a);
  // A missing script answers 0 and logs nothing. After that, a directory named autoexec must not
  // stop autoexec.vtd from being found.
  EXPECT_EQ(interp_.RunScript(a), 0);
  EXPECT_TRUE(log_.Lines().empty());
  std::filesystem::create_directory(dir_ / "autoexec");
  dvrtest::WriteFile(dir_ / "autoexec.vtd", "stop\n");
  interp_.Execute("run autoexec");
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ScriptTest, FifoDoesNotBlockTheInterpreter) {
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize("run pipe", a);
  // Running a FIFO answers 0 at once. Opening it for reading with no writer would block, and the
  // test would hang here.
  EXPECT_EQ(interp_.RunScript(a), 0);
}

TEST_F(ScriptTest, SelfRunningScriptStopsAtTheDepthLimit) {
  dvrtest::WriteFile(dir_ / "loop.vtd", "stop\nrun loop\n");
  // Each level runs stop once before nesting again, so the call count equals the depth limit.
  interp_.Execute("run loop");
  EXPECT_EQ(calls_.size(), static_cast<size_t>(dvrCommandInterpreter::kMaxScriptDepth));
  EXPECT_TRUE(log_.Contains("nest deeper"));
}

// Counts the log lines that contain text, so a test can check that a refusal was logged exactly
// once.
size_t LinesWith(const dvrtest::LogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const auto& l : log.Lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

// A script that runs itself four times a line: depth alone would let it run 4^16 times. The
// lines of one run are bounded in all and each refusal is logged once; the next run starts afresh.
TEST_F(ScriptTest, AFanningScriptEndsAtTheLineBoundWithOneLineEach) {
  dvrtest::WriteFile(dir_ / "fan.vtd", "refresh\nrun fan\nrun fan\nrun fan\nrun fan\n");
  long refreshes = 0;
  interp_.Bind(dvrWord::Refresh, [&](const dvrCommandArgs&) {
    ++refreshes;
    return 1;
  });
  interp_.Execute("run fan");
  // Refresh is one of the five lines of fan, so a run stopped at the line limit is expected to
  // have made more than a fifth of that many refreshes. Each of the two refusals logs one line,
  // and the after script shows that a new run starts with fresh counts.
  EXPECT_GT(refreshes, dvrCommandInterpreter::kMaxScriptLines / 5);
  EXPECT_LE(refreshes, dvrCommandInterpreter::kMaxScriptLines);
  EXPECT_EQ(LinesWith(log_, "Script fan stopped: the scripts of one run executed 100000 lines, the most they may."),
            1u);
  EXPECT_EQ(LinesWith(log_, "Script fan not run: scripts nest deeper than 16."), 1u);
  EXPECT_EQ(log_.Lines().size(), 2u);
  dvrtest::WriteFile(dir_ / "after.vtd", "stop\nstop\n");
  calls_.clear();
  interp_.Execute("run after");
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(ScriptTest, LongLinesRunInPieces) {
  std::string line = "stop " + std::string(1500, 'a') + "\n";
  dvrtest::WriteFile(dir_ / "long.vtd", line);
  interp_.Execute("run long");
  // 1022 characters make the first piece; the rest ("aaa...") is a line of its own: an unknown word.
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(log_.Contains("Unknown command: aaa"));
}

TEST_F(InterpreterTest, GuiWordsOffTheGuiThreadArePosted) {
  std::vector<std::function<void()>> posted;
  bool onGui = false;
  interp_.Bind(dvrWord::OpenWindow, [this](const dvrCommandArgs&) {
    calls_.push_back({"OpenWindow", {}});
    return 1;
  }, true);
  // The poster collects closures instead of running them, and onGui tells the interpreter whether
  // it is on the GUI thread. Off that thread the word is only posted, and the handler runs when
  // the posted closure is called.
  interp_.SetGuiPoster([&](std::function<void()> f) { posted.push_back(std::move(f)); }, [&] { return onGui; });
  interp_.Execute("openwindow live");
  EXPECT_TRUE(calls_.empty());
  ASSERT_EQ(posted.size(), 1u);
  onGui = true;
  posted[0]();
  EXPECT_EQ(calls_.size(), 1u);
  interp_.Execute("stop");  // ordinary words run in place
  EXPECT_EQ(calls_.size(), 2u);
}

// Whoever holds the pointer-PTZ lock asks this before taking it: inside a line (and only on the
// thread running it) the interpreter's lock is already held.
TEST_F(InterpreterTest, TellsWhetherThisThreadRunsInsideALine) {
  bool inside = false, otherThread = true;
  interp_.Bind(dvrWord::Stop, [&](const dvrCommandArgs&) {
    inside = dvrCommandInterpreter::HeldByThisThread();
    // This thread is joined inside the handler, while the line is running, and must still read
    // false.
    std::thread([&] { otherThread = dvrCommandInterpreter::HeldByThisThread(); }).join();
    return 1;
  });
  EXPECT_FALSE(dvrCommandInterpreter::HeldByThisThread());
  interp_.Execute("stop");
  EXPECT_TRUE(inside);
  EXPECT_FALSE(otherThread);
  EXPECT_FALSE(dvrCommandInterpreter::HeldByThisThread());
}

}  // namespace
