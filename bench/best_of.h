// Timing for the benchmarks: the best of several rounds of calls, per call.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>

// Seconds per call of f, the best of `rounds` rounds of `calls` calls.
inline double BestSecondsPerCall(const std::function<void()>& f, int calls, int rounds = 5) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / calls);
  }
  return best;
}
