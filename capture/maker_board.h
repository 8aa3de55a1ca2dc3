// What the boards on the board makers' libraries share: a millisecond clock tests can step, the
// board settings read within their ranges, the one board of a family that may drive its library
// (the libraries address the first board only), the restart after a capture stall, monitor
// switching, and the copy of a library picture into a camera's buffers.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "capture/board.h"

class dvrMakerBoard : public dvrBoard {
 public:
  static constexpr uint32_t kStallMs = 60000;
  static constexpr int kMaxTrackedInputs = 32;

  // Milliseconds of the monotonic clock, cut to 32 bits; differences are taken unsigned.
  using Clock = std::function<uint32_t()>;
  // Replaces the clock (tests step it by hand); an empty clock restores the monotonic one.
  void SetClock(Clock clock);
  uint32_t Now() const;

  // True while this board holds its family's library.
  bool HoldsFamily() const;

 protected:
  explicit dvrMakerBoard(int family);
  ~dvrMakerBoard() override;

  // The int value of a board setting kept to lo..hi (values come from files and peers).
  int Setting(const char* key, int lo, int hi);
  // "videostd" as the boards use it: PAL only when it is 1.
  bool IsPal();
  // Takes the family's library for this board; false (logged with the type name) while another
  // board of the family holds it.
  bool ClaimFamily();
  void ReleaseFamily();

  // Copies a library picture of width x height, 2 bytes a pixel, into the buffers' current
  // picture under their lock, when the buffers hold exactly that geometry; otherwise logs once
  // (until the sizes agree again) and gives 0.
  int CopyPicture(int input, const uint8_t* picture, int width, int height, dvrImageBuffers* buffers);

  // The stall watch: restarted at every picture and at StartCapture.
  void NotePicture() { lastPicture_.store(Now()); }
  // "stop" and "start" when capturing, some input is in use and no picture came for a minute.
  void RestartWhenStalled(bool capturing);
  bool AnyInputInUse();

  // Monitor switching: true when "switch" is set and "switchtime" whole seconds have passed since
  // the last switch (which this then restarts).
  bool SwitchDue();
  // The first of the inputs after current (wrapping after count - 1) that is in use and not
  // skipped; current when there is none.
  int NextSwitchInput(int current, int count, const std::atomic<int32_t>* skipped);

 private:
  int family_;
  mutable std::mutex clockMutex_;
  Clock clock_;
  std::atomic<uint32_t> lastPicture_{0};
  std::atomic<uint32_t> lastSwitch_{0};
  std::atomic<bool> mismatchLogged_[kMaxTrackedInputs] = {};
};
