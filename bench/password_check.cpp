// One password check at the stored iteration count, in ms, beside a check of a one-round hash
// measured in the same run (the fixed cost of parsing, salting and comparing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/best_of.h"
#include "platform/password_hash.h"

namespace {

double BestMs(const std::function<void()>& f, int calls) { return BestSecondsPerCall(f, calls) * 1e3; }

volatile bool g_sink;

}  // namespace

int main() {
  const std::string stored = dvr::HashPassword("correct horse battery");
  const std::string oneRound = dvr::HashPassword("correct horse battery", 1);
  if (stored.empty() || oneRound.empty()) return 1;
  const double base = BestMs([&] { g_sink = dvr::VerifyPassword("correct horse battery", oneRound); }, 2000);
  const double check = BestMs([&] { g_sink = dvr::VerifyPassword("correct horse battery", stored); }, 3);
  std::printf("baseline check of a 1-round hash: %.4f ms\n", base);
  std::printf("check at %u rounds: %.1f ms per login, %.0fx the baseline\n", dvr::kPasswordIterations, check,
              check / base);
  return 0;
}
