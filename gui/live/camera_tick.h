// What a camera window does on its tick, decided without the toolkit: whether its frame is due
// and whether it draws the picture, the idle picture or nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Half a main-timer tick: a tick that comes this much before a frame's time still draws it.
constexpr uint64_t kFrameDueSlackMs = 20;

// Due when 1000 / rate ms have passed since the last tick, give or take kFrameDueSlackMs; a rate
// of 0 or less counts as 1. (Without the slack the ticks' jitter skips every other 40 ms frame
// of a 25 frames-a-second camera, and a 12 frames-a-second camera is drawn every third tick.)
bool IsFrameDue(int framesPerSecond, uint64_t nowMs, uint64_t lastTickMs);

enum class dvrDrawChoice { Nothing, Idle, Picture };

struct dvrCameraTickState {
  bool alive = true;
  bool iconized = false;
  bool hasView = true;
  bool hasCamera = true;
  // Record-viewer windows show a virtual camera on no board input: no board or signal checks.
  bool playback = false;
  bool hasBoard = true;
  int input = 0;
};

// Steps 3 to 8 of a camera window's tick. The countdown is decremented first and reset to 10 by
// a forced redraw. hasSignal and takeNewPicture are asked only when their step is reached (the
// second marks the picture as taken).
dvrDrawChoice DecideCameraDraw(const dvrCameraTickState& state, int& refreshCountdown,
                               const std::function<bool()>& hasSignal,
                               const std::function<bool()>& takeNewPicture);

// "[input + 1] name" when numbers are shown and the window is live, else the name; 255 bytes at most.
std::string CameraWindowTitle(const std::string& name, int input, bool showNumber, bool playback);
