// The record viewer's decisions without windows: the read steps of one tick, where the hour
// buttons go, which minutes the minute bar marks, the bar's and the chart's geometry, the marked
// calendar days and the layout side. The windows call these; tests drive them with fakes.
#pragma once
#include <bitset>
#include <string>
#include <vector>

#include "gui/viewer/viewer_worker.h"
#include "store/playback.h"
#include "store/records.h"

// What one tick's read steps need of the viewer.
class dvrViewerStepper {
 public:
  virtual ~dvrViewerStepper() = default;
  virtual int Speed() = 0;
  // One playback step; the number of frames shown (masked: frames with motion in a mask).
  virtual int ShowFrame() = 0;
  virtual void Pause() = 0;
  // Creates the wait window when needed and draws its next frame.
  virtual void ShowSearchProgress() = 0;
  virtual bool SearchAborted() = 0;
  virtual void CloseSearchProgress() = 0;
  virtual void Tone(int hz, int ms) = 0;
  // The masked search on the worker.
  virtual bool SearchRunning() = 0;
  virtual void StartSearch() = 0;
  virtual void StopSearch() = 0;  // and joins it
  // A masked search ended at the day's end without a hit.
  virtual void SearchEndedWithoutHit() {}
  // Some window's mask has a painted cell: without one a masked search has nothing to look for.
  virtual bool MaskPainted() = 0;
  // A masked search was refused for want of a painted cell.
  virtual void SearchRefusedWithoutMask() {}
};

struct dvrTickSteps {
  int steps = 0;
  int shown = 0;  // what the last step answered
};

// Normal play: up to 16 steps, ending at the first that shows a frame. Masked search: the steps
// run on the worker; the tick draws the wait window's next frame, ends the search on an abort
// (pause, no tone) and starts it when none runs, unless no mask cell is painted (pause, tell).
dvrTickSteps RunTickSteps(dvrViewerStepper& stepper, bool masked);
// The end of a masked search, on the GUI thread once its worker is joined: a hit closes the wait
// window and sounds four tones (the worker has paused); the day's end closes it and tells the user.
void FinishMaskedSearch(dvrViewerStepper& stepper, dvrSearchEnd end);

// The hour a press of "<< hour" (forward false) or "hour >>" lands on: the next later or the
// nearest earlier hour with frames, else the current hour.
int HourSkipLanding(const dvrDayCounts& counts, int currentHour, bool forward);

// The minute the hour buttons aim at in `hour`: hrseek 0 the hour's last recorded minute, else the
// first at or after c, else the nearest below c; -1 when the hour has none.
int HourTargetMinute(const dvrDayCounts& counts, int hour, int hrseek, int c);

// The marks of the minute bar for the engine's current hour: a minute is marked when a shown
// window's input has frames in it.
void ComputeMinuteMarks(const dvrPlayback& playback, int marks[60]);

// The minute bar's drawing for a bar w pixels wide: the marker from markerX0 to markerX1, the
// speed line from mx + 2 to lineX1, its box from lineX1 - 1 to lineX1 + 1.
struct dvrMinuteBarShape {
  int mx = 0;
  int markerX0 = 0, markerX1 = 0;
  int lineX0 = 0, lineX1 = 0;
  int boxX0 = 0, boxX1 = 0;
};
dvrMinuteBarShape MinuteBarShape(int minute, int speed, int w);
// Left and right edge of minute m's cell in the bar.
inline int MinuteCellLeft(int m, int w) { return m * w / 60; }
// The minute a click at x picks in a bar w wide, 0..59.
int MinuteAtBarX(int x, int w);

// The search chart: column width w, height 200. Hour h's cells start at (h + 1) w; the hour and
// minute under (x, y) are the same for the click and for the light-green highlight.
inline constexpr int kChartHeight = 200;
bool ChartCellAt(int x, int y, int w, int& hour, int& minute);
inline int ChartCellLeft(int hour, int w) { return (hour + 1) * w; }
inline int ChartCellTop(int minute) { return minute * kChartHeight / 60; }
inline int ChartCellBottom(int minute) { return (minute + 1) * kChartHeight / 60; }

// The chart's red cells: minute 60h + m is set when one of the inputs (the checked cameras'; an
// input outside 0..255 has no frames) recorded in it.
std::bitset<24 * 60> ChartCells(const dvrPlayback& playback, const std::vector<int>& inputs);

// The days (1-31) of month `month0` (0-11) of `year` (full year) that the list holds, ascending.
std::vector<int> RecordedDaysOfMonth(const std::vector<dvrRecordDate>& days, int year, int month0);

// Where the controls frame goes: its bottom-right corner `inset` pixels inside the viewer's
// (outer rectangles on screen), moved as little as needed to lie whole inside the display's client
// area (a maximized viewer's frame reaches past it); at its top left when it is larger.
struct dvrScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct dvrScreenPoint {
  int x = 0, y = 0;
  bool operator==(const dvrScreenPoint&) const = default;
};
dvrScreenPoint ControlsPosition(const dvrScreenRect& viewer, int width, int height, int inset,
                                const dvrScreenRect& display);

// A field read as the dialog reads it: leading decimal digits, else 0 (ok false when the text
// holds no digits or other characters follow them).
int ReadLeadingNumber(const std::string& text, bool* ok = nullptr);
