/*
 * Paces frames from the start time: each Tick writes through the sink until written_ reaches
 * elapsed × rate / 1000 + 1, so frame 0 goes out at once. For example, rate 4 and 1000 ms give 5
 * frames due.
 */
#include "gui/export/avi_pacer.h"

#include <algorithm>

void dvrAviPacer::Start(int framesPerSecond, uint64_t nowMs) {
  rate_ = std::clamp(framesPerSecond, kMinRate, kMaxRate);
  startMs_ = nowMs;
  written_ = 0;
  running_ = true;
}

int dvrAviPacer::Tick(uint64_t nowMs, dvrAviSink& sink) {
  if (!running_) return 0;
  if (!sink.HasAviSource()) {
    running_ = false;
    sink.StopAvi();
    return 0;
  }
  const uint64_t elapsed = nowMs > startMs_ ? nowMs - startMs_ : 0;
  const int64_t due = static_cast<int64_t>(elapsed * static_cast<uint64_t>(rate_) / 1000u) + 1;
  int n = 0;
  while (written_ < due) {
    if (!sink.AddAviFrame()) {
      running_ = false;
      sink.StopAvi();
      break;
    }
    ++written_;
    ++n;
  }
  return n;
}
