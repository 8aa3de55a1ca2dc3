// The test driver itself: lines on standard input run as they arrive, however they are split
// into reads, while the input stays open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// Runs the console driver as a child process in a fresh temporary directory, its standard input a
// pipe, so a test can write lines split however it likes and watch the child's log file for their
// effect. SetUp forks and execs the driver, Send writes to the pipe, WaitForLog polls the log, and
// WaitForExit reaps the child so TearDown does not kill it.
class ConsoleInput : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // The pipe's read end becomes the child's standard input; both originals are closed so only
      // the parent's write end keeps the pipe open.
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      execl(DVR_CONSOLE_PATH, DVR_CONSOLE_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    // Without this close the child would never see end of file.
    close(fds[0]);
    in_ = fds[1];
  }
  void TearDown() override {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Send(const std::string& text) {
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool WaitForLog(const std::string& text) {
    // About ten seconds at most: 1000 tries, 10 ms apart.
    for (int i = 0; i < 1000; ++i) {
      if (dvrtest::ReadFile(dir_ / "vantor.log").find(text) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  int WaitForExit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  dvrtest::TempDir dir_;
  pid_t pid_ = -1;
  int in_ = -1;
};

TEST_F(ConsoleInput, EveryLineOfOneReadRunsWhileTheInputStaysOpen) {
  Send("alpha\nbeta\ngamma\n");
  EXPECT_TRUE(WaitForLog("Unknown command: gamma"));
  // A line may also arrive in pieces.
  Send("del");
  // Gives "del" time to arrive in a read of its own before "ta\nqu" follows.
  usleep(100000);
  Send("ta\nqu");
  EXPECT_TRUE(WaitForLog("Unknown command: delta"));
  Send("it\n");
  EXPECT_EQ(WaitForExit(), 0);
  const std::string log = dvrtest::ReadFile(dir_ / "vantor.log");
  EXPECT_NE(log.find("Unknown command: alpha"), std::string::npos);
  EXPECT_NE(log.find("Unknown command: beta"), std::string::npos);
  EXPECT_NE(log.find("Recorder stopped."), std::string::npos);
}

}  // namespace
