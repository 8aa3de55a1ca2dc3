// CPU clocks of the benchmarks: a machine shared with other work moves them less than the wall
// clock, and a thread that sleeps adds nothing to them.
#pragma once
#include <sys/resource.h>
#include <time.h>

namespace dvrbench {

// CPU seconds of the calling thread (other threads of the process do not count).
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// CPU seconds of the whole process, user and system.
inline double ProcessCpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace dvrbench
