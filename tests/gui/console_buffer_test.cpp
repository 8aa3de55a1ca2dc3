// The console buffer without a display: its bound, character boundaries, and writers on several
// threads with a reader that follows them.
#include "gui/console_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace {

TEST(ConsoleBuffer, KeepsTheNewestTextAtCharacterBoundaries) {
  dvrConsoleBuffer b;
  uint64_t end = 0;
  b.Append("abc");
  EXPECT_EQ(b.ReadSince(0, end), "abc");
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(b.ReadSince(1, end), "bc");
  EXPECT_EQ(b.ReadSince(3, end), "");
  // Far more than the bound: the newest text, never starting inside a character.
  std::string big;
  while (big.size() < 3 * dvrConsoleBuffer::kMax) big += "ä line\n";
  b.Append(big);
  std::string got = b.ReadSince(3, end);
  EXPECT_LE(got.size(), dvrConsoleBuffer::kMax);
  EXPECT_GE(got.size(), dvrConsoleBuffer::kMax / 2);
  EXPECT_EQ(end, 3u + big.size());
  EXPECT_EQ(got, big.substr(big.size() - got.size()));
  EXPECT_NE(static_cast<unsigned char>(got[0]) & 0xC0, 0x80);
  // Many short appends stay within the bound.
  for (int i = 0; i < 20000; ++i) b.Append("0123456789\n");
  EXPECT_LE(b.ReadSince(0, end).size(), dvrConsoleBuffer::kMax);
  EXPECT_EQ(b.ReadSince(end - 11, end), "0123456789\n");
}

TEST(ConsoleBuffer, WritersOnFourThreadsAreReadOnceInOrder) {
  dvrConsoleBuffer b;
  // Less than the bound in all, so nothing is dropped and every line must be read.
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&b, t] {
      for (int i = 0; i < kLines; ++i) b.Append("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
    });
  std::string shown;
  auto readOnce = [&] {
    uint64_t end = 0;
    shown += b.ReadSince(b.Shown(), end);
    b.SetShown(end);
  };
  // The reader follows while they write, as a console's ticks do.
  std::atomic<int> running{kThreads};
  std::thread reader([&] {
    while (running.load() > 0) readOnce();
  });
  for (auto& w : writers) {
    w.join();
    --running;
  }
  reader.join();
  readOnce();
  std::istringstream in(shown);
  std::map<int, int> next;
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    ++seen;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
  EXPECT_EQ(seen, kThreads * kLines);
}

}  // namespace
