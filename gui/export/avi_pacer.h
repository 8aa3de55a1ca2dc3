// Paces an AVI export by the monotonic clock: at rate R frame k goes out once k / R seconds have
// passed since the start, taking whatever picture is newest then (repeated when the camera is
// slower, skipped when it is faster), so the file plays at the speed it was recorded.
#pragma once
#include <cstdint>

// What the pacer drives: the parent frame's export.
class dvrAviSink {
 public:
  virtual ~dvrAviSink() = default;
  // Whether a window is there to take frames from (the active window with a camera).
  virtual bool HasAviSource() = 0;
  // Appends the newest picture as one frame; 0 when it could not.
  virtual int AddAviFrame() = 0;
  virtual void StopAvi() = 0;
};

class dvrAviPacer {
 public:
  static constexpr int kMinRate = 1;
  static constexpr int kMaxRate = 50;

  // Starts counting frames at nowMs; the rate is kept to 1..50 frames per second.
  void Start(int framesPerSecond, uint64_t nowMs);
  void Stop() { running_ = false; }
  bool IsRunning() const { return running_; }
  int Rate() const { return rate_; }
  int64_t Written() const { return written_; }

  // Writes every frame due by nowMs; a missing source or a refused frame stops the export.
  // Answers the frames written.
  int Tick(uint64_t nowMs, dvrAviSink& sink);

 private:
  bool running_ = false;
  int rate_ = 4;
  uint64_t startMs_ = 0;
  int64_t written_ = 0;
};
