/*
 * Checks the viewer's window-free logic: the playback tick against a scripted FakeStepper, the end
 * of a masked search, hour-button landings on hand-built minute counts, minute marks and the
 * minute bar's geometry, the search chart's hit test, calendar marks, the placement of the
 * controls and number parsing. Each test runs a table of cases under SCOPED_TRACE, so a failure
 * names the case.
 */
#include "gui/viewer/viewer_logic.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A viewer whose steps answer from a script and which records what the tick asked of it.
class FakeStepper : public dvrViewerStepper {
 public:
  int speed = 1;
  std::vector<int> answers;  // ShowFrame's results in turn; 0 after the end
  int abortAtProgress = -1;  // the progress call (0-based) after which the user has aborted
  std::vector<std::string> log;
  std::vector<int> tones;
  int frames = 0, progress = 0;
  bool waitOpen = false, searching = false, told = false;
  int searchesStarted = 0;

  int Speed() override { return speed; }
  int ShowFrame() override {
    log.push_back("frame");
    // Returns the next scripted answer and advances `frames`; past the script it still counts the
    // call and returns 0, so `frames` is the number of frames asked for.
    return frames < static_cast<int>(answers.size()) ? answers[frames++] : (++frames, 0);
  }
  void Pause() override {
    EXPECT_FALSE(searching) << "the engine is paused only with the search stopped";
    log.push_back("pause");
    // Speed 0 is what the cases read as "paused".
    speed = 0;
  }
  void ShowSearchProgress() override { waitOpen = true; ++progress; }
  // The abort shows after the call numbered abortAtProgress: with 1, the second call makes
  // progress 2 > 1, so the abort is seen from then on.
  bool SearchAborted() override { return abortAtProgress >= 0 && progress > abortAtProgress; }
  void CloseSearchProgress() override { waitOpen = false; }
  // Only the frequency is recorded; every tone must last 5 ms.
  void Tone(int hz, int ms) override { tones.push_back(hz); EXPECT_EQ(ms, 5); }
  bool SearchRunning() override { return searching; }
  void StartSearch() override { searching = true; ++searchesStarted; }
  void StopSearch() override { searching = false; }
  void SearchEndedWithoutHit() override { told = true; }
  bool painted = true;
  bool MaskPainted() override { return painted; }
  int refusals = 0;
  void SearchRefusedWithoutMask() override { ++refusals; }
};

TEST(ViewerTickSteps, StepsAndPauses) {
  struct Case {
    const char* name;
    bool masked;
    int speed;
    std::vector<int> answers;
    int abortAt;
    int ticks;
    int steps;  // of the last tick, on the GUI thread
    bool paused;
    int searchesStarted;
    bool waitOpen;
    bool painted = true;
    int refusals = 0;
    int framesAsked = 0;  // read steps over all the ticks
    int pauses = 0;
  };
  // Fields in order: name, masked, speed, answers, abortAt, ticks, steps, paused, searchesStarted,
  // waitOpen, then painted, refusals, framesAsked and pauses. In the second case the answers {0,
  // 0, 1, 1} make the tick read three frames and stop at the first 1, so steps and framesAsked are
  // both 3; the first case's sixteen reads all return 0.
  const Case cases[] = {
      {"normal play without frames spends 16 steps", false, 1, {}, -1, 1, 16, false, 0, false, true, 0, 16, 0},
      {"normal play stops at the first shown frame", false, 1, {0, 0, 1, 1}, -1, 1, 3, false, 0, false, true, 0, 3, 0},
      {"masked: the worker searches, the tick only animates", true, 1, {1}, -1, 3, 0, false, 1, true, true, 0, 0, 0},
      {"abort in the wait window stops the search and pauses", true, 1, {}, 1, 2, 0, true, 1, false, true, 0, 0, 1},
      {"paused: no step", false, 0, {1}, -1, 1, 0, true, 0, false, true, 0, 0, 0},
      {"paused masked: no search, wait window closed", true, 0, {1}, -1, 1, 0, true, 0, false, true, 0, 0, 0},
      {"masked without a painted cell: refused, paused, told once", true, 1, {1}, -1, 3, 0, true, 0, false, false, 1, 0, 1},
      {"normal play needs no painted cell", false, 1, {1}, -1, 1, 1, false, 0, false, false, 0, 1, 0},
      {"normal play over ticks: one shown frame each", false, 1, {0, 1, 1, 0, 0, 1}, -1, 3, 3, false, 0, false, true, 0, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStepper s;
    s.speed = c.speed;
    s.answers = c.answers;
    s.abortAtProgress = c.abortAt;
    // The wait window starts open so a case can show the tick closing it, as a paused masked one
    // does.
    s.waitOpen = true;
    s.painted = c.painted;
    dvrTickSteps r;
    // Only the last tick's result is kept, while the stepper's counters add up over all ticks:
    // masked over 3 ticks still starts one search.
    for (int t = 0; t < c.ticks; ++t) r = RunTickSteps(s, c.masked);
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(s.speed == 0, c.paused);
    EXPECT_EQ(s.searchesStarted, c.searchesStarted);
    EXPECT_EQ(s.waitOpen, c.waitOpen);
    EXPECT_EQ(s.refusals, c.refusals);
    EXPECT_EQ(s.frames, c.framesAsked);
    // The expected log is framesAsked "frame" entries followed by the pauses.
    std::vector<std::string> calls(static_cast<size_t>(c.framesAsked), "frame");
    calls.insert(calls.end(), static_cast<size_t>(c.pauses), "pause");
    EXPECT_EQ(s.log, calls) << "the read steps and pauses the ticks asked for";
    if (c.masked) {
      EXPECT_EQ(s.frames, 0) << "no step on the GUI thread";
    }
  }
}

TEST(ViewerTickSteps, TheEndOfAMaskedSearch) {
  struct Case {
    dvrSearchEnd end;
    std::vector<int> tones;
    bool told;
  };
  // Only a hit sounds the tones; only DayEnd tells the user there was no hit.
  const Case cases[] = {
      {dvrSearchEnd::Hit, {880, 440, 880, 440}, false},
      {dvrSearchEnd::DayEnd, {}, true},
      {dvrSearchEnd::Stopped, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    FakeStepper s;
    s.waitOpen = true;
    FinishMaskedSearch(s, c.end);
    EXPECT_EQ(s.tones, c.tones);
    EXPECT_EQ(s.told, c.told);
    // The wait window stays open only after Stopped.
    EXPECT_EQ(s.waitOpen, c.end == dvrSearchEnd::Stopped);
  }
}

// Hour 10 has minutes 5, 20 and 40; 11 is empty; 12 has minute 3.
std::unique_ptr<dvrDayCounts> SkipDay() {
  auto c = std::make_unique<dvrDayCounts>();
  // minuteFrames is indexed by hour * 60 + minute: 600 + m is hour 10 and 723 is 12:03; hour 10's
  // total is 3 × 7 = 21.
  for (int m : {5, 20, 40}) c->minuteFrames[600 + m] = 7;
  c->hourFrames[10] = 21;
  c->minuteFrames[720 + 3] = 2;
  c->hourFrames[12] = 2;
  return c;
}

TEST(ViewerHourButtons, LandingHourAndTargetMinute) {
  auto day = SkipDay();
  struct Case {
    int hour;
    bool forward;
    int hrseek, c;
    int landing, target;
  };
  // hrseek 0 lands on the hour's first recorded minute going forward and its last going back; with
  // hrseek 1 the target is the first recorded minute at or after c, else the nearest below, as in
  // {12, false, 1, 25}: landing 10, minute 40. An hour without frames gives -1.
  const Case cases[] = {
      {10, true, 0, 20, 12, 3},   // over the empty hour 11
      {12, false, 0, 20, 10, 40}, // back over the empty hour: the nearest earlier hour with frames
      {12, false, 1, 20, 10, 20},
      {12, false, 1, 25, 10, 40},
      {12, false, 1, 50, 10, 40}, // none at or after 50: the nearest below
      {12, true, 0, 20, 12, 3},   // the last recorded hour: nothing later
      {10, false, 1, 0, 10, 5},   // nothing earlier: stays
      {0, false, 0, 0, 0, -1},    // hour 0, no frames in it
      {23, true, 1, 59, 23, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hour " << c.hour << (c.forward ? " >>" : " <<") << " hrseek " << c.hrseek
                                    << " c " << c.c);
    int landing = HourSkipLanding(*day, c.hour, c.forward);
    EXPECT_EQ(landing, c.landing);
    EXPECT_EQ(HourTargetMinute(*day, landing, c.hrseek, c.c), c.target);
  }
  // Hour 11 has no frames, so no minute is chosen whatever c is.
  EXPECT_EQ(HourTargetMinute(*day, 11, 1, 30), -1);
}

TEST(ViewerMinuteMarks, ShownWindowsOfTheCurrentHour) {
  auto pb = std::make_unique<dvrPlayback>(0);
  pb->searchCameraCount = 4;
  pb->currentHour = 9;
  // Window 0: input 2, shown, minute 7 of hour 9. Window 1: input 3, unchecked, minute 8.
  // Window 2: input -1. Window 3: input 300. Minute 9 of hour 10 (not the current hour).
  pb->windowShown[0] = 1;
  pb->windowInput[0] = 2;
  pb->inputCounts[2].minuteFrames[9 * 60 + 7] = 1;
  pb->inputCounts[2].minuteFrames[10 * 60 + 9] = 1;
  pb->windowShown[1] = 0;
  pb->windowInput[1] = 3;
  pb->inputCounts[3].minuteFrames[9 * 60 + 8] = 1;
  pb->windowShown[2] = 1;
  // -1 cast to uint32_t is the all-ones value.
  pb->windowInput[2] = static_cast<uint32_t>(-1);
  pb->windowShown[3] = 1;
  pb->windowInput[3] = 300;
  // The frame time's hour differs from currentHour, and the marks follow currentHour.
  pb->frameTime.hour = 10;
  int marks[60];
  ComputeMinuteMarks(*pb, marks);
  for (int m = 0; m < 60; ++m) EXPECT_EQ(marks[m], m == 7 ? 1 : 0) << "minute " << m;
}

TEST(ViewerMinuteBar, Shapes) {
  struct Case {
    int minute, speed, w;
    int mx, marker0, marker1, line1, box0, box1;
  };
  // mx is minute * w / 60 truncated: 30 × 250 / 60 = 125, and 59 gives 245; the marker spans mx -
  // 1 to mx + 5, while the line's end and the box depend on the speed.
  const Case cases[] = {
      {0, 0, 250, 0, -1, 5, 2, 1, 3},
      {30, -4, 250, 125, 124, 130, 119, 118, 120},
      {59, 1, 250, 245, 244, 250, 249, 248, 250},
      {75, 0, 250, 245, 244, 250, 247, 246, 248},  // a minute outside the hour is clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "minute " << c.minute << " speed " << c.speed);
    dvrMinuteBarShape s = MinuteBarShape(c.minute, c.speed, c.w);
    EXPECT_EQ(s.mx, c.mx);
    EXPECT_EQ(s.markerX0, c.marker0);
    EXPECT_EQ(s.markerX1, c.marker1);
    // Every case puts the line's start two pixels right of mx.
    EXPECT_EQ(s.lineX0, c.mx + 2);
    EXPECT_EQ(s.lineX1, c.line1);
    EXPECT_EQ(s.boxX0, c.box0);
    EXPECT_EQ(s.boxX1, c.box1);
  }
  EXPECT_EQ(MinuteAtBarX(0, 250), 0);
  EXPECT_EQ(MinuteAtBarX(249, 250), 59);
  // An x past the bar's width clamps to the last minute, 59.
  EXPECT_EQ(MinuteAtBarX(400, 250), 59);
}

TEST(ViewerSearchChart, ClickAndHighlightPickTheDrawnCell) {
  const int w = 18;
  // Every x inside a drawn cell maps back to that cell's hour; x left of hour 0 picks nothing.
  for (int h = 0; h < 24; ++h)
    for (int x = ChartCellLeft(h, w); x < ChartCellLeft(h, w) + 12; ++x) {
      int hour = -1, minute = -1;
      ASSERT_TRUE(ChartCellAt(x, 0, w, hour, minute));
      ASSERT_EQ(hour, h) << "x " << x;
    }
  int hour = -1, minute = -1;
  // x 10 lies left of hour 0's cell, so nothing is picked whatever y is.
  EXPECT_FALSE(ChartCellAt(10, 50, w, hour, minute));
  // y 199 falls in minute 59's row.
  ASSERT_TRUE(ChartCellAt(ChartCellLeft(23, w) + 3, 199, w, hour, minute));
  EXPECT_EQ(hour, 23);
  EXPECT_EQ(minute, 59);
  for (int m = 0; m < 60; ++m)
    for (int y = ChartCellTop(m); y < ChartCellBottom(m); ++y) {
      ASSERT_TRUE(ChartCellAt(ChartCellLeft(0, w), y, w, hour, minute));
      ASSERT_EQ(minute, m) << "y " << y;
    }
}

TEST(ViewerCalendar, RecordedDaysAcrossMonths) {
  // The years are counted from 1900 (124 is 2024) and months from 0; the repeated 31 January 2024
  // still yields one 31.
  const std::vector<dvrRecordDate> days = {{124, 0, 31}, {124, 1, 10}, {124, 2, 5}, {123, 0, 31}, {124, 0, 31}};
  struct Case {
    int year, month0;
    std::vector<int> marked;
  };
  const Case cases[] = {
      {2024, 0, {31}}, {2024, 1, {10}}, {2024, 2, {5}}, {2024, 3, {}}, {2023, 0, {31}}, {2025, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month0 + 1);
    EXPECT_EQ(RecordedDaysOfMonth(days, c.year, c.month0), c.marked);
  }
}

TEST(ViewerControlsPlace, CornerOfTheViewerKeptWholeOnTheDisplay) {
  // Controls of 254 × 128 go at the viewer's bottom-right minus the inset, kept inside the
  // display: docked, 100 + 800 - 5 - 254 = 641 and 100 + 600 - 5 - 128 = 567.
  const dvrScreenRect screen{0, 0, 1280, 1024};
  struct Case {
    const char* what;
    dvrScreenRect viewer;
    int inset;
    dvrScreenRect display;
    dvrScreenPoint at;
  };
  const Case cases[] = {
      {"maximized, its frame one pixel past the top left", {-1, -1, 1280, 1024}, 0, screen, {1025, 895}},
      {"frame reaching past the bottom right", {0, 0, 1300, 1100}, 0, screen, {1026, 896}},
      {"docked 5 pixels inside a smaller viewer", {100, 100, 800, 600}, 5, screen, {641, 567}},
      {"viewer mostly off the top left", {-500, -400, 600, 500}, 0, screen, {0, 0}},
      {"display smaller than the controls", {0, 0, 1280, 1024}, 0, {0, 0, 200, 100}, {0, 0}},
      {"second display to the right", {1280, 0, 1024, 768}, 0, {1280, 0, 1024, 740}, {2050, 612}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dvrScreenPoint p = ControlsPosition(c.viewer, 254, 128, c.inset, c.display);
    EXPECT_EQ(p.x, c.at.x);
    EXPECT_EQ(p.y, c.at.y);
  }
}

TEST(ViewerSearchFields, LeadingNumbers) {
  struct Case {
    const char* text;
    int value;
    bool ok;
  };
  // Spaces around the number are accepted, while trailing letters keep the value and clear ok;
  // empty text gives 0 and false.
  const Case cases[] = {{"", 0, false}, {"07", 7, true}, {" 23 ", 23, true}, {"12ab", 12, false},
                        {"x", 0, false}, {"2024", 2024, true}};
  for (const Case& c : cases) {
    // ok starts true, so a false result shows the call wrote it.
    bool ok = true;
    EXPECT_EQ(ReadLeadingNumber(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

}  // namespace
