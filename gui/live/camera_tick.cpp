/*
 * Decides on each tick whether a camera window's frame is due and what it draws, and builds the
 * window's caption.
 */
#include "gui/live/camera_tick.h"

#include "platform/text.h"

bool IsFrameDue(int framesPerSecond, uint64_t nowMs, uint64_t lastTickMs) {
  const int r = framesPerSecond > 0 ? framesPerSecond : 1;
  // The absolute difference, so a clock that moved backwards still counts as elapsed.
  const uint64_t elapsed = nowMs >= lastTickMs ? nowMs - lastTickMs : lastTickMs - nowMs;
  // At 4 frames per second the interval is 250 ms; the slack lets a slightly early tick draw.
  return elapsed + kFrameDueSlackMs >= static_cast<uint64_t>(1000 / r);
}

dvrDrawChoice DecideCameraDraw(const dvrCameraTickState& s, int& refreshCountdown,
                               const std::function<bool()>& hasSignal,
                               const std::function<bool()>& takeNewPicture) {
  // Counts down on every call, including those that draw nothing.
  --refreshCountdown;
  if (!s.alive || s.iconized || !s.hasView) return dvrDrawChoice::Nothing;
  if (!s.hasCamera) return dvrDrawChoice::Idle;
  if (!s.playback) {
    if (!s.hasBoard || s.input < 0 || s.input > 255) return dvrDrawChoice::Nothing;
    if (!hasSignal()) return dvrDrawChoice::Idle;
  }
  if (takeNewPicture()) return dvrDrawChoice::Picture;
  // Without a new picture, redraws when the countdown runs out, then ten calls later, counting
  // calls that took pictures.
  if (refreshCountdown < 1) {
    refreshCountdown = 10;
    return dvrDrawChoice::Picture;
  }
  return dvrDrawChoice::Nothing;
}

std::string CameraWindowTitle(const std::string& name, int input, bool showNumber, bool playback) {
  // Input 0 with numbering on gives "[1] name".
  std::string t = (showNumber && !playback) ? "[" + std::to_string(input + 1) + "] " + name : name;
  return std::string(dvr::CutUtf8(t, 255));
}
