// The start-up checks: one tool at a time, and never while the recorder runs.
#include "utils/diskprep/startup.h"

#include <gtest/gtest.h>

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

}  // namespace
