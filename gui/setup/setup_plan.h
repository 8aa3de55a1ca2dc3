// The settings window's pure layer: the setting panel's row planner and value rules, names for new
// boards, cameras and users, the automatic motion adjustment and the mask brush. No toolkit here.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Row geometry of a setting panel, in pixels.
struct dvrPanelGeometry {
  int left = 10, top = 4;
  int columnWidth = 220, labelWidth = 120, columnGap = 20;
  int rowHeight = 20;  // the tallest control
  int pitch = 25;      // row height plus the gap
  int minVirtualWidth = 1000;
};

struct dvrPanelRow {
  int record = 0;  // index in the table, hidden records counted
  uint32_t type = 0;
  int x = 0, y = 0;
};

struct dvrPanelPlan {
  std::vector<dvrPanelRow> rows;  // hidden records have none
  int virtualWidth = 0;           // reaches the right edge of the last column
  int virtualHeight = 0;          // reaches the bottom of the longest column
};

// types: the records' types in table order. Columns fill from the top, each as high as the client
// height allows. With a client width, only as many columns as fit it side by side are made: the
// rows are then shared among them, and the columns grow taller than the client (the panel
// scrolls up and down) where they must.
dvrPanelPlan PlanSettingRows(const std::vector<uint32_t>& types, int clientHeight, const dvrPanelGeometry& g = {},
                             int clientWidth = 0);

// The text of a choice entry: "16" for an empty label, the label alone with labels-only, else
// "16  ~  label".
std::string ChoiceEntryText(int32_t value, std::string_view label, uint32_t flags);
// The entry shown for a record: the last whose value equals intValue or whose non-empty label
// equals textValue ignoring case; -1 when none.
int ChoiceSelection(const std::vector<int32_t>& values, const std::vector<std::string>& labels, int32_t intValue,
                    std::string_view textValue);

int32_t ClampToRange(int32_t v, int32_t minimum, int32_t maximum);
// A number as typed into a box: blanks around one optionally signed run of digits and nothing
// else. TooLarge: the digits leave the int32 range (value then holds the nearer limit).
enum class dvrTypedNumber { Number, NotANumber, TooLarge };
dvrTypedNumber ReadTypedNumber(std::string_view text, int32_t& value);

// "<prefix>_<n>" with n counted up from `number` while the name is taken.
std::string NextFreeBoardName(std::string_view prefix, int number, const std::function<bool(const std::string&)>& taken);
// "<board>_<input + 1>_<k>" with k counted up from `number` while the identifier is taken or its
// last four characters equal those of an existing identifier (all that an index record keeps).
std::string NextFreeCameraId(std::string_view board, int input, int number, const std::vector<std::string>& existing);
// 2 to 30 characters, each a to z.
bool ValidUserName(std::string_view name);

// The four motion parameters as the motion panel's sliders hold them.
struct dvrMotionValues {
  int sens1 = 1, sens2 = 1, edge = 2, tol = 0;
  bool operator==(const dvrMotionValues&) const = default;
};
// The sliders' own ranges.
struct dvrMotionRange {
  static constexpr int kSens1Min = 1, kSens1Max = 32, kSens2Min = 1, kSens2Max = 32;
  static constexpr int kEdgeMin = 2, kEdgeMax = 6, kTolMin = 0, kTolMax = 100;
};
dvrMotionValues ClampMotionToSliders(const dvrMotionValues& v);

// The automatic adjustment: starts at the sliders' minimums, raises one value per new motion test
// while the picture shows motion, ends when the countdown (in ticks) runs out, with a margin.
class dvrAutoAdjust {
 public:
  enum class Step { Idle, Waited, Changed, Finished };

  // previous: the camera's working values now (restored by Abandon).
  void Start(const dvrMotionValues& previous, int frameRate, uint32_t motionTests);
  // One main-timer tick. A rule is applied only when motionTests differs from the last one seen.
  Step Tick(int frameRate, int motionLevel, uint32_t motionTests);
  // Ends by the button: the values with the margin (sens1 + 1, sens2 + 3).
  dvrMotionValues Finish();
  // Ends without a result: the values the camera had before the start.
  dvrMotionValues Abandon();

  bool Active() const { return active_; }
  int Countdown() const { return countdown_; }
  // The values the camera works with now (what the sliders show).
  const dvrMotionValues& Current() const { return current_; }
  const dvrMotionValues& Previous() const { return previous_; }

 private:
  bool active_ = false;
  int countdown_ = 0;
  uint32_t lastTests_ = 0;
  dvrMotionValues current_, previous_;
};

// Cells a brush of size s (1 to 10) covers around the pointer at (x, y) of a canvas of
// canvasWidth x canvasHeight over a grid of gridWidth x gridHeight; empty outside the canvas.
struct dvrCellRect {
  int column0 = 0, row0 = 0, column1 = -1, row1 = -1;  // inclusive; empty when column1 < column0
  bool Empty() const { return column1 < column0 || row1 < row0; }
};
dvrCellRect BrushCells(int s, int x, int y, int canvasWidth, int canvasHeight, int gridWidth, int gridHeight);
// The value a mouse state paints: 1 with the left button, 0 with the right (which wins), -1 none.
int BrushMode(bool left, bool right);
