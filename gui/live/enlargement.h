// The live view's full-screen enlargement as a state machine on a monotonic clock: none, held
// (EnlargeWindow on), timing (DeEnlargeWindow), none again once the seconds have passed. Windows
// are named by their identifiers, so a window that closes can never leave another one enlarged.
#pragma once
#include <cstdint>

class dvrEnlargement {
 public:
  static constexpr int kNone = -1;

  struct Change {
    int leave = kNone;  // window to take out of full screen now
    int enter = kNone;  // window to show full screen now
  };

  // Shows the window full screen, held, for at least `seconds` once released; another enlarged
  // window leaves at once. Enlarging the enlarged window again restarts its time.
  Change Enlarge(int window, int seconds, uint64_t nowMs);
  // DeEnlargeWindow: the hold ends; the window leaves on the first tick past start + seconds.
  void Release();
  // The window to take out of full screen at this tick, or kNone.
  int Tick(uint64_t nowMs);
  // Ends the enlargement at once (Esc on the full-screen view); answers the window that leaves.
  int End();
  // The window is closing: when it is the enlarged one the enlargement is over (true).
  bool Forget(int window);

  int Enlarged() const { return window_; }
  bool Held() const { return held_; }

 private:
  int window_ = kNone;
  bool held_ = false;
  uint64_t startMs_ = 0;
  uint64_t lengthMs_ = 5000;
};
