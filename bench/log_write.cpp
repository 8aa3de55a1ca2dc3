// Microseconds per log line written by 1 and 8 threads to a regular file, beside the same lines
// stamped and written plainly under one lock to a file of their own in the same run: what the
// log adds to that (watching its path, counting for its bound) is the ratio. Then the same
// through a peers' budget with room to spare.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/best_of.h"
#include "platform/log.h"

namespace {

constexpr int kLines = 20000;

std::mutex g_plainMutex;
int g_plainFd = -1;

// The stamped line written as the log writes it, without the log's own bookkeeping.
void PlainWrite(std::string_view message) {
  char stamp[32];
  const time_t now = ::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  const size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tmv);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n);
  line.append(message);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(g_plainMutex);
  for (size_t done = 0; done < line.size();) {
    const ssize_t w = ::write(g_plainFd, line.data() + done, line.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

// Seconds per line of kLines lines shared among the threads.
double PerLine(const std::function<void(std::string_view)>& write, int threads) {
  const std::string message = "[SERVER] Accepted a connection from 127.0.12.34 and some more words";
  return BestSecondsPerCall(
             [&] {
               std::vector<std::thread> running;
               for (int t = 0; t < threads; ++t)
                 running.emplace_back([&] {
                   for (int i = 0; i < kLines / threads; ++i) write(message);
                 });
               for (auto& t : running) t.join();
             },
             1) /
         kLines;
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench_log_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  g_plainFd = ::open((dir / "plain.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (g_plainFd < 0 || !dvr::LogOpen(dir / "vantor.log")) return 1;
  // Past the bound the log would rotate and the plain file not: the bound is out of reach.
  dvr::LogSetMaxBytes(uint64_t{1} << 40);
  dvr::LogBudget budget(uint64_t{1} << 30, uint64_t{1} << 30, "[BENCH]");
  for (int threads : {1, 8}) {
    const double plain = PerLine(PlainWrite, threads);
    const double log = PerLine([](std::string_view m) { dvr::LogWrite(m); }, threads);
    const double budgeted = PerLine([&](std::string_view m) { budget.Write(m); }, threads);
    std::printf("%d thread%s: plain write %.2f us/line; log %.2f us/line (%.2fx); through a budget %.2f us/line (%.2fx)\n",
                threads, threads == 1 ? "" : "s", plain * 1e6, log * 1e6, log / plain, budgeted * 1e6,
                budgeted / plain);
  }
  dvr::LogClose();
  ::close(g_plainFd);
  std::filesystem::remove_all(dir);
  return 0;
}
