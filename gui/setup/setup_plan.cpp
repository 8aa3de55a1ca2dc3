/*
 * Pure helpers behind the settings window. FlowRows and PlanSettingRows lay a table's rows into
 * columns. The choice helpers build entry text and pick the shown entry, and ReadTypedNumber and
 * ClampToRange check typed numbers. The name helpers count up until a new board name or camera
 * identifier is free, and ValidUserName checks user names. dvrAutoAdjust is a small state machine:
 * Start sets the sliders' minimums and a countdown, each Tick raises at most one value per new
 * motion test, and Finish (with a margin) or Abandon (restoring) ends it. BrushCells maps a canvas
 * pixel to the grid cells a mask brush covers.
 */
#include "gui/setup/setup_plan.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

namespace {
// Rows flowed into columns: a column ends when the next row would pass `height`.
dvrPanelPlan FlowRows(const std::vector<uint32_t>& types, int height, const dvrPanelGeometry& g) {
  dvrPanelPlan plan;
  // lastColumn is the x of the last column that actually got a row. A wrap after the final row
  // moves x on, but that empty column is not counted in the width.
  int x = g.left, y = g.top;
  int lastColumn = g.left, bottom = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == 7) continue;  // hidden: no row, no space
    plan.rows.push_back({static_cast<int>(i), types[i], x, y});
    lastColumn = x;
    bottom = std::max(bottom, y + g.rowHeight);
    y += g.pitch;
    // The wrap leaves a pitch of room below y. With top 4, pitch 25 and height 100, rows land at
    // 4, 29 and 54; y then becomes 79, 79 + 25 = 104 > 100, so the column holds three rows.
    if (y + g.pitch > height) {
      y = g.top;
      x += g.columnWidth + g.columnGap;
    }
  }
  // With no rows this is 2 * left + columnWidth, and virtualHeight below is just top, because
  // bottom stays 0.
  plan.virtualWidth = lastColumn + g.columnWidth + g.left;
  plan.virtualHeight = bottom + g.top;
  return plan;
}
}  // namespace

dvrPanelPlan PlanSettingRows(const std::vector<uint32_t>& types, int clientHeight, const dvrPanelGeometry& g,
                             int clientWidth) {
  dvrPanelPlan plan = FlowRows(types, clientHeight, g);
  // No width given: the columns follow the height alone, and the scroll area is at least
  // minVirtualWidth wide.
  if (clientWidth <= 0) {
    // The column last written to must be reachable by scrolling, its right edge included.
    plan.virtualWidth = std::max(g.minVirtualWidth, plan.virtualWidth);
    return plan;
  }
  if (plan.virtualWidth <= clientWidth) return plan;
  // Too wide: as many columns as the width holds, the rows shared evenly among them.
  const int columns = std::max(1, (clientWidth - 2 * g.left + g.columnGap) / (g.columnWidth + g.columnGap));
  const int rows = static_cast<int>(plan.rows.size());
  // Rounded up, so no rows are left over: 7 rows in 2 columns give 4 per column.
  const int perColumn = std::max(1, (rows + columns - 1) / columns);
  // A column ends once it holds perColumn rows: its height for the flow.
  return FlowRows(types, g.top + (perColumn + 1) * g.pitch - 1, g);
}

std::string ChoiceEntryText(int32_t value, std::string_view label, uint32_t flags) {
  std::string number = std::to_string(value);
  if (label.empty()) return number;
  if (flags & 0x4) return std::string(label);
  return number + "  ~  " + std::string(label);
}

static bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int ChoiceSelection(const std::vector<int32_t>& values, const std::vector<std::string>& labels, int32_t intValue,
                    std::string_view textValue) {
  int selected = -1;
  for (size_t j = 0; j < values.size(); ++j) {
    const bool labelMatch = j < labels.size() && !labels[j].empty() && EqualNoCase(labels[j], textValue);
    if (values[j] == intValue || labelMatch) selected = static_cast<int>(j);
  }
  return selected;
}

dvrTypedNumber ReadTypedNumber(std::string_view text, int32_t& value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0, end = text.size();
  while (i < end && blank(text[i])) ++i;
  while (end > i && blank(text[end - 1])) --end;
  bool negative = false;
  // A lone sign leaves i at end and is NotANumber, as is an all-blank text.
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) return dvrTypedNumber::NotANumber;
  long long v = 0;
  bool over = false;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return dvrTypedNumber::NotANumber;
    // Digits stop being added once v passes INT_MAX + 1, so the long long cannot overflow however
    // many digits follow. Every character is still checked, so "99999999999x" is NotANumber, not
    // TooLarge.
    if (!over) v = v * 10 + (text[i] - '0');
    over = over || v > static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  // INT_MAX + 1 is let through so that "-2147483648" becomes INT_MIN. "2147483648" without a sign
  // gives TooLarge with value INT_MAX.
  if (over || v > INT_MAX || v < INT_MIN) {
    value = negative ? INT_MIN : INT_MAX;
    return dvrTypedNumber::TooLarge;
  }
  value = static_cast<int32_t>(v);
  return dvrTypedNumber::Number;
}

int32_t ClampToRange(int32_t v, int32_t minimum, int32_t maximum) {
  // An inverted range yields minimum rather than calling std::clamp, which requires minimum <=
  // maximum.
  if (maximum < minimum) return minimum;
  return std::clamp(v, minimum, maximum);
}

std::string NextFreeBoardName(std::string_view prefix, int number, const std::function<bool(const std::string&)>& taken) {
  // A negative start counts from 0. A null `taken` accepts the first candidate, and the loop ends
  // only when a name is not taken.
  for (int n = std::max(0, number);; ++n) {
    std::string name = std::string(prefix) + "_" + std::to_string(n);
    if (!taken || !taken(name)) return name;
  }
}

static std::string Tail4(std::string_view id) { return std::string(id.size() > 4 ? id.substr(id.size() - 4) : id); }

std::string NextFreeCameraId(std::string_view board, int input, int number, const std::vector<std::string>& existing) {
  // The input is zero-based and shown one-based: board "HiCap_0", input 0 and number 2 give
  // "HiCap_0_1_2" when free.
  const std::string head = std::string(board) + "_" + std::to_string(input + 1) + "_";
  for (int k = std::max(0, number);; ++k) {
    std::string id = head + std::to_string(k);
    const std::string tail = Tail4(id);
    bool clash = false;
    for (const std::string& e : existing) {
      // The tail test also rejects identifiers of other boards: with "HiCap_0_1_2" existing,
      // "XeCap_0_1_2" shares the tail "_1_2", so k moves on to 3.
      if (e == id || Tail4(e) == tail) {
        clash = true;
        break;
      }
    }
    if (!clash) return id;
  }
}

bool ValidUserName(std::string_view name) {
  // The size is in bytes, and any byte outside a to z (capitals, digits, UTF-8) fails.
  if (name.size() < 2 || name.size() > 30) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

dvrMotionValues ClampMotionToSliders(const dvrMotionValues& v) {
  using R = dvrMotionRange;
  return {std::clamp(v.sens1, R::kSens1Min, R::kSens1Max), std::clamp(v.sens2, R::kSens2Min, R::kSens2Max),
          std::clamp(v.edge, R::kEdgeMin, R::kEdgeMax), std::clamp(v.tol, R::kTolMin, R::kTolMax)};
}

void dvrAutoAdjust::Start(const dvrMotionValues& previous, int frameRate, uint32_t motionTests) {
  previous_ = previous;
  current_ = dvrMotionValues{};  // the sliders' minimums
  // The countdown is in ticks: a frame rate of 25 gives 100 ticks before the first change, or to
  // the end if none comes.
  countdown_ = 4 * frameRate;
  lastTests_ = motionTests;
  active_ = true;
}

dvrAutoAdjust::Step dvrAutoAdjust::Tick(int frameRate, int motionLevel, uint32_t motionTests) {
  if (!active_) return Step::Idle;
  if (motionTests != lastTests_) {
    lastTests_ = motionTests;
    int* target = nullptr;
    int step = 0;
    // At most one value rises per new motion test, tried in this order with falling motion
    // thresholds. From the minimums the caps give: edge 2 to 4, sens1 1, 4, … 13, sens2 1, 4, …
    // 22, and tol 0, 3, … 99.
    if (motionLevel > 1000 && current_.edge < 4) {
      target = &current_.edge;
      step = 1;
    } else if (motionLevel > 50 && current_.sens1 < 13) {
      target = &current_.sens1;
      step = 3;
    } else if (motionLevel > 30 && current_.sens2 < 21) {
      target = &current_.sens2;
      step = 3;
    } else if (motionLevel > 10 && current_.tol < 97) {
      target = &current_.tol;
      step = 3;
    }
    if (target) {
      *target += step;
      // Each change restarts a shorter wait: frame rate 25 gives 52 ticks for the picture to
      // settle before the next test can count.
      countdown_ = 2 * frameRate + 2;
      return Step::Changed;
    }
  }
  // A Changed tick returns before this point, so only ticks without a change count down. A frame
  // rate of 0 finishes on the first such tick.
  if (--countdown_ <= 0) {
    countdown_ = 0;
    return Step::Finished;
  }
  return Step::Waited;
}

dvrMotionValues dvrAutoAdjust::Finish() {
  active_ = false;
  countdown_ = 0;
  dvrMotionValues v = current_;
  // The margin may pass a slider's range, so the result is clamped: sens1 13 becomes 14, and sens2
  // 22 becomes 25.
  v.sens1 += 1;
  v.sens2 += 3;
  current_ = ClampMotionToSliders(v);
  return current_;
}

dvrMotionValues dvrAutoAdjust::Abandon() {
  active_ = false;
  countdown_ = 0;
  // Current() then shows the restored values, matching what the caller writes back to the camera.
  current_ = previous_;
  return previous_;
}

dvrCellRect BrushCells(int s, int x, int y, int canvasWidth, int canvasHeight, int gridWidth, int gridHeight) {
  dvrCellRect r;
  // Any bad size returns the default rectangle, whose column1 -1 < column0 0 makes it Empty.
  if (canvasWidth <= 0 || canvasHeight <= 0 || gridWidth <= 0 || gridHeight <= 0) return r;
  if (x < 0 || y < 0 || x >= canvasWidth || y >= canvasHeight) return r;
  s = std::clamp(s, 1, 10);
  // Scaled in long long so x * gridWidth cannot overflow. A canvas 320 wide over a grid of 40 puts
  // x = 100 in column 100 * 40 / 320 = 12.
  const int cx = static_cast<int>(static_cast<long long>(x) * gridWidth / canvasWidth);
  const int cy = static_cast<int>(static_cast<long long>(y) * gridHeight / canvasHeight);
  // The brush spans s - 1 cells each side of the centre, clipped to the grid: s = 1 is one cell,
  // and s = 3 at column 12 covers 10 to 14.
  r.column0 = std::max(0, cx - s + 1);
  r.column1 = std::min(gridWidth - 1, cx + s - 1);
  r.row0 = std::max(0, cy - s + 1);
  r.row1 = std::min(gridHeight - 1, cy + s - 1);
  return r;
}

int BrushMode(bool left, bool right) {
  if (right) return 0;
  if (left) return 1;
  return -1;
}
