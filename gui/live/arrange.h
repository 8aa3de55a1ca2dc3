// Where the camera windows of a parent frame go: plain grids and the fixed layouts 6, 8 and 13.
// Pure arithmetic on the area's measures, so every rectangle can be checked without a display.
#pragma once
#include <vector>

// The fixed layouts' cell tables: cell count, grid side, then (column, row, size) per cell.
extern const float arr_tab_6[2 + 6 * 3];
extern const float arr_tab_8[2 + 8 * 3];
extern const float arr_tab_13[2 + 13 * 3];

struct dvrWindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const dvrWindowRect&) const = default;
};

// One window's part in an arrangement: a cell (outer rectangle in area coordinates), or iconized.
struct dvrWindowPlacement {
  bool placed = false;
  dvrWindowRect rect;
  bool iconize = false;
};

struct dvrArrangement {
  // False: nothing is moved, iconized or refilled (no windows, cells too small, a bad first).
  bool applied = false;
  int side = 0;
  int cellWidth = 0;
  int cellHeight = 0;
  // Per window in list order; windows are placed from `first` on, wrapping at the count.
  std::vector<dvrWindowPlacement> windows;
  // The order in which windows were placed (list indexes).
  std::vector<int> order;
};

// The smallest side whose square holds count cells (1 for count 1 or less).
int GridSideFor(int count);

// count windows; layout 6, 8 or 13 with side >= 1 picks a fixed table, any other layout a plain
// grid; side <= 0 fits a plain grid to the count. decoration: outer minus client height of a
// window; areaHeight/areaWidth: the area's client size. The grid keeps 4:3 pictures and fits both
// dimensions of the area.
dvrArrangement ArrangeWindows(int count, int layout, int first, int side, int decoration, int areaHeight,
                              int areaWidth);

// The side of the start-up layout for the "stmode" setting: the smallest whose square holds that
// many windows, 1 for 0 or less, at most 16 (the side of the 256 windows a frame can hold).
int StartLayoutSide(int stmode);
