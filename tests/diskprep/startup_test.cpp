// The start-up checks: one tool at a time, and never while the recorder runs.
#include "utils/diskprep/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/log.h"

#include "tests/diskprep/diskprep_fixture.h"

namespace {

TEST(DpStartup, RefusesWhileAnotherHoldsItsName) {
  struct Case {
    const char* held;  // the name another process holds, or null
    const char* refusal;
  } cases[] = {
      {nullptr, ""},
      {"DVR", "Vantor DVR program is running, please close it before running disk prep."},
      {"Diskprep", "Another program instance is already running, aborting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held ? c.held : "nothing held");
    dptest::DataDir data;
    std::unique_ptr<dvr::SingleInstance> other;
    if (c.held) other = std::make_unique<dvr::SingleInstance>(c.held);
    std::unique_ptr<dvr::SingleInstance> mine;
    EXPECT_EQ(dpCheckStartup(mine), c.refusal);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(mine);
      EXPECT_TRUE(dvr::SingleInstance::IsHeld("Diskprep"));
      // While the tool runs, a second copy is refused.
      std::unique_ptr<dvr::SingleInstance> second;
      EXPECT_EQ(dpCheckStartup(second), "Another program instance is already running, aborting.");
    }
  }
}

// A lock file that cannot be opened is refused with its own reason, said once (in the refusal the
// tool shows), never as another running copy.
TEST(DpStartup, AnUnopenableLockFileIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    void (*make)();
    const char* reason;
  } cases[] = {
      {"a folder", [] { std::filesystem::create_directory(".Diskprep.lock"); }, "Is a directory"},
      {"a link into a missing folder", [] { ASSERT_EQ(::symlink("missing/lock", ".Diskprep.lock"), 0); },
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dptest::DataDir data;
    c.make();
    std::vector<std::string> logged;
    const int listener = dvr::AddLogListener([&](const std::string& line) { logged.push_back(line); });
    std::unique_ptr<dvr::SingleInstance> mine;
    const std::string refusal = dpCheckStartup(mine);
    dvr::RemoveLogListener(listener);
    EXPECT_EQ(refusal, std::string("Lock file .Diskprep.lock cannot be opened: ") + c.reason + "; refusing to start.");
    EXPECT_FALSE(mine);
    EXPECT_TRUE(logged.empty()) << logged.front();
  }
}

}  // namespace
