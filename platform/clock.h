// Monotonic time for every interval; local time only for what is recorded or shown.
#pragma once
#include <cstdint>
#include <ctime>

namespace dvr {

// Milliseconds on the monotonic clock (arbitrary origin).
uint64_t MonotonicMs();
// Sleeps the calling thread; never busy-waits.
void SleepMs(unsigned ms);
// Thread-safe local time.
struct tm LocalTime(time_t t);

}  // namespace dvr
