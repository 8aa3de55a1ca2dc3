#include "platform/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "tests/support/test_support.h"

namespace {

// Lines from the toolkit's own log carry our one stamp and the message, on one line.
TEST(Log, ToolkitMessagesGetOneStampAndStayOneLine) {
  wxInitializer init;
  ASSERT_TRUE(init.IsOk());
  dvrtest::TempDir dir;
  ASSERT_TRUE(dvr::LogOpen(dir / "vantor.log"));
  dvr::InstallToolkitLogTarget();
  wxLogWarning("Cannot set locale to language \"%s\".", "Finnish");
  wxLogError("first part\nsecond part");
  wxLogMessage("plain note");
  dvr::LogWrite("our own line\n");
  wxLog::FlushActive();
  dvr::LogClose();

  std::istringstream in(dvrtest::ReadFile(dir / "vantor.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)");
  const std::string expected[] = {
      "Warning: Cannot set locale to language \"Finnish\".",
      "Error: first part\\x0Asecond part",
      "plain note",
      "our own line",
  };
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamp)) << lines[i];
    EXPECT_EQ(m[1].str(), expected[i]);
  }
}

std::vector<std::string> FileLines(const std::filesystem::path& path) {
  std::istringstream in(dvrtest::ReadFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Four threads write far more than the bound: the log keeps the newest lines in two files of
// about the bound each, every line whole and each thread's lines in order. Each thread writes less
// than the bound, so whatever the order the threads run in, the newest lines are of two at least.
TEST(Log, PastItsBoundTheLogMovesToItsOlderNameWithWholeLines) {
  dvrtest::TempDir dir;
  const std::filesystem::path log = dir / "vantor.log", older = dir / "vantor.log.1";
  constexpr uint64_t kBound = 64 * 1024;
  constexpr int kThreads = 4, kLines = 500;
  {
    std::ofstream(older) << "an older file that goes\n";
    std::ofstream(log) << std::string(kBound - 10, 'o') << "\n";  // nearly full before the start
  }
  ASSERT_TRUE(dvr::LogOpen(log));
  dvr::LogSetMaxBytes(kBound);
  std::vector<std::thread> threads;
  std::latch go(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &go] {
      go.arrive_and_wait();
      for (int i = 0; i < kLines; ++i) dvr::Logf("thread %d line %d %s", t, i, std::string(40 + i % 50, 'x').c_str());
    });
  for (auto& t : threads) t.join();
  dvr::LogClose();
  dvr::LogSetMaxBytes(dvr::kLogMaxBytes);

  const std::regex whole(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d thread (\d) line (\d+) (x+)$)");
  std::map<int, int> last;
  int newest = -1;
  for (const auto& path : {older, log}) {
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_LE(std::filesystem::file_size(path), kBound);
    for (const std::string& line : FileLines(path)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
      const int t = std::stoi(m[1].str()), i = std::stoi(m[2].str());
      EXPECT_EQ(m[3].length(), 40 + i % 50);
      if (last.count(t)) {
        EXPECT_GT(i, last[t]);
      }
      last[t] = i;
      newest = i;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "vantor.log.2"));
  // The newest lines are the ones kept, from more than one thread.
  EXPECT_EQ(newest, kLines - 1);
  EXPECT_GE(last.size(), 2u);
}

}  // namespace
