/*
 * Window-free decisions of the record viewer, driven through the dvrViewerStepper interface or
 * plain values. They cover a tick's read steps, a masked search's end, hour-button landings,
 * minute-bar marks and geometry, chart cells and hit tests, a month's recorded days, the controls'
 * screen position and a lenient number parse. Nothing here keeps state; each result follows from
 * the arguments alone.
 */
#include "gui/viewer/viewer_logic.h"

#include <algorithm>
#include <cctype>

namespace {
// 48 at 3 per step allows at most 16 normal steps in one tick.
constexpr int kTickBudget = 48;
constexpr int kNormalStepCost = 3;
constexpr int kHitTones[4] = {880, 440, 880, 440};
constexpr int kToneMs = 5;

bool HourHasFrames(const dvrDayCounts& c, int h) { return h >= 0 && h < 24 && c.hourFrames[h] != 0; }
// No range check here: callers keep h in 0..23 and m in 0..59; hour 2, minute 5 reads entry 125.
bool MinuteHasFrames(const dvrDayCounts& c, int h, int m) { return c.minuteFrames[60 * h + m] != 0; }
}  // namespace

dvrTickSteps RunTickSteps(dvrViewerStepper& s, bool masked) {
  dvrTickSteps out;
  if (s.Speed() == 0) {
    s.CloseSearchProgress();
    return out;
  }
  if (masked) {
    // The mask is checked only before a search starts; a running search is not stopped by it.
    if (!s.SearchRunning() && !s.MaskPainted()) {
      s.Pause();
      s.CloseSearchProgress();
      s.SearchRefusedWithoutMask();
      return out;
    }
    s.ShowSearchProgress();
    if (s.SearchAborted()) {
      s.StopSearch();
      s.Pause();
      s.CloseSearchProgress();
    } else if (!s.SearchRunning()) {
      s.StartSearch();
    }
    return out;
  }
  int budget = kTickBudget;
  // Ends at the first step that shows a frame; with nothing to show, a tick makes all 16 steps and
  // returns shown 0.
  while (out.shown == 0 && budget > 0) {
    s.CloseSearchProgress();
    out.shown = s.ShowFrame();
    ++out.steps;
    budget -= kNormalStepCost;
  }
  return out;
}

void FinishMaskedSearch(dvrViewerStepper& s, dvrSearchEnd end) {
  switch (end) {
    case dvrSearchEnd::Hit:
      s.CloseSearchProgress();
      for (int hz : kHitTones) s.Tone(hz, kToneMs);
      break;
    case dvrSearchEnd::DayEnd:
      // Without this the search would sit at the day's end behind its wait window.
      s.CloseSearchProgress();
      s.SearchEndedWithoutHit();
      break;
    case dvrSearchEnd::Stopped:
      break;
  }
}

std::bitset<24 * 60> ChartCells(const dvrPlayback& playback, const std::vector<int>& inputs) {
  // The counts are OR-ed first (a loop the compiler vectorizes); the bits are set once.
  uint32_t any[24 * 60] = {};
  for (int input : inputs) {
    if (input < 0 || input >= dvrPlayback::kMaxCameras) continue;
    const uint32_t* minutes = playback.inputCounts[input].minuteFrames;
    for (int hm = 0; hm < 24 * 60; ++hm) any[hm] |= minutes[hm];
  }
  std::bitset<24 * 60> cells;
  for (int hm = 0; hm < 24 * 60; ++hm)
    if (any[hm]) cells.set(static_cast<size_t>(hm));
  return cells;
}

int HourSkipLanding(const dvrDayCounts& counts, int currentHour, bool forward) {
  if (forward) {
    // Example: hour 10 with frames only in hours 7 and 12 lands on 12 forward and 7 backward; with
    // no other hour recorded, 10 comes back.
    for (int h = currentHour + 1; h < 24; ++h)
      if (HourHasFrames(counts, h)) return h;
  } else {
    for (int h = std::min(currentHour, 24) - 1; h >= 0; --h)
      if (HourHasFrames(counts, h)) return h;
  }
  return currentHour;
}

int HourTargetMinute(const dvrDayCounts& counts, int hour, int hrseek, int c) {
  if (hour < 0 || hour > 23) return -1;
  if (hrseek == 0) {
    for (int m = 59; m >= 0; --m)
      if (MinuteHasFrames(counts, hour, m)) return m;
    return -1;
  }
  c = std::clamp(c, 0, 59);
  // Example: c 30 with frames only in minutes 10 and 20: nothing is found from 30 up, so the
  // downward scan from 29 returns 20.
  for (int m = c; m < 60; ++m)
    if (MinuteHasFrames(counts, hour, m)) return m;
  for (int m = c - 1; m >= 0; --m)
    if (MinuteHasFrames(counts, hour, m)) return m;
  return -1;
}

void ComputeMinuteMarks(const dvrPlayback& pb, int marks[60]) {
  std::fill(marks, marks + 60, 0);
  const int hour = static_cast<int>(pb.currentHour);
  if (hour < 0 || hour > 23) return;
  const int n = std::min<int>(static_cast<int>(pb.searchCameraCount), dvrPlayback::kMaxCameras);
  for (int i = 0; i < n; ++i) {
    if (!pb.windowShown[i]) continue;
    const int input = static_cast<int>(pb.windowInput[i]);
    if (input < 0 || input >= dvrPlayback::kMaxCameras) continue;
    const dvrDayCounts& c = pb.inputCounts[input];
    for (int m = 0; m < 60; ++m)
      if (MinuteHasFrames(c, hour, m)) marks[m] = 1;
  }
}

dvrMinuteBarShape MinuteBarShape(int minute, int speed, int w) {
  dvrMinuteBarShape s;
  s.mx = std::clamp(minute, 0, 59) * w / 60;
  s.markerX0 = s.mx - 1;
  s.markerX1 = s.mx + 5;
  s.lineX0 = s.mx + 2;
  s.lineX1 = s.lineX0 + 2 * speed;
  s.boxX0 = s.lineX1 - 1;
  s.boxX1 = s.lineX1 + 1;
  return s;
}

int MinuteAtBarX(int x, int w) {
  if (w <= 0) return 0;
  // Example: x 125 in a bar 250 wide gives 7500 / 250 = 30; an x left of the bar or past its right
  // edge clamps to 0 or 59.
  return std::clamp(x * 60 / w, 0, 59);
}

bool ChartCellAt(int x, int y, int w, int& hour, int& minute) {
  if (w <= 0 || x < 0 || y < 0) return false;
  hour = x / w - 1;
  // The inverse of the drawn rows (m * 200 / 60), so a cell's top row is its own minute.
  minute = (y * 60 + 59) / kChartHeight;
  // An x below w gives hour -1 and fails. A y of 2 gives 179 / 200 = 0, and a y of 3 gives 1, the
  // top row of minute 1. A y of 200 gives 60 and fails.
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60;
}

std::vector<int> RecordedDaysOfMonth(const std::vector<dvrRecordDate>& days, int year, int month0) {
  std::vector<int> out;
  for (const auto& d : days) {
    // Years are kept from 1900 and months from 0; days outside 1..31 are dropped, and the unique
    // below removes repeats.
    if (d.year + 1900 != year || d.month != month0 || d.day < 1 || d.day > 31) continue;
    out.push_back(d.day);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

dvrScreenPoint ControlsPosition(const dvrScreenRect& viewer, int width, int height, int inset,
                                const dvrScreenRect& display) {
  // Clamps want into lo..lo + span - size with max applied last, so a frame larger than the
  // display sits at its start. Example: want 695, size 300, display from 0 spanning 800 gives 500.
  auto fit = [](int want, int size, int lo, int span) { return std::max(lo, std::min(want, lo + span - size)); };
  return {fit(viewer.x + viewer.width - width - inset, width, display.x, display.width),
          fit(viewer.y + viewer.height - height - inset, height, display.y, display.height)};
}

int ReadLeadingNumber(const std::string& text, bool* ok) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  long v = 0;
  size_t digits = 0;
  // At most 9 digits are read, so v fits an int; a tenth digit stops the scan, leaving ok false
  // while the first nine give the value.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 9) {
    v = v * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  size_t rest = i;
  while (rest < text.size() && std::isspace(static_cast<unsigned char>(text[rest]))) ++rest;
  // Examples: " 42 " gives 42 with ok true; "42a" gives 42 with ok false; "-5" and the empty text
  // give 0 with ok false.
  if (ok) *ok = digits > 0 && rest == text.size();
  return static_cast<int>(v);
}
