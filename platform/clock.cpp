/*
 * Wraps the standard steady clock, thread sleeping and POSIX localtime_r in small helpers that
 * count in milliseconds.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace dvr {

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct tm LocalTime(time_t t) {
  // Zero-initialised, so a failed conversion returns all-zero fields.
  struct tm out {};
  localtime_r(&t, &out);
  return out;
}

}  // namespace dvr
