/*
 * Computes where each camera window of a frame goes from the window count, a layout choice and the
 * area's size, without touching any window. ArrangeWindows either picks one of the three fixed
 * cell tables or uses a square grid whose side GridSideFor derives from the count. It sizes the
 * cells so the pictures keep 4:3 inside the area, then hands cells to windows starting at a chosen
 * one and wrapping round. Windows left without a cell are flagged to be iconized, and the caller
 * applies the rectangles in the returned order.
 */
#include "gui/live/arrange.h"

#include <algorithm>

#include "platform/log.h"

const float arr_tab_6[2 + 6 * 3] = {6, 3, 0, 0, 2, 2, 0, 1, 2, 1, 1, 0, 2, 1, 1, 2, 1, 2, 2, 1};
const float arr_tab_8[2 + 8 * 3] = {8, 4, 0, 0, 3, 3, 0, 1, 3, 1, 1, 3, 2, 1,
                                    0, 3, 1, 1, 3, 1, 2, 3, 1, 3, 3, 1};
const float arr_tab_13[2 + 13 * 3] = {13, 4, 0, 0, 2, 2, 0, 1, 3, 0, 1, 2, 1, 1, 3, 1, 1, 0, 2, 1, 1, 2,
                                      1, 0, 3, 1, 1, 3, 1, 2, 2, 1, 3, 2, 1, 2, 3, 1, 3, 3, 1};

namespace {

// Only layouts 6, 8 and 13 have a table; for any other layout the caller's side gives a plain
// grid.
const float* FixedTable(int layout) {
  switch (layout) {
    case 6: return arr_tab_6;
    case 8: return arr_tab_8;
    case 13: return arr_tab_13;
    default: return nullptr;
  }
}

}  // namespace

// Counts up from 1, so count 5 gives 3 (2*2 = 4 < 5, 3*3 = 9 >= 5), and count 0 or less gives 1.
int GridSideFor(int count) {
  int s = 1;
  while (s * s < count) ++s;
  return s;
}

int StartLayoutSide(int stmode) { return stmode <= 1 ? 1 : GridSideFor(std::min(stmode, 256)); }

dvrArrangement ArrangeWindows(int count, int layout, int first, int side, int decoration, int areaHeight,
                              int areaWidth) {
  dvrArrangement out;
  if (count <= 0) return out;
  // A stale combo entry or a caller's slip must never name a slot past the list.
  if (first < 0 || first >= count) {
    dvr::Logf("Arrange: window %d is not among the %d windows.", first, count);
    return out;
  }
  const float* table = nullptr;
  int cells = count;
  int s;
  if (side >= 1) {
    s = side;
    table = FixedTable(layout);
    if (table) {
      cells = static_cast<int>(table[0]);
      s = static_cast<int>(table[1]);
    }
  } else {
    s = GridSideFor(count);
  }
  // The pictures keep 4:3; the grid is as high as the area allows and no wider than the area.
  int h = areaHeight - s * decoration;
  // Example: area 600 high, decoration 20, side 2 gives h = 560 and w = 746; in an area 700 wide,
  // w becomes 700 and h 525.
  int w = h > 0 ? (4 * h) / 3 : 0;
  if (w > areaWidth) {
    w = std::max(areaWidth, 0);
    h = (3 * w) / 4;
  }
  const int cw = w / s;
  const int ch = h / s + decoration;
  // Cells under 20 by 30 pixels are refused, so the arrangement is not applied and no window
  // changes.
  if (cw < 20 || ch < 30) return out;

  out.applied = true;
  out.side = s;
  out.cellWidth = cw;
  out.cellHeight = ch;
  out.windows.assign(count, {});
  int pos = first;
  int placedCount = 0;
  auto place = [&](int column, int row, int size) {
    dvrWindowPlacement& p = out.windows[pos];
    p.placed = true;
    p.rect = {column * cw, row * ch, size * cw - 2, size * ch - 2};
    out.order.push_back(pos);
    ++placedCount;
    // Wraps modulo count, so with 5 windows and first 3 the order is 3, 4, 0, 1, 2.
    pos = (pos + 1) % count;
  };
  if (table) {
    for (int k = 0; k < cells && placedCount < count; ++k) {
      const float* e = table + 2 + 3 * k;
      place(static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]));
    }
  } else {
    for (int k = 0; k < s * s && k < count; ++k) place(k % s, k / s, 1);
  }
  // Iconize flags are set only when some windows got no cell; every window without a cell is then
  // iconized.
  if (placedCount < count)
    for (dvrWindowPlacement& p : out.windows) p.iconize = !p.placed;
  return out;
}
