#include "platform/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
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

// Opens the log with the given bound and lets the threads write their numbered lines at once,
// "thread t line i" and 40 + i % widths x's; the log is closed after.
bool WriteFromThreads(const std::string& path, uint64_t bound, int threads, int lines, int widths) {
  if (!dvr::LogOpen(path)) return false;
  dvr::LogSetMaxBytes(bound);
  std::vector<std::thread> running;
  std::latch go(threads);
  for (int t = 0; t < threads; ++t)
    running.emplace_back([=, &go] {
      go.arrive_and_wait();
      for (int i = 0; i < lines; ++i)
        dvr::Logf("thread %d line %d %s", t, i, std::string(40 + i % widths, 'x').c_str());
    });
  for (auto& t : running) t.join();
  dvr::LogClose();
  dvr::LogSetMaxBytes(dvr::kLogMaxBytes);
  return true;
}
const std::regex kThreadLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d thread (\d) line (\d+) (x+)$)");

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
  ASSERT_TRUE(WriteFromThreads(log, kBound, kThreads, kLines, 50));
  std::map<int, int> last;
  int newest = -1;
  for (const auto& path : {older, log}) {
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_LE(std::filesystem::file_size(path), kBound);
    for (const std::string& line : FileLines(path)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, kThreadLine)) << line;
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

// Holds every descriptor the process may open, as a connection flood does, until Release.
class AllDescriptorsInUse {
 public:
  AllDescriptorsInUse() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    // A low limit, so that few opens reach it.
    int highest = 2;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
      ::closedir(d);
    }
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, static_cast<rlim_t>(highest) + 16);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        error_ = errno;
        break;
      }
      fds_.push_back(fd);
    }
  }
  ~AllDescriptorsInUse() { Release(); }
  bool Full() const { return error_ == EMFILE; }
  void Release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }

 private:
  rlimit old_{};
  std::vector<int> fds_;
  int error_ = 0;
};

const std::regex kWholeLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (early|during \d+|after \d+)$)");

// A log that loses its file (deleted, moved away, or renamed at rotation while no descriptor is
// free for the new one) comes back at its path once it can, with the lines written after; what
// rotation moved aside is kept, and a file moved away is left as it was.
TEST(Log, ALostLogFileIsBegunAnewAtItsPath) {
  struct Case {
    const char* name;
    bool full;           // the next line rotates the log
    bool deleted;
    bool moved;
    bool noDescriptors;  // while the lines "during" are written
  };
  const Case cases[] = {
      {"the open of the new file at rotation fails", true, false, false, true},
      {"deleted", false, true, false, false},
      {"deleted while every descriptor is in use", false, true, false, true},
      {"moved away", false, false, true, false},
      {"deleted just before its rotation", true, true, false, false},
  };
  constexpr uint64_t kBound = 64 * 1024;
  constexpr int kDuring = dvr::kLogCheckLines + 20, kAfter = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvrtest::TempDir dir;
    const std::string log = dir / "vantor.log", older = dir / "vantor.log.1", moved = dir / "moved.log";
    {
      std::ofstream out(log);
      out << "2026-01-01 00:00:00 early\n";
      if (c.full) out << std::string(kBound - 100, 'o') << "\n";
    }
    ASSERT_TRUE(dvr::LogOpen(log));
    dvr::LogSetMaxBytes(kBound);
    if (c.deleted) std::filesystem::remove(log);
    if (c.moved) std::filesystem::rename(log, moved);
    {
      AllDescriptorsInUse hold;
      if (c.noDescriptors) {
        ASSERT_TRUE(hold.Full());
      } else {
        hold.Release();
      }
      for (int i = 0; i < kDuring; ++i) dvr::Logf("during %d", i);
    }
    for (int i = 0; i < kAfter; ++i) dvr::Logf("after %d", i);

    const std::vector<std::string> lines =
        std::filesystem::is_regular_file(log) ? FileLines(log) : std::vector<std::string>{};
    if (lines.empty()) {
      ADD_FAILURE() << "no log at its path";
      continue;
    }
    EXPECT_NE(lines.back().find("after " + std::to_string(kAfter - 1)), std::string::npos) << lines.back();
    std::set<std::string> kept;
    for (const auto& path : {older, log}) {
      if (!std::filesystem::exists(path)) continue;
      for (const std::string& line : FileLines(path)) {
        std::smatch m;
        if (line == std::string(kBound - 100, 'o')) continue;
        EXPECT_TRUE(std::regex_match(line, m, kWholeLine)) << path << ": " << line;
        kept.insert(m[1].str());
      }
    }
    for (int i = 0; i < kAfter; ++i) EXPECT_TRUE(kept.count("after " + std::to_string(i))) << i;
    if (c.full && !c.deleted) {
      // Rotation lost nothing: the history is in the older file, the lines of the failure too.
      EXPECT_TRUE(kept.count("early"));
      for (int i = 0; i < kDuring; ++i) EXPECT_TRUE(kept.count("during " + std::to_string(i))) << i;
    }
    if (c.moved) {
      EXPECT_EQ(FileLines(moved).front(), "2026-01-01 00:00:00 early");
    }
    // The file begun anew rotates like any other.
    const std::string big(kBound, 'z');
    dvr::LogWrite(big);
    EXPECT_EQ(FileLines(log).size(), 1u);
    const std::vector<std::string> movedAside = FileLines(older);
    ASSERT_FALSE(movedAside.empty());
    EXPECT_NE(movedAside.back().find("after " + std::to_string(kAfter - 1)), std::string::npos) << movedAside.back();
  }
  dvr::LogClose();
  dvr::LogSetMaxBytes(dvr::kLogMaxBytes);
}

// The log opened on a device (the benchmarks log to a null device) is written past the bound
// and never renamed.
TEST(Log, ALogOnADeviceIsNeverRotated) {
  dvrtest::TempDir dir;
  const std::string device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "a device node cannot be made here: " << std::strerror(errno);
  if (!dvr::LogOpen(device)) GTEST_SKIP() << "a device node cannot be opened here: " << std::strerror(errno);
  dvr::LogSetMaxBytes(1024);
  for (int i = 0; i < 100; ++i) dvr::Logf("line %d %s", i, std::string(60, 'x').c_str());
  dvr::LogClose();
  dvr::LogSetMaxBytes(dvr::kLogMaxBytes);
  struct stat st {};
  ASSERT_EQ(::stat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists(device + ".1"));
}

// Eight threads write across one rotation: every line is in one of the two files, whole, once,
// and each thread's lines are in order across them.
TEST(Log, ARotationWhileEightThreadsWriteLosesNoLine) {
  dvrtest::TempDir dir;
  const std::string log = dir / "vantor.log", older = dir / "vantor.log.1";
  constexpr uint64_t kBound = 64 * 1024;
  constexpr int kThreads = 8, kLines = 60;  // about 45 KB: one rotation
  std::ofstream(log) << std::string(kBound - 4000, 'o') << "\n";
  ASSERT_TRUE(WriteFromThreads(log, kBound, kThreads, kLines, 30));
  std::map<int, std::vector<int>> seen;
  std::vector<std::string> olderLines = FileLines(older);
  ASSERT_FALSE(olderLines.empty());
  EXPECT_EQ(olderLines.front(), std::string(kBound - 4000, 'o'));
  for (const auto& path : {older, log}) {
    SCOPED_TRACE(path);
    EXPECT_LE(std::filesystem::file_size(path), kBound);
    for (const std::string& line : FileLines(path)) {
      if (line[0] == 'o') continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, kThreadLine)) << line;
      const int i = std::stoi(m[2].str());
      EXPECT_EQ(m[3].length(), 40 + i % 30);
      seen[std::stoi(m[1].str())].push_back(i);
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> all(kLines);
    for (int i = 0; i < kLines; ++i) all[i] = i;
    EXPECT_EQ(seen[t], all) << "thread " << t;
  }
}

}  // namespace

namespace {

// A budget shared by many limited sources (one per address, say) and by the lines a thread writes
// in its scope holds them all together: what it lets through fits its bytes, and the lines left
// out are counted in full.
TEST(Log, ABudgetSharedByManySourcesHoldsThemAllAndCountsWhatItLeftOut) {
  dvrtest::TempDir dir;
  const std::string log = dir / "vantor.log";
  ASSERT_TRUE(dvr::LogOpen(log));
  constexpr uint64_t kBurst = 2000;
  dvr::LogBudget budget(0, kBurst, "[TEST]");  // no refill: the burst is all there is
  std::vector<std::unique_ptr<dvr::RateLimitedLog>> sources;
  int offered = 0;
  for (int i = 0; i < 100; ++i, ++offered) {
    sources.push_back(std::make_unique<dvr::RateLimitedLog>(1000, 2, &budget));
    sources.back()->Write("source " + std::to_string(i) + " \x01 " + std::string(40, 'x'));
  }
  {
    dvr::LogBudget::Scope scope(budget);
    for (int i = 0; i < 100; ++i, ++offered) dvr::Logf("in the scope %d", i);
  }
  dvr::LogWrite("outside the scope");
  // The last count is said once a second has passed since the first.
  const std::regex report(R"(^.{20}\[TEST\] (\d+) lines? past the log's limit for outside input left out\.$)");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  uint64_t counted = 0, bytes = 0;
  int passed = 0;
  std::vector<std::string> lines;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    budget.ReportLeftOut();
    lines = FileLines(log);
    counted = bytes = 0;
    passed = 0;
    for (const std::string& l : lines) {
      std::smatch m;
      if (std::regex_match(l, m, report)) {
        counted += std::stoull(m[1].str());
      } else if (l.find("outside the scope") == std::string::npos) {
        bytes += l.size() + 1;
        ++passed;
        EXPECT_EQ(l.find('\x01'), std::string::npos) << l;
      }
    }
  } while (counted + static_cast<uint64_t>(passed) < static_cast<uint64_t>(offered) &&
           std::chrono::steady_clock::now() < end);
  dvr::LogClose();
  EXPECT_LE(bytes, kBurst);
  EXPECT_GE(passed, 10);  // the burst let some through
  EXPECT_EQ(counted + static_cast<uint64_t>(passed), static_cast<uint64_t>(offered));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("outside the scope") != std::string::npos; }),
            1);
}

}  // namespace
