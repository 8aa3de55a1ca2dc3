/*
 * Tests the start and stop sequence, process services, locale and translation handling, and the
 * console program running as a child process. StartStopOrder replaces the subsystem hooks with
 * recorders that append step names, and binds interpreter words so that commands issued by the
 * sequence are logged too. It restores the saved hooks afterwards, so creation order, startup
 * script effects, save prompts and teardown can be compared with expected lists. ConsoleProgram
 * forks the built console binary in a temp dir and reads its log file. The language tests copy the
 * built catalogues and switch between Finnish and English while other threads translate text or
 * format numbers.
 */
#include "core/system.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/intl.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/system/wiring.h"

#include "core/interpreter.h"
#include "core/setting_table.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace {

// Gives each test a fresh temp dir as its working directory, because the sequence reads and writes
// files such as autoexec.vtd and settings.vtd by relative name.
class InDataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  dvrtest::TempDir dir_;
  std::filesystem::path old_;
};

// The sequence as the hooks see it, with the interpreter's words observed through bound handlers.
class StartStopOrder : public InDataDir {
 protected:
  void SetUp() override {
    InDataDir::SetUp();
    // Keeps the real hooks for TearDown, then clears every hook so that only the recorders below
    // run.
    saved_ = SubsystemHooks();
    auto& h = SubsystemHooks();
    h = dvrSubsystemHooks{};
    // note(name) builds a hook that checks what must already exist at that step and then appends
    // the name.
    auto note = [this](const char* what) {
      return [this, what]() {
        std::string s = what;
        // When the registry is created, the interpreter exists but the global settings do not. The
        // word handlers are bound here, and each logs the word with its first parameter.
        if (s == "registry") {
          EXPECT_NE(g_interpreter, nullptr);
          EXPECT_EQ(g_globalSettings, nullptr);
          for (auto w : {dvrWord::Stop, dvrWord::SaveSettings, dvrWord::OpenWindow}) {
            g_interpreter->Bind(w, [this, w](const dvrCommandArgs& a) {
              steps_.push_back(std::string("word ") + dvrCommandInterpreter::WordName(w) + " " + a.P(0));
              return 1;
            });
          }
        }
        if (s == "template") EXPECT_NE(g_globalSettings, nullptr);
        // The store must see the global descriptors already added.
        if (s == "store") EXPECT_GT(g_globalSettings->GetCount(), 0);  // descriptors come first
        steps_.push_back(s);
      };
    };
    h.createRegistry = note("registry");
    h.createTemplateBoard = note("template");
    h.createSerialPorts = note("serial");
    h.createStore = note("store");
    h.initColourTables = note("colour");
    h.createGuiManager = note("gui");
    h.destroyGuiManager = note("~gui");
    h.destroyRegistry = note("~registry");
    h.destroyStore = note("~store");
    // The template board is destroyed only after the interpreter is gone.
    h.destroyTemplateBoard = [this]() {
      EXPECT_EQ(g_interpreter, nullptr);
      steps_.push_back("~template");
    };
    // Each yes/no question is logged and answered with answer_.
    h.askYesNo = [this](const std::string& q) {
      steps_.push_back("ask " + q);
      return answer_;
    };
    ResetQuitRequest();
  }
  void TearDown() override {
    SubsystemHooks() = saved_;
    InDataDir::TearDown();
  }
  // Writes the startup script and runs a full start and stop. The busy count must be zero after
  // the start, and the globals must be null after the stop; "running" marks the point where the
  // start ended.
  std::vector<std::string> Run(const std::string& autoexec) {
    dvrtest::WriteFile(dir_ / "autoexec.vtd", autoexec);
    SystemStart();
    EXPECT_EQ(g_systemBusy.load(), 0);
    steps_.push_back("running");
    SystemShutdown();
    EXPECT_EQ(g_interpreter, nullptr);
    EXPECT_EQ(g_globalSettings, nullptr);
    return steps_;
  }
  dvrSubsystemHooks saved_;
  std::vector<std::string> steps_;
  bool answer_ = false;
};

// With an empty script the live window opens and Stop is issued with an empty parameter. Nothing
// is asked and nothing is saved.
TEST_F(StartStopOrder, DefaultStartOpensTheLiveViewAndSavesNothing) {
  auto steps = Run("");
  std::vector<std::string> expected = {"registry", "template", "serial",    "store",     "colour",
                                       "gui",      "word OpenWindow live",    "running",   "word Stop ",
                                       "~gui",     "~registry", "~store",     "~template"};
  EXPECT_EQ(steps, expected);
}

// Only the steps between gui and ~gui are compared. Start modes 1 and 3 open no window and mode 2
// opens setup. Save mode 2 saves without asking, and save mode 1 asks first and saves only on yes.
TEST_F(StartStopOrder, StartAndSaveModesFromTheStartupScript) {
  struct Case {
    std::string script;
    bool answer;
    std::vector<std::string> between;  // steps from "gui" up to "~gui", exclusive
  };
  const std::vector<Case> cases = {
      {"set global global startmode int 3\n", false, {"running", "word Stop "}},
      {"set global global startmode int 1\nset global global savemode int 2\n", false,
       {"running", "word Stop ", "word SaveSettings settings.vtd"}},
      {"set global global startmode int 2\nset global global savemode int 1\n", false,
       {"word OpenWindow setup", "running", "word Stop ", "ask Save settings?"}},
      {"set global global startmode int 3\nset global global savemode int 1\n", true,
       {"running", "word Stop ", "ask Save settings?", "word SaveSettings settings.vtd"}},
  };
  for (const auto& c : cases) {
    steps_.clear();
    ResetQuitRequest();
    answer_ = c.answer;
    auto steps = Run(c.script);
    auto from = std::find(steps.begin(), steps.end(), "gui");
    auto to = std::find(steps.begin(), steps.end(), "~gui");
    ASSERT_NE(from, steps.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, to), c.between) << c.script;
  }
}

// quit matches without regard to case. The stop is posted once for both commands, and the second
// SystemShutdown does nothing.
TEST_F(StartStopOrder, QuitAsksForTheStopOnce) {
  int posted = 0;
  SubsystemHooks().postStop = [&]() { ++posted; };
  SystemStart();
  ExecuteCommand("quit");
  ExecuteCommand("QUIT");
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(QuitRequested());
  SystemShutdown();
  SystemShutdown();  // a second stop does nothing
  EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "~registry"), 1);
}

// Without a global table the recorder name is empty. FileExists gives 1 for regular files,
// following a symlink, and 0 for missing paths, directories, FIFOs and device nodes.
TEST(ProcessServices, NamesAndFiles) {
  EXPECT_EQ(GetRecorderName(), "");  // no global table
  EXPECT_EQ(GetCurrentUserName(), "Not logged in");
  dvrtest::TempDir dir;
  dvrtest::WriteFile(dir / "plain", "x");
  ASSERT_EQ(symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  const std::pair<std::string, int> files[] = {
      {"/nonexistent/file", 0}, {dir / "plain", 1},  {dir / "link", 1}, {"/proc/self/status", 1},
      {dir / "folder", 0},      {dir / "fifo", 0},   {"/dev/null", 0},  {dir.path(), 0},
  };
  for (const auto& [path, exists] : files) EXPECT_EQ(FileExists(path), exists) << path;
  void* p = NamedAlloc("test", 64);
  ASSERT_NE(p, nullptr);
  NamedFree("test", p);
  // With no interpreter installed, ExecuteCommand returns without effect.
  ExecuteCommand("stop");  // no interpreter: nothing happens
}

// A dvrBusyHold raises g_systemBusy for its lifetime. Start and stop each add their own hold, seen
// as before+2 inside the GUI hooks, and give back only that hold, so the window's hold survives
// both.
TEST_F(StartStopOrder, StartAndStopHoldTheBusyCountWithoutClearingAnotherHolder) {
  std::vector<int> seen;
  SubsystemHooks().createGuiManager = [&] { seen.push_back(g_systemBusy.load()); };
  SubsystemHooks().destroyGuiManager = [&] { seen.push_back(g_systemBusy.load()); };
  const int before = g_systemBusy.load();
  {
    dvrBusyHold window;  // a window that holds the count across the start and the stop
    dvrtest::WriteFile(dir_ / "autoexec.vtd", "");
    SystemStart();
    EXPECT_EQ(g_systemBusy.load(), before + 1) << "the start gives back only its own hold";
    SystemShutdown();
    EXPECT_EQ(g_systemBusy.load(), before + 1);
  }
  EXPECT_EQ(g_systemBusy.load(), before);
  EXPECT_EQ(seen, (std::vector<int>{before + 2, before + 2}));
}

// ReadLocaleName scans the whole file and the last set locale line wins. A trailing CR is stripped
// and "default" is returned as written. A file with no such line, or no file at all, gives an
// empty name.
TEST_F(InDataDir, LocaleComesFromTheLastLocaleLineOfTheWholeFile) {
  struct Case {
    std::string content;
    std::string name;
  };
  std::string longHead;
  for (int i = 0; i < 200; ++i) longHead += "set global global customer string padding line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"set locale de_DE a b c\n" + longHead, "de_DE"},  // only in the first half: still found
      {longHead + "set locale fr_FR a b c\nset locale fi_FI a b c\n", "fi_FI"},
      {longHead + "set locale fi_FI a b c\r\n", "fi_FI"},
      {"set locale default a b c\n", "default"},
      {"# nothing\n", ""},
  };
  for (const auto& c : cases) {
    dvrtest::WriteFile(dir_ / "settings.vtd", c.content);
    EXPECT_EQ(ReadLocaleName("settings.vtd"), c.name);
  }
  EXPECT_EQ(ReadLocaleName("missing.vtd"), "");
  // LanguageIdForName maps a known name to the toolkit's language id and gives 0 for default,
  // empty or unknown names.
  EXPECT_EQ(wxLocale::GetLanguageCanonicalName(LanguageIdForName("fi_FI")), "fi_FI");
  EXPECT_EQ(LanguageIdForName("default"), 0);
  EXPECT_EQ(LanguageIdForName(""), 0);
  EXPECT_EQ(LanguageIdForName("xx_NOPE"), 0);
}

// The real programs' start and stop, in child processes.
class ConsoleProgram : public InDataDir {
 protected:
  std::string Log() { return dvrtest::ReadFile(dir_ / "vantor.log"); }
  // A program that a failed check left running is ended with the test.
  void TearDown() override {
    // waitpid with WNOHANG returns nonzero once the child has ended and been reaped; only children
    // still running are killed and then reaped.
    for (pid_t pid : spawned_) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    InDataDir::TearDown();
  }
  pid_t Spawn() {
    pid_t pid = fork();
    if (pid == 0) {
      // Exit status 127 marks a failed chdir or exec in the child.
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      execl(DVR_CONSOLE_PATH, DVR_CONSOLE_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) spawned_.push_back(pid);
    return pid;
  }
  // A loaded machine may take several seconds to start the sanitized program.
  bool WaitForLog(const std::string& text) {
    // Polls every 10 ms for up to 3000 tries, about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  std::vector<pid_t> spawned_;
};

// An unknown word is logged and the script goes on to quit, which ends with status 0. Each log
// line must begin with a 20-character stamp, checked at the separator positions 4, 10, 13 and 19.
TEST_F(ConsoleProgram, StartupScriptRunsAndQuitEndsWithStatusZero) {
  dvrtest::WriteFile(dir_ / "autoexec.vtd", "set global global customer string Gate\nnosuchword\nquit\n");
  EXPECT_EQ(dvrtest::RunProgram(dir_.path(), {DVR_CONSOLE_PATH}), 0);
  std::string log = Log();
  EXPECT_NE(log.find("Unknown command: nosuchword"), std::string::npos) << log;
  EXPECT_NE(log.find("Recorder stopped."), std::string::npos) << log;
  // Every line carries the stamp "%Y-%m-%d %H:%M:%S ".
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[19], ' ');
  }
}

// Because the test process holds the single-instance guard, the child finds another instance,
// exits with 1 and never reaches the stop sequence.
TEST_F(ConsoleProgram, SecondInstanceIsRefused) {
  dvr::SingleInstance first("DVR");
  ASSERT_FALSE(first.IsAnotherRunning());
  dvrtest::WriteFile(dir_ / "autoexec.vtd", "quit\n");
  EXPECT_EQ(dvrtest::RunProgram(dir_.path(), {DVR_CONSOLE_PATH}), 1);
  EXPECT_NE(Log().find("Another program instance is already running, aborting."), std::string::npos);
  EXPECT_EQ(Log().find("Recorder stopped."), std::string::npos);
}

// A directory in place of the lock file cannot be opened. The child logs the reason once and exits
// with 1, without claiming another instance is running.
TEST_F(ConsoleProgram, AnUnopenableLockFileIsReportedOnceWithItsReason) {
  std::filesystem::create_directory(dir_ / ".DVR.lock");
  dvrtest::WriteFile(dir_ / "autoexec.vtd", "quit\n");
  EXPECT_EQ(dvrtest::RunProgram(dir_.path(), {DVR_CONSOLE_PATH}), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("Lock file .DVR.lock cannot be opened: Is a directory; refusing to start."), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Another program instance"), std::string::npos) << log;
  EXPECT_EQ(log.find("Recorder stopped."), std::string::npos) << log;
}

// After a SIGKILL the lock must not block the next start, which must exit with 0.
TEST_F(ConsoleProgram, KilledInstanceLeavesNoStaleLock) {
  pid_t pid = Spawn();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForLog("")) ;
  usleep(300000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  dvrtest::WriteFile(dir_ / "autoexec.vtd", "quit\n");
  EXPECT_EQ(dvrtest::RunProgram(dir_.path(), {DVR_CONSOLE_PATH}), 0);
  EXPECT_EQ(Log().find("Another program instance"), std::string::npos);
}

// The stop signal ends a running script between two lines: the rest of a long script is not
// run and the stop sequence follows at once.
TEST_F(ConsoleProgram, TheStopSignalEndsALongScript) {
  // The unknown first word logs a line that tells the test the script has started; 10000 set lines
  // follow it.
  std::string lines = "frobnicate started\n";
  for (int i = 0; i < 10000; ++i) lines += "set camera cam resolution int " + std::to_string(i % 2) + "\n";
  dvrtest::WriteFile(dir_ / "long.vtd", lines);
  dvrtest::WriteFile(dir_ / "autoexec.vtd", "addcard null nb\naddcamera nb 0 cam\nrun long\n");
  pid_t pid = Spawn();
  ASSERT_TRUE(WaitForLog("Unknown command: frobnicate"));
  usleep(100000);
  // Time is measured from the signal. The loop below waits at most about 10 seconds (1000 × 10 ms)
  // before the child is killed and the test fails.
  const uint64_t t0 = dvr::MonotonicMs();
  kill(pid, SIGTERM);
  int status = 0;
  // Without the check between lines the script would run to its end, many seconds on.
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  const uint64_t ms = dvr::MonotonicMs() - t0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "still running " << ms << " ms after the signal";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("Script long stopped: the program is asked to end."), std::string::npos);
  EXPECT_NE(log.find("Recorder stopped."), std::string::npos);
}

// Each signal gets a fresh log and a new child, and each must run the stop sequence and exit with
// status 0.
TEST_F(ConsoleProgram, TerminationSignalsRunTheStopSequence) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    std::filesystem::remove(dir_ / "vantor.log");
    dvrtest::WriteFile(dir_ / "autoexec.vtd", "set global global customer string up\nrun marker\n");
    dvrtest::WriteFile(dir_ / "marker.vtd", "frobnicate started\n");
    pid_t pid = Spawn();
    ASSERT_TRUE(WaitForLog("Unknown command: frobnicate"));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(Log().find("Recorder stopped."), std::string::npos) << sig;
  }
}

}  // namespace

namespace {

// Runs the console once per locale line. adduser with no parameters must log its error in the
// catalogue's language.
TEST(ConsoleLanguage, LocaleLineChoosesTheCatalogue) {
  dvrtest::TempDir dir;
  std::filesystem::copy(std::string(DVR_BUILD_DIR) + "/data/languages", dir / "languages",
                        std::filesystem::copy_options::recursive);
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"fi_FI", "adduser: liian vähän parametreja."},
      {"default", "adduser: not enough parameters."},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "vantor.log");
    dvrtest::WriteFile(dir / "settings.vtd", std::string("# settings\nset locale ") + c.locale + " a b c\n");
    dvrtest::WriteFile(dir / "autoexec.vtd", "adduser\nquit\n");
    EXPECT_EQ(dvrtest::RunProgram(dir.path(), {DVR_CONSOLE_PATH}), 0);
    std::string log = dvrtest::ReadFile(dir / "vantor.log");
    EXPECT_NE(log.find(c.expected), std::string::npos) << c.locale << "\n" << log;
  }
}

// The C library keeps the name of a mixed locale (one category switched back) unreachable.
void WithoutLeakCheck(const std::function<void()>& f) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer, leak reporting is paused while f runs.
  __lsan_disable();
#endif
  f();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
}

// Builds a Finnish locale whose decimal point is a comma into dir (the machine may have none),
// for LOCPATH; false when the locale compiler is missing.
bool MakeCommaLocale(const std::filesystem::path& dir) {
  std::string src;
  // Every category except LC_NUMERIC copies POSIX; LC_NUMERIC sets a comma as the decimal point
  // with no grouping.
  for (const char* c : {"LC_CTYPE", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES"})
    src += std::string(c) + "\ncopy \"POSIX\"\nEND " + c + "\n";
  src += "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
  dvrtest::WriteFile(dir / "comma.src", src);
  std::string command = "localedef -c -i '" + (dir / "comma.src").string() + "' -f UTF-8 '" +
                        (dir / "fi_FI.UTF-8").string() + "' >/dev/null 2>&1";
  // The status of system is not used; success is judged by whether the compiled LC_NUMERIC file
  // exists.
  std::system(command.c_str());
  return std::filesystem::exists(dir / "fi_FI.UTF-8" / "LC_NUMERIC");
}

// Other threads translate and format numbers while the GUI thread changes the language: no
// translation is read from freed memory, and no number gets a comma.
TEST(LanguageChange, OtherThreadsKeepTranslationsAndTheDecimalPoint) {
  dvrtest::TempDir dir;
  std::filesystem::copy(std::string(DVR_BUILD_DIR) + "/data/languages", dir / "languages",
                        std::filesystem::copy_options::recursive);
  ASSERT_TRUE(MakeCommaLocale(dir.path())) << "localedef is needed";
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // LOCPATH makes the C library find fi_FI.UTF-8 in the temp dir, where its decimal point is a
  // comma.
  setenv("LOCPATH", dir.path().c_str(), 1);
  wxInitializer toolkit;
  ASSERT_TRUE(toolkit.IsOk());
  const int finnish = wxLANGUAGE_FINNISH;
  bool installed = false;
  WithoutLeakCheck([&] { installed = InstallLanguage(finnish); });
  ASSERT_TRUE(installed);
  ASSERT_EQ(Tr("Save settings?"), "Tallennetaanko asetukset?");

  std::atomic<bool> stop{false};
  std::atomic<long> wrongTexts{0}, commas{0}, reads{0};
  std::string sample;
  // The reader translates the text and formats 1.5 in a loop. It counts any translation other than
  // the two known texts and any number other than "1.5", and keeps the last bad number for the
  // failure message.
  std::thread reader([&] {
    char number[32];
    while (!stop) {
      std::string t = Tr("Save settings?");
      if (t != "Save settings?" && t != "Tallennetaanko asetukset?") ++wrongTexts;
      std::snprintf(number, sizeof number, "%.1f", 1.5);
      if (std::string(number) != "1.5") {
        ++commas;
        sample = number;
      }
      ++reads;
    }
  });
  // 100 switches alternate between English and Finnish while the reader runs, and a final switch
  // back to Finnish must still translate.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(InstallLanguage(i % 2 ? finnish : wxLANGUAGE_ENGLISH));
  const bool finnishAgain = InstallLanguage(finnish) && Tr("Save settings?") == "Tallennetaanko asetukset?";
  stop = true;
  reader.join();
  // Restores English, the C locale, LOCPATH and the directory before the EXPECT checks, so a
  // failure does not leave them set for later tests.
  InstallLanguage(wxLANGUAGE_ENGLISH);
  WithoutLeakCheck([] { std::setlocale(LC_ALL, "C"); });
  unsetenv("LOCPATH");
  std::filesystem::current_path(old);
  EXPECT_TRUE(finnishAgain);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(wrongTexts.load(), 0);
  EXPECT_EQ(commas.load(), 0) << "a number written as " << sample;
}

// Capture threads that log the same text translate it at the same moment: each gets the whole
// translation, and none reads what another is converting.
TEST(Translation, ThreadsTranslatingOneTextAtOnceEachGetItWhole) {
  dvrtest::TempDir dir;
  std::filesystem::copy(std::string(DVR_BUILD_DIR) + "/data/languages", dir / "languages",
                        std::filesystem::copy_options::recursive);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  wxInitializer toolkit;
  ASSERT_TRUE(toolkit.IsOk());
  bool installed = false;
  WithoutLeakCheck([&] { installed = InstallLanguage(wxLANGUAGE_FINNISH); });
  ASSERT_TRUE(installed);
  const std::string expected = "Tallennetaanko asetukset?";
  std::atomic<int> ready{0};
  std::atomic<long> wrong{0};
  std::vector<std::thread> threads;
  // Four threads wait until all have started, then each translates the same text 20000 times so
  // that their calls overlap.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < 4) std::this_thread::yield();
      for (int i = 0; i < 20000; ++i)
        if (Tr("Save settings?") != expected) ++wrong;
    });
  for (auto& t : threads) t.join();
  InstallLanguage(wxLANGUAGE_ENGLISH);
  WithoutLeakCheck([] { std::setlocale(LC_ALL, "C"); });
  std::filesystem::current_path(old);
  EXPECT_EQ(wrong.load(), 0);
}

// RestartCapture must issue Stop and then Start through the interpreter, at least 200 ms apart on
// the monotonic clock.
TEST(ProcessServices, RestartCaptureStopsPausesAndStarts) {
  dvrCommandInterpreter interp;
  g_interpreter = &interp;
  std::vector<std::pair<std::string, uint64_t>> seen;
  auto record = [&](const char* w) {
    return [&seen, w](const dvrCommandArgs&) {
      seen.emplace_back(w, dvr::MonotonicMs());
      return 1;
    };
  };
  interp.Bind(dvrWord::Stop, record("Stop"));
  interp.Bind(dvrWord::Start, record("Start"));
  RestartCapture();
  g_interpreter = nullptr;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "Stop");
  EXPECT_EQ(seen[1].first, "Start");
  EXPECT_GE(seen[1].second - seen[0].second, 200u);
}

}  // namespace
