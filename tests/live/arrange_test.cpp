// Rectangles of the camera-window arrangement: grids, fixed layouts, iconized leftovers, the
// 4:3 fit into both dimensions, and the refusals.
#include "gui/live/arrange.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using R = dvrWindowRect;
// The rows' expected numbers agree with a cell height of area height / side and a cell width of
// (cell height − kD) × 4/3, rounded: 900 / 2 = 450 and 424 × 4/3 ≈ 565; with side 8, 112 gives 86
// × 4/3 ≈ 115.
constexpr int kD = 26;    // caption 20 + two 3-pixel borders
constexpr int kP = 900;   // area height
constexpr int kW = 1280;  // area width

struct Case {
  const char* what;
  // The arguments in ArrangeWindows' order; layout 0 is a plain grid, and side 0 leaves the side
  // to the count, as the "Fit all" rows show.
  int count, layout, first, side, height, width;
  // The side and cell size the arrangement reports; in a plain grid each placed rectangle is its
  // cell less 2 pixels each way, at column × cw and row × ch.
  int expectSide, cw, ch;
  std::vector<std::pair<int, R>> placed;  // some placed windows and their rectangles
  std::vector<int> iconized;               // every iconized window
};

// Fixed layouts give their first window a block of cells: Six takes 2×2 of a side-3 grid (2 × 365
// − 2 = 728 wide), Eight takes 3×3 of side 4 (793), Thirteen takes 2×2 of side 4 (528); windows
// beyond the cells, like 8 and 9 of Eight, are iconized.
const Case kCases[] = {
    {"5 windows, Four", 5, 0, 0, 2, kP, kW, 2, 565, 450,
     {{0, {0, 0, 563, 448}}, {1, {565, 0, 563, 448}}, {2, {0, 450, 563, 448}}, {3, {565, 450, 563, 448}}},
     {4}},
    {"10 windows, Fit all", 10, 0, 0, 0, kP, kW, 4, 265, 225,
     {{0, {0, 0, 263, 223}}, {3, {795, 0, 263, 223}}, {4, {0, 225, 263, 223}}, {9, {265, 450, 263, 223}}},
     {}},
    {"60 windows, Fit all", 60, 0, 0, 0, kP, kW, 8, 115, 112,
     {{0, {0, 0, 113, 110}}, {59, {345, 784, 113, 110}}},
     {}},
    {"3 windows, Six", 3, 6, 0, 3, kP, kW, 3, 365, 300,
     {{0, {0, 0, 728, 598}}, {1, {730, 0, 363, 298}}, {2, {730, 300, 363, 298}}},
     {}},
    {"10 windows, Eight", 10, 8, 0, 4, kP, kW, 4, 265, 225,
     {{0, {0, 0, 793, 673}}, {1, {795, 0, 263, 223}}, {3, {795, 450, 263, 223}}, {4, {0, 675, 263, 223}},
      {7, {795, 675, 263, 223}}},
     {8, 9}},
    {"13 windows, Thirteen: top right, bottom left, bottom right", 13, 13, 0, 4, kP, kW, 4, 265, 225,
     {{0, {0, 0, 528, 448}}, {1, {530, 0, 263, 223}}, {4, {795, 225, 263, 223}}, {5, {0, 450, 263, 223}},
      {8, {265, 675, 263, 223}}, {9, {530, 450, 263, 223}}, {12, {795, 675, 263, 223}}},
     {}},
    {"2 windows, Thirteen: only two cells", 2, 13, 0, 4, kP, kW, 4, 265, 225,
     {{0, {0, 0, 528, 448}}, {1, {530, 0, 263, 223}}},
     {}},
    {"Select camera 3 of 5", 5, 0, 2, 1, kP, kW, 1, 1165, 900,
     {{2, {0, 0, 1163, 898}}},
     {0, 1, 3, 4}},
    {"plain grid from window 3 wraps to 0", 4, 0, 3, 2, kP, kW, 2, 565, 450,
     {{3, {0, 0, 563, 448}}, {0, {565, 0, 563, 448}}, {2, {565, 450, 563, 448}}},
     {}},
    // As written the 2x2 grid would be 1130 wide in an 800-pixel area; it now fits the width.
    {"narrow area: the 4:3 grid fits the width", 4, 0, 0, 2, kP, 800, 2, 400, 326,
     {{0, {0, 0, 398, 324}}, {1, {400, 0, 398, 324}}, {3, {400, 326, 398, 324}}},
     {}},
    {"unknown layout with a side is a plain grid", 4, 7, 0, 2, kP, kW, 2, 565, 450,
     {{3, {565, 450, 563, 448}}},
     {}},
};

TEST(Arrange, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The area is passed height before width, after the decoration.
    const dvrArrangement a = ArrangeWindows(c.count, c.layout, c.first, c.side, kD, c.height, c.width);
    ASSERT_TRUE(a.applied);
    EXPECT_EQ(a.side, c.expectSide);
    EXPECT_EQ(a.cellWidth, c.cw);
    EXPECT_EQ(a.cellHeight, c.ch);
    // One placement per window whether placed or not, so indexing by window number below stays in
    // range.
    ASSERT_EQ(a.windows.size(), static_cast<size_t>(c.count));
    for (const auto& [w, r] : c.placed) {
      EXPECT_TRUE(a.windows[w].placed) << "window " << w;
      EXPECT_EQ(a.windows[w].rect, r) << "window " << w << " at " << a.windows[w].rect.x << ","
                                      << a.windows[w].rect.y << " " << a.windows[w].rect.width << "x"
                                      << a.windows[w].rect.height;
    }
    std::vector<int> iconized;
    for (int i = 0; i < c.count; ++i) {
      // Placed and iconized exclude each other, and one of them holds for every window.
      EXPECT_NE(a.windows[i].placed, a.windows[i].iconize) << "window " << i;
      if (a.windows[i].iconize) iconized.push_back(i);
    }
    // Built in window order, so the expected lists are ascending.
    EXPECT_EQ(iconized, c.iconized);
    // Nothing reaches past the area.
    for (const dvrWindowPlacement& p : a.windows) {
      if (!p.placed) continue;
      EXPECT_LE(p.rect.x + p.rect.width, c.width);
      EXPECT_LE(p.rect.y + p.rect.height, c.height);
    }
  }
}

// A refused arrangement reports nothing to apply and an empty window list, so the caller moves no
// window; with width 38 and side 2 a cell is 19 wide, under the 20 minimum.
TEST(Arrange, RefusalsMoveNothing) {
  struct Refusal {
    const char* what;
    int count, layout, first, side, height, width;
  } const refusals[] = {
      {"no windows", 0, 0, 0, 0, kP, kW},
      {"cells below 20 x 30", 4, 0, 0, 2, 60, kW},
      {"cells below 20 wide in a narrow area", 4, 0, 0, 2, kP, 38},
      // A combo entry left over from a longer list must not name an empty slot.
      {"first past the list", 3, 0, 5, 1, kP, kW},
      {"negative first", 3, 0, -1, 1, kP, kW},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const dvrArrangement a = ArrangeWindows(r.count, r.layout, r.first, r.side, kD, r.height, r.width);
    EXPECT_FALSE(a.applied);
    EXPECT_TRUE(a.windows.empty());
  }
}

TEST(Arrange, GridSidesAndStartLayouts) {
  const std::pair<int, int> sides[] = {{1, 1}, {2, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}, {16, 4},
                                       {17, 5}, {36, 6}, {37, 7}, {60, 8}, {256, 16}};
  // Each pair agrees with the smallest side whose square holds the count: 36 gives 6, 37 gives 7,
  // and 60 gives 8 since 49 < 60.
  for (auto [count, side] : sides) EXPECT_EQ(GridSideFor(count), side) << count;
  // The start-up layout of the live view and the record viewer; hand-written values outside the
  // setting's choices still give a side of 1..16.
  const std::pair<int, int> start[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {4, 2}, {5, 3}, {6, 3}, {8, 3}, {9, 3},
                                       {10, 4}, {13, 4}, {16, 4}, {17, 5}, {49, 7}, {50, 8}, {256, 16}, {100000, 16}};
  // Here too the smallest square side, clamped to 1..16: -5 and 0 give 1, 8 gives 3, 50 gives 8,
  // 100000 gives 16.
  for (auto [stmode, side] : start) EXPECT_EQ(StartLayoutSide(stmode), side) << "stmode " << stmode;
}

TEST(Arrange, FixedTablesHoldTheirCells) {
  // Each table holds floats: the cell count, the grid side, then per cell its column, row and size
  // in grid units, a cell covering size × size units.
  const float* tables[] = {arr_tab_6, arr_tab_8, arr_tab_13};
  for (const float* t : tables) {
    const int n = static_cast<int>(t[0]), s = static_cast<int>(t[1]);
    // Every grid unit is covered exactly once.
    std::vector<int> cover(s * s, 0);
    for (int k = 0; k < n; ++k) {
      const int c = static_cast<int>(t[2 + 3 * k]), r = static_cast<int>(t[3 + 3 * k]),
                z = static_cast<int>(t[4 + 3 * k]);
      // Marks the z × z units whose top-left unit is (c, r), indexed row-major as y × s + x.
      for (int y = r; y < r + z; ++y)
        for (int x = c; x < c + z; ++x) ++cover[y * s + x];
    }
    // A 0 here is a gap and a 2 an overlap.
    for (int v : cover) EXPECT_EQ(v, 1) << "layout " << n;
  }
}

}  // namespace
