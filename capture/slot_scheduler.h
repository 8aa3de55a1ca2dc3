// Spreads the frames of a converter group's cameras over the slots of one second: each camera's
// frames as evenly as the free slots allow, the highest rate first, equal rates in camera order.
#pragma once

class dvrSlotScheduler {
 public:
  static constexpr int kMaxSlots = 30;
  static constexpr int kMaxCameras = 32;

  // Slots a second S (1..30), cameras C (1..32), the code of a slot nobody owns.
  void SetupAttribute(int framesPerSecond, int cameras, int idle);
  // rates[0..C-1] (frames a second of each camera, 0: none) into table[0..S-1]: a camera number
  // or the idle code. A camera never gets more slots than are free when its turn comes, so rates
  // adding up to more than S leave the lowest without slots rather than sharing one.
  void BuildSchedule(const int* rates, int* table) const;

  int GetSlots() const { return slots_; }
  int GetCameras() const { return cameras_; }
  int GetIdle() const { return idle_; }

 private:
  int slots_ = 25;
  int cameras_ = 1;
  int idle_ = 99;
};
