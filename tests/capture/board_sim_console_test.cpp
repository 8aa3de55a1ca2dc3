// The headless recorder with and without a simulation file: which boards it finds and adds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace {

// Runs the console recorder as a child process in a temporary directory, feeds lines to its
// standard input through a pipe, and reads the log it writes there.
class BoardSimConsole : public ::testing::Test {
 protected:
  // The log is read from the file at each call, so it holds what the child has written so far.
  std::string Log() { return dvrtest::ReadFile(dir_ / "vantor.log"); }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  // Starts the recorder with DVR_BOARD_SIM naming simFile (unset when empty); waits until the log
  // holds untilLogged, then sends it the lines (quit by default). Its exit status; endMs_ is the
  // time from the lines to its end.
  int Run(const std::string& simFile, const std::string& untilLogged, const std::string& lines = "quit\n") {
    int in[2];
    if (pipe(in) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      // The read end becomes the child's standard input and both pipe ends are then closed, so the
      // parent's close of the write end is what ends the child's input.
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      // Exit status 127 marks a failed chdir or exec, as opposed to the recorder's own status.
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      if (simFile.empty()) {
        unsetenv("DVR_BOARD_SIM");
      } else {
        setenv("DVR_BOARD_SIM", simFile.c_str(), 1);
      }
      execl(DVR_CONSOLE_PATH, DVR_CONSOLE_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // Waits up to 1000 x 10 ms = 10 s for the text, then sends the lines whether or not the text
    // appeared.
    for (int i = 0; i < 1000 && !Logged(untilLogged); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The time is taken after that wait, so endMs_ covers only the span from the lines to the
    // exit.
    const auto t0 = std::chrono::steady_clock::now();
    const ssize_t n = write(in[1], lines.data(), lines.size());
    (void)n;
    close(in[1]);
    int status = 0;
    // Polls up to 3000 x 10 ms = 30 s; a child killed by a signal gives -1, and one still running
    // is killed and gives -2.
    for (int i = 0; i < 3000; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        endMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
  }

  // Seeks each family, adds every board found, tries a second HiCap board named h2, and saves the
  // settings to boards.vtd.
  static constexpr const char* kScript =
      "seekcards hicap\n"
      "seekcards xecap\n"
      "seekcards usbcap\n"
      "addallcards\n"
      "addcard hicap h2\n"
      "savesettings boards.vtd\n";

  dvrtest::TempDir dir_;
  double endMs_ = 0;
};

TEST_F(BoardSimConsole, FindsAndAddsTheBoardsTheFileDescribes) {
  dvrtest::WriteFile(dir_ / "sim.txt",
                     "hicap 12 0x1A2B3C4D\n"
                     "hicap 3\n"
                     "xecap 3 8\n"
                     "hicap 999\n"
                     "at 0.5 signal xecap 0 1 off\n");
  dvrtest::WriteFile(dir_ / "autoexec.vtd", kScript);
  const std::string signalLost = "Board simulation: XeCap board 0 input 1: signal lost.";
  ASSERT_EQ(Run(dir_ / "sim.txt", signalLost), 0);
  const std::string log = Log();
  for (const char* text :
       {"Found a HiCap compatible board.", "Found a XeCap compatible board.", "No USBCap devices found.",
        "Found a HiCap25 board.", "XeCap board added.", "sim.txt:4: board type \"999\" is not a number",
        "HiCap board not opened: the library drives one board of this type, and board HiCap has it.",
        "Board h2 could not be opened."})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  EXPECT_NE(log.find(signalLost), std::string::npos) << log;
  const std::string saved = dvrtest::ReadFile(dir_ / "boards.vtd");
  EXPECT_NE(saved.find("addcard HiCap HiCap\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("set board HiCap hwid string 1A2B3C4D"), std::string::npos) << saved;
  EXPECT_NE(saved.find("addcard XeCap XeCap\n"), std::string::npos) << saved;
  // Board h2 could not be opened, so it is not saved.
  EXPECT_EQ(saved.find("addcard HiCap h2"), std::string::npos) << saved;
}

TEST_F(BoardSimConsole, WithoutTheVariableNoSuchHardwareIsPresent) {
  dvrtest::WriteFile(dir_ / "autoexec.vtd", kScript);
  // Without simulated boards, the failure to open h2 is the line waited for.
  ASSERT_EQ(Run("", "Board h2 could not be opened."), 0);
  const std::string log = Log();
  for (const char* text : {"No HiCap boards found.", "No XeCap boards found.", "No USBCap devices found."})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  EXPECT_EQ(log.find("Board simulation"), std::string::npos) << log;
  const std::string saved = dvrtest::ReadFile(dir_ / "boards.vtd");
  EXPECT_EQ(saved.find("addcard"), std::string::npos) << saved;
}

// Cameras whose inputs deliver nothing: each picture wait ends when its camera stops.
TEST_F(BoardSimConsole, StalledInputsStopAndQuitPromptly) {
  dvrtest::WriteFile(dir_ / "sim.txt", "hicap 3\nxecap 3 8\nstall hicap 0 0 on\nstall xecap 0 1 on\n");
  // The script starts the cameras and then runs started.vtd, whose unknown word logs a line that
  // shows the start has passed.
  dvrtest::WriteFile(dir_ / "autoexec.vtd",
                     "addallcards\naddcamera HiCap 0 hc00 10\naddcamera XeCap 1 xe01 10\nstart\nrun started\n");
  dvrtest::WriteFile(dir_ / "started.vtd", "frobnicate started\n");
  ASSERT_EQ(Run(dir_ / "sim.txt", "Unknown command: frobnicate", "stop\nquit\n"), 0);
  // The stop and the quit together must end the process within 2 s, although no picture ever
  // arrives.
  EXPECT_LT(endMs_, 2000.0) << Log();
  EXPECT_TRUE(Logged("Recorder stopped.")) << Log();
}

TEST_F(BoardSimConsole, AMissingFileIsLogged) {
  dvrtest::WriteFile(dir_ / "autoexec.vtd", kScript);
  ASSERT_EQ(Run(dir_ / "nothere.txt", "Board h2 could not be opened."), 0);
  // A simulation file that cannot be read leaves the machine as if the variable were unset.
  EXPECT_TRUE(Logged("cannot be read; no simulated boards")) << Log();
  EXPECT_TRUE(Logged("No HiCap boards found.")) << Log();
}

}  // namespace
