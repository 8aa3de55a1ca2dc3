/*
 * Carries out dvrEnlargement's transitions. Enlarge swaps in the window and restarts its hold,
 * Release lets the time run, and Tick ends the enlargement past start plus length. Forget ends it
 * only for the enlarged window.
 */
#include "gui/live/enlargement.h"

#include <algorithm>

dvrEnlargement::Change dvrEnlargement::Enlarge(int window, int seconds, uint64_t nowMs) {
  Change c;
  if (window_ != kNone && window_ != window) c.leave = window_;
  c.enter = window;
  window_ = window;
  held_ = true;
  startMs_ = nowMs;
  // Negative seconds count as 0, so the window leaves on the first tick after its release.
  lengthMs_ = static_cast<uint64_t>(std::max(seconds, 0)) * 1000u;
  return c;
}

void dvrEnlargement::Release() { held_ = false; }

int dvrEnlargement::Tick(uint64_t nowMs) {
  if (window_ == kNone || held_ || nowMs <= startMs_ + lengthMs_) return kNone;
  return End();
}

int dvrEnlargement::End() {
  const int w = window_;
  window_ = kNone;
  held_ = false;
  return w;
}

bool dvrEnlargement::Forget(int window) {
  if (window_ == kNone || window != window_) return false;
  End();
  return true;
}
