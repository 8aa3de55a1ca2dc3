// The settings window's pure layer: panel rows, choice texts, values, names, the automatic motion
// adjustment and the mask brush.
#include <gtest/gtest.h>

#include <set>

#include "gui/setup/setup_plan.h"

namespace {

std::vector<uint32_t> Texts(int n) { return std::vector<uint32_t>(n, 1); }

TEST(PanelPlan, ClassicPitchFlowsIntoColumns) {
  const dvrPanelPlan plan = PlanSettingRows(Texts(10), 223);
  ASSERT_EQ(plan.rows.size(), 10u);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(plan.rows[r].x, 10) << r;
    EXPECT_EQ(plan.rows[r].y, 4 + 25 * r) << r;
  }
  EXPECT_EQ(plan.rows[8].x, 250);
  EXPECT_EQ(plan.rows[8].y, 4);
  EXPECT_EQ(plan.rows[9].y, 29);
}

TEST(PanelPlan, HiddenRecordsKeepTheirIndexesAndTakeNoSlot) {
  // text, text, text, hidden, note, blank, group
  const dvrPanelPlan plan = PlanSettingRows({1, 1, 1, 7, 8, 5, 6}, 500);
  std::vector<int> records;
  for (const auto& r : plan.rows) records.push_back(r.record);
  EXPECT_EQ(records, (std::vector<int>{0, 1, 2, 4, 5, 6}));
  EXPECT_EQ(plan.rows[3].y, 4 + 3 * 25);  // record 4 (the note) takes the fourth slot
  EXPECT_EQ(plan.rows[4].y, 4 + 4 * 25);
}

TEST(PanelPlan, VirtualWidthReachesTheLastColumn) {
  struct Case {
    int records, height;
    int width;
  } cases[] = {
      {0, 500, 1000},     // empty: still 1000 pixels to scroll
      {10, 223, 1000},    // two columns fit in 1000
      {40, 223, 1200},    // five columns: the fifth starts at 970 and ends at 1190, then the margin
  };
  for (const Case& c : cases) {
    const dvrPanelPlan plan = PlanSettingRows(Texts(c.records), c.height);
    EXPECT_EQ(plan.virtualWidth, c.width) << c.records;
    if (!plan.rows.empty()) {
      EXPECT_GE(plan.virtualWidth, plan.rows.back().x + 220);
    }
  }
}

TEST(PanelPlan, TallerToolkitControlsTakeTheirHeightAsPitch) {
  dvrPanelGeometry g;
  g.rowHeight = 34;
  g.pitch = 39;
  const dvrPanelPlan plan = PlanSettingRows(Texts(8), 223, g);
  // 4, 43, 82, 121, 160; 160 + 39 + 39 > 223 opens the next column.
  ASSERT_EQ(plan.rows.size(), 8u);
  EXPECT_EQ(plan.rows[4].y, 160);
  EXPECT_EQ(plan.rows[5].x, 250);
  for (size_t i = 0; i + 1 < plan.rows.size(); ++i)
    if (plan.rows[i].x == plan.rows[i + 1].x) EXPECT_GE(plan.rows[i + 1].y - plan.rows[i].y, g.rowHeight);
  for (const auto& r : plan.rows) EXPECT_LE(r.y + g.rowHeight, 223);
}

// Within a client width: the columns that fit side by side, rows shared among them, every row
// inside the width; taller than the client only where the width holds too few columns.
TEST(PanelPlan, ColumnsFlowToTheWidthAndGrowDownward) {
  struct Case {
    int records, height, width;
    int columns;       // columns used
    int tallest;       // rows in the first column
  } cases[] = {
      {10, 223, 1000, 2, 8},  // fits: the classic flow
      {10, 223, 480, 2, 8},   // two columns: 10 + 220 + 20 + 220 + 10
      {10, 223, 479, 1, 10},  // one column, ten rows down
      {40, 223, 730, 3, 14},  // five classic columns into three: 14, 14, 12
      {3, 223, 100, 1, 3},    // narrower than one column: one, the panel scrolls sideways
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " rows in " + std::to_string(c.width));
    const dvrPanelPlan plan = PlanSettingRows(Texts(c.records), c.height, {}, c.width);
    ASSERT_EQ(plan.rows.size(), static_cast<size_t>(c.records));
    std::set<int> xs;
    int first = 0, bottom = 0;
    for (const auto& r : plan.rows) {
      xs.insert(r.x);
      if (r.x == 10) ++first;
      bottom = std::max(bottom, r.y + 20);
    }
    EXPECT_EQ(static_cast<int>(xs.size()), c.columns);
    EXPECT_EQ(first, c.tallest);
    EXPECT_LE(plan.virtualWidth, std::max(c.width, 240)) << "a column past the width";
    EXPECT_GE(plan.virtualWidth, *xs.rbegin() + 220);
    EXPECT_GE(plan.virtualHeight, bottom) << "the last row out of reach";
    // Row order runs down each column, then on to the next.
    for (size_t i = 0; i + 1 < plan.rows.size(); ++i)
      EXPECT_TRUE(plan.rows[i + 1].x > plan.rows[i].x || plan.rows[i + 1].y > plan.rows[i].y) << i;
  }
}

TEST(ChoiceText, Table) {
  struct Case {
    int value;
    const char* label;
    uint32_t flags;
    const char* text;
  } cases[] = {
      {16, "", 0, "16"},
      {0, "OpenGL", 0x4, "OpenGL"},
      {0, "OpenGL", 0, "0  ~  OpenGL"},
      {-2147483647 - 1, "abcdefghijklmnopqrstuvwxyz01234", 0, "-2147483648  ~  abcdefghijklmnopqrstuvwxyz01234"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChoiceEntryText(c.value, c.label, c.flags), c.text);
  EXPECT_EQ(ChoiceEntryText(-2147483647 - 1, "abcdefghijklmnopqrstuvwxyz01234", 0).size(), 47u);
}

TEST(ChoiceSelection, LastMatchWinsAndNoMatchShowsNothing) {
  const std::vector<int32_t> values = {0, 1, 1, 2};
  const std::vector<std::string> labels = {"OpenGL", "a", "b", "DirectDraw"};
  EXPECT_EQ(ChoiceSelection(values, labels, 1, ""), 2);           // later duplicate
  EXPECT_EQ(ChoiceSelection(values, labels, 9, "directdraw"), 3);  // label, case ignored
  EXPECT_EQ(ChoiceSelection(values, labels, 9, "x"), -1);
  EXPECT_EQ(ChoiceSelection({5}, {""}, 9, ""), -1);  // an empty label never matches the text
}

// What a typed box holds: a number (clamped into a range row's range), or nothing a number can
// be read from.
TEST(Values, TypedNumbersAndClamp) {
  using T = dvrTypedNumber;
  struct Case {
    const char* text;
    T kind;
    int32_t value;  // as read (TooLarge: the nearer limit)
    int min, max, committed;
  } cases[] = {
      {"999", T::Number, 999, 0, 100, 100},
      {" +7 ", T::Number, 7, 0, 100, 7},
      {"6", T::Number, 6, 30, 100, 30},
      {"-2147483648", T::Number, INT32_MIN, -10, 10, -10},
      {"99999999999999999999", T::TooLarge, INT32_MAX, 0, 100, 100},
      {"-99999999999", T::TooLarge, INT32_MIN, 1, 100, 1},
      {"2147483648", T::TooLarge, INT32_MAX, 0, 65535, 65535},
      {"", T::NotANumber, 0, 1, 32, 0},
      {"   ", T::NotANumber, 0, 1, 32, 0},
      {"abc", T::NotANumber, 0, 0, 100, 0},
      {"12abc", T::NotANumber, 0, 0, 100, 0},
      {"-", T::NotANumber, 0, 0, 100, 0},
      {"1 2", T::NotANumber, 0, 0, 100, 0},
      {"0x10", T::NotANumber, 0, 0, 100, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(ReadTypedNumber(c.text, v), c.kind) << c.text;
    if (c.kind == T::NotANumber) continue;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(ClampToRange(v, c.min, c.max), c.committed) << c.text;
  }
}

TEST(Names, BoardNamesSkipTakenNumbers) {
  std::set<std::string> boards = {"Null_0", "HiCap_2"};
  auto taken = [&](const std::string& n) { return boards.count(n) > 0; };
  EXPECT_EQ(NextFreeBoardName("HiCap", 2, taken), "HiCap_3");
  EXPECT_EQ(NextFreeBoardName("Client", 2, taken), "Client_2");
}

TEST(Names, CameraIdsAfterDeletionsNeverRepeatAndTailsDiffer) {
  // add, add, delete the first, add: the count gives 1 again, which is taken.
  std::vector<std::string> ids;
  ids.push_back(NextFreeCameraId("Null_0", 0, 0, ids));
  ids.push_back(NextFreeCameraId("Null_0", 1, 1, ids));
  ids.erase(ids.begin());
  const std::string third = NextFreeCameraId("Null_0", 1, static_cast<int>(ids.size()), ids);
  EXPECT_NE(third, ids[0]);
  ids.push_back(third);
  // Two cameras on input 0 of an HTTP board.
  ids.push_back(NextFreeCameraId("HTTP_1", 0, static_cast<int>(ids.size()), ids));
  ids.push_back(NextFreeCameraId("HTTP_1", 0, static_cast<int>(ids.size()), ids));
  std::set<std::string> tails;
  for (const auto& id : ids) tails.insert(id.substr(id.size() - 4));
  EXPECT_EQ(tails.size(), ids.size());
  EXPECT_EQ(NextFreeCameraId("HiCap_0", 2, 5, {}), "HiCap_0_3_5");
}

TEST(Names, UserNames) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"a", false},           {"ab", true},  {std::string(30, 'q'), true}, {std::string(31, 'q'), false},
               {"Bob", false},         {"bo b", false}, {"bob1", false},             {"", false},
               {"bob", true}};
  for (const Case& c : cases) EXPECT_EQ(ValidUserName(c.name), c.ok) << c.name;
}

// Runs the adjustment at 25 fps with a new motion test every `every` ticks of the given level.
struct AdjustRun {
  dvrAutoAdjust a;
  uint32_t tests = 0;
  int ticks = 0;
  dvrAutoAdjust::Step Tick(int level, int every = 1, int fps = 25) {
    ++ticks;
    if (ticks % every == 0) ++tests;
    return a.Tick(fps, level, tests);
  }
};

TEST(AutoAdjust, QuietPictureEndsAfterFourSecondsOfTicks) {
  AdjustRun r;
  r.a.Start({4, 8, 5, 7}, 25, 0);
  EXPECT_EQ(r.a.Current(), (dvrMotionValues{1, 1, 2, 0}));  // the sliders' minimums, not 0
  int n = 0;
  while (r.Tick(10) != dvrAutoAdjust::Step::Finished) ASSERT_LT(++n, 1000);
  EXPECT_EQ(r.ticks, 100);
  EXPECT_EQ(r.a.Finish(), (dvrMotionValues{2, 4, 2, 0}));
  EXPECT_FALSE(r.a.Active());
}

TEST(AutoAdjust, RulesInOrderAndSaturation) {
  AdjustRun r;
  r.a.Start({}, 25, 0);
  r.a.Tick(25, 2000, 1);
  EXPECT_EQ(r.a.Current().edge, 3);
  EXPECT_EQ(r.a.Countdown(), 52);  // every change: 2 x frame rate + 2
  r.a.Tick(25, 2000, 2);
  r.a.Tick(25, 2000, 3);  // edge at 4: sens1 instead
  EXPECT_EQ(r.a.Current(), (dvrMotionValues{4, 1, 4, 0}));
  for (uint32_t t = 4; t < 100; ++t) r.a.Tick(25, 2000, t);
  EXPECT_EQ(r.a.Current(), (dvrMotionValues{13, 22, 4, 99}));  // every rule at its limit
}

TEST(AutoAdjust, OneRulePerMeasurementOfASlowCamera) {
  AdjustRun r;
  r.a.Start({}, 25, 0);
  for (int i = 0; i < 20; ++i) r.Tick(60, 5);  // a new level every fifth tick
  EXPECT_EQ(r.a.Current().sens1, 1 + 3 * 4);    // four measurements, four changes: 13
  EXPECT_EQ(r.a.Current().sens2, 1);
}

TEST(AutoAdjust, AbandonRestoresThePreviousValues) {
  AdjustRun r;
  r.a.Start({4, 8, 5, 7}, 25, 0);
  r.Tick(2000);
  EXPECT_EQ(r.a.Abandon(), (dvrMotionValues{4, 8, 5, 7}));
  EXPECT_FALSE(r.a.Active());
  EXPECT_EQ(r.a.Tick(25, 2000, 99), dvrAutoAdjust::Step::Idle);
}

TEST(Brush, Cells) {
  struct Case {
    int s, x, y, w, h, gw, gh;
    dvrCellRect cells;
  } cases[] = {
      {1, 0, 0, 352, 288, 44, 36, {0, 0, 0, 0}},
      {3, 351, 287, 352, 288, 44, 36, {41, 33, 43, 35}},
      {2, 176, 144, 352, 288, 44, 36, {21, 17, 23, 19}},
      {1, 319, 239, 352, 288, 40, 34, {36, 28, 36, 28}},  // a 40 x 34 grid under the same canvas
      {1, 352, 0, 352, 288, 44, 36, {0, 0, -1, -1}},      // right of the canvas: nothing
      {1, -1, 5, 352, 288, 44, 36, {0, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    const dvrCellRect r = BrushCells(c.s, c.x, c.y, c.w, c.h, c.gw, c.gh);
    if (c.cells.Empty()) {
      EXPECT_TRUE(r.Empty()) << c.x << "," << c.y;
      continue;
    }
    EXPECT_EQ(r.column0, c.cells.column0) << c.x;
    EXPECT_EQ(r.row0, c.cells.row0) << c.y;
    EXPECT_EQ(r.column1, c.cells.column1) << c.x;
    EXPECT_EQ(r.row1, c.cells.row1) << c.y;
  }
}

TEST(Brush, Mode) {
  EXPECT_EQ(BrushMode(true, false), 1);
  EXPECT_EQ(BrushMode(false, true), 0);
  EXPECT_EQ(BrushMode(true, true), 0);
  EXPECT_EQ(BrushMode(false, false), -1);
}

}  // namespace
