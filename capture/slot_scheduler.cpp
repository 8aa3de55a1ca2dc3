/*
 * Spreads camera frames over the slots of one second: SetupAttribute fixes the slot count, camera
 * count and idle code that BuildSchedule then uses to fill a table from per-camera rates.
 */
#include "capture/slot_scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

void dvrSlotScheduler::SetupAttribute(int framesPerSecond, int cameras, int idle) {
  // The remainder keeps the counts in range: 30 stays 30, while 31 wraps to 0 and becomes 1.
  slots_ = framesPerSecond % 31;
  cameras_ = cameras % 33;
  // Negative arguments would leave negative counts after the remainder.
  if (slots_ <= 0) slots_ = 1;
  if (cameras_ <= 0) cameras_ = 1;
  idle_ = idle;
  fprintf(stderr, "SetupAttribute::Max %dFramerate, Max %dCAM \n", framesPerSecond, cameras);
}

void dvrSlotScheduler::BuildSchedule(const int* rates, int* table) const {
  const int s = slots_;
  const int c = cameras_;
  int owner[kMaxSlots] = {};  // camera + 1, 0 = free
  int remaining[kMaxCameras] = {};
  int sorted[kMaxCameras] = {};
  int n = 0;
  for (int k = 0; k < c; ++k) {
    remaining[k] = std::max(0, rates[k]);
    if (remaining[k] > 0) sorted[n++] = remaining[k];
  }
  std::sort(sorted, sorted + n, std::greater<int>());
  for (int i = 0; i < n; ++i) {
    int free[kMaxSlots];
    int f = 0;
    for (int slot = 0; slot < s; ++slot)
      if (!owner[slot]) free[f++] = slot;
    if (f == 0) break;
    int p = 0;
    while (p < c && remaining[p] != sorted[i]) ++p;
    remaining[p] = 0;
    const int r = std::min(sorted[i], f);
    const double step = static_cast<double>(f) / r;
    for (int j = 0; j < r; ++j) {
      // Example: 25 free slots and rate 5 give step 5 and slots 4, 9, 14, 19, 24.
      const int idx = static_cast<int>(std::floor(step * (j + 1) + 0.5)) - 1;
      owner[free[idx]] = p + 1;
    }
  }
  for (int slot = 0; slot < s; ++slot) table[slot] = owner[slot] ? owner[slot] - 1 : idle_;
}
