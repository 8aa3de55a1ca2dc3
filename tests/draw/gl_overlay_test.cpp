// The camera view's drawing plan without OpenGL: texture sizes, overlay quads and statistics lines.
#include "gui/draw/gl_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "capture/image_buffers.h"

namespace {

// TextureSide is expected to give the smallest power of two strictly above the side, so 512 goes
// to 1024 and 511 to 512; sides of 1024 or more, and 0, give 0, which the later cases treat as "no
// texture".
TEST(PictureTexture, SidesArePowersOfTwoStrictlyAbove) {
  const std::pair<int, int> cases[] = {{1, 2},    {2, 4},     {3, 4},     {176, 256}, {288, 512},  {352, 512},
                                       {511, 512}, {512, 1024}, {576, 1024}, {704, 1024}, {1023, 1024}, {1024, 0},
                                       {4096, 0}, {0, 0}};
  for (auto [side, texture] : cases) EXPECT_EQ(TextureSide(side), texture) << side;
}

// UploadSize keeps sides up to 1023 and otherwise scales the picture down, truncating, so that its
// longer side is 1023: 1280 x 720 gives 720 * 1023 / 1280 = 575.4, so 575, and 16 x 4096 gives 16
// * 1023 / 4096 = 3.99, so 3.
TEST(PictureTexture, LargePicturesAreUploadedBelow1024) {
  struct Case {
    int w, h, uw, uh;
  };
  const Case cases[] = {
      {704, 576, 704, 576}, {1023, 1023, 1023, 1023}, {1280, 720, 1023, 575}, {1920, 1080, 1023, 575},
      {1024, 16, 1023, 15}, {16, 4096, 3, 1023}, {4096, 4096, 1023, 1023},
  };
  for (const Case& c : cases) {
    const dvrPictureSize s = UploadSize(c.w, c.h);
    EXPECT_EQ(s.width, c.uw) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.uh) << c.w << "x" << c.h;
    // Whatever the input, each uploaded side must still get a texture, that is, stay below 1024.
    EXPECT_GT(TextureSide(s.width), 0);
    EXPECT_GT(TextureSide(s.height), 0);
  }
  EXPECT_EQ(UploadSize(4096, 16).height, 3);
  // 2 * 1023 / 4096 truncates to 0 and must be raised to 1.
  EXPECT_EQ(UploadSize(4096, 2).height, 1);  // never 0
}

// The corner is the share of the texture the picture covers: 352 / 512 = 0.6875 and 288 / 512 =
// 0.5625; a texture side of 0 gives 0 instead of a division by zero.
TEST(PictureTexture, CornersReachThePictureEdge) {
  EXPECT_FLOAT_EQ(TextureCorner(352, TextureSide(352)), 0.6875f);
  EXPECT_FLOAT_EQ(TextureCorner(288, TextureSide(288)), 0.5625f);
  EXPECT_FLOAT_EQ(TextureCorner(704, TextureSide(704)), 0.6875f);
  EXPECT_FLOAT_EQ(TextureCorner(5, 0), 0.0f);
}

// Taken together, the cases have segment i lit at (6 - |i - p|) / 6, floored at 0, where p is the
// glow's position; p is 16 for counter 0, 0 for 16 and 15 for 31, and the pattern repeats every 32
// counts, including at the top of the unsigned range.
TEST(ActivityBar, AGlowSweepsBackAndForth) {
  struct Case {
    uint32_t counter;
    std::vector<float> red;  // segments 0..15
  };
  // Expected values are written in sixths so that each step of the falloff is exactly one sixth.
  auto k = [](std::initializer_list<int> sixths) {
    std::vector<float> v;
    for (int s : sixths) v.push_back(s / 6.0f);
    return v;
  };
  const Case cases[] = {
      // p = 16: the glow sits past the last segment.
      {0, k({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5})},
      // p = 0: full red at segment 0.
      {16, k({6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      // p = 15.
      {31, k({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6})},
      // The counter wraps every 32 pictures.
      {32 + 16, k({6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {0xFFFFFFFFu, k({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6})},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ActivityIntensity(c.counter, i), c.red[i]) << c.counter << " " << i;
  }
}

// A 704 x 576 view whose state points at this fixture's own motion and mask grids, so that tests
// can change cells after construction and Build sees them.
class Overlay : public ::testing::Test {
 protected:
  Overlay() {
    state.width = 704;
    state.height = 576;
    state.motion = motion;
    state.mask = mask;
  }
  // Each call returns the primitives for the state as it is now, in drawing order.
  std::vector<dvrOverlayPrim> Build() {
    std::vector<dvrOverlayPrim> out;
    BuildOverlay(state, out);
    return out;
  }
  // Cells are indexed as row * 44 + column throughout these tests, even when a smaller grid is in
  // use.
  uint8_t motion[DVR_GRID_CELLS] = {};
  uint8_t mask[DVR_GRID_CELLS] = {};
  dvrOverlayState state;
};

// The motion layer needs both showMotionMap and motionFlag, and it is a single kCells primitive
// spanning the whole view.
TEST_F(Overlay, MotionCellsAreColouredByValueOnlyWithTheMotionFlag) {
  motion[3 * 44 + 5] = 32;
  motion[0] = 1;
  motion[35 * 44 + 43] = 16;
  motion[10 * 44 + 10] = 200;  // above 32 stays pure red
  state.showMotionMap = true;
  EXPECT_TRUE(Build().empty()) << "motion flag clear";
  state.motionFlag = true;
  const auto prims = Build();
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(prims[0].kind, dvrOverlayPrim::kCells);
  EXPECT_EQ(prims[0].layer, dvrOverlayPrim::kMotionLayer);
  EXPECT_EQ(prims[0].x1, 704);
  EXPECT_EQ(prims[0].y1, 576);
  uint8_t rgba[DVR_GRID_CELLS * 4];
  // One texel per cell: red is min(1, v / 32) and green is one minus that, at alpha 153; v = 1
  // gives 255 / 32 = 7.97, so 8 and 247, v = 16 gives 128, 128, and a zero cell stays fully
  // transparent.
  CellLayerColours(state, dvrOverlayPrim::kMotionLayer, rgba);
  struct Want {
    int cell;
    uint8_t r, g, b, a;
  };
  const Want want[] = {
      {0, 8, 247, 0, 153}, {3 * 44 + 5, 255, 0, 0, 153}, {35 * 44 + 43, 128, 128, 0, 153},
      {10 * 44 + 10, 255, 0, 0, 153}, {1, 0, 0, 0, 0},
  };
  for (const Want& w : want) {
    const uint8_t* t = &rgba[w.cell * 4];
    EXPECT_EQ(t[0], w.r) << w.cell;
    EXPECT_EQ(t[1], w.g) << w.cell;
    EXPECT_EQ(t[2], w.b) << w.cell;
    EXPECT_EQ(t[3], w.a) << w.cell;
  }
}

// Nearest sampling of a cell layer's quad at pixel centres, as the rasterizer does it.
int SampledCell(float quad0, float quad1, int cells, int pixel) {
  // u is the pixel centre's position along the quad, from 0 at quad0 to 1 at quad1.
  const float u = (static_cast<float>(pixel) + 0.5f - quad0) / (quad1 - quad0);
  // Nearest sampling picks the texel whose span holds u: for 4 cells, u = 0.6 gives cell 2.
  return static_cast<int>(std::floor(u * static_cast<float>(cells)));
}

// CellLayerQuad has to place the textured quad so that nearest sampling lands each pixel in the
// same cell as the integer edges W * c / grid do, whether or not W divides by the grid.
TEST(CellLayerQuad, EachPixelSamplesTheCellWhoseEdgesHoldIt) {
  // Sizes that divide and that do not, small and large, and the smaller grids in use.
  const int sides[] = {44, 100, 256, 352, 570, 700, 704, 1023, 1024, 1920};
  for (int grid : {44, 36, 22, 11, 1}) {
    for (int W : sides) {
      // The view is square, so one quad checks both axes.
      const dvrCellQuad q = CellLayerQuad(W, W, grid, grid);
      for (int x = 0; x < W; ++x) {
        int c = 0;  // the cell whose edges W * c / grid hold x
        while (c + 1 < grid && static_cast<int64_t>(W) * (c + 1) / grid <= x) ++c;
        ASSERT_EQ(SampledCell(q.x0, q.x1, grid, x), c) << "W " << W << " grid " << grid << " x " << x;
        ASSERT_EQ(SampledCell(q.y0, q.y1, grid, x), c) << "H " << W << " grid " << grid << " y " << x;
      }
    }
  }
}

// With every cell masked, there is the dark layer plus one inside for each cell; each inside is
// inset by one pixel, so widening it by one on each side recovers the cell's integer edges.
TEST_F(Overlay, MaskInsidesSitOnePixelInsideEdgesSpreadOverTheView) {
  // 700 x 570 does not divide by 44 x 36: integer cell sizes would leave 24 and 30 pixels bare.
  state.width = 700;
  state.height = 570;
  state.showMotionMask = true;
  std::fill(std::begin(mask), std::end(mask), 1);
  const auto prims = Build();
  ASSERT_EQ(prims.size(), 1u + DVR_GRID_CELLS);
  EXPECT_EQ(prims[0].kind, dvrOverlayPrim::kCells);
  EXPECT_EQ(prims[0].layer, dvrOverlayPrim::kMaskLayer);
  std::set<int> xs, ys;
  for (size_t i = 1; i < prims.size(); ++i) {
    xs.insert(prims[i].x0 - 1);
    xs.insert(prims[i].x1 + 1);
    ys.insert(prims[i].y0 - 1);
    ys.insert(prims[i].y1 + 1);
  }
  // Every edge 700 * c / 44 must appear, none missing and none extra, so that no bare strip is
  // left.
  for (int c = 0; c <= 44; ++c) EXPECT_TRUE(xs.count(700 * c / 44)) << c;
  for (int r = 0; r <= 36; ++r) EXPECT_TRUE(ys.count(570 * r / 36)) << r;
  EXPECT_EQ(xs.size(), 45u);
  EXPECT_EQ(ys.size(), 37u);
  EXPECT_EQ(prims.back().x1, 699);
  EXPECT_EQ(prims.back().y1, 569);
  // Cell 22 of row 0 starts at 700 * 22 / 44 = 350, so its inside starts at 351.
  EXPECT_EQ(prims[1 + 22].x0, 351);
}

// MaskPicture paints the mask on the CPU: the first and last pixel row and column of a masked cell
// are the edge, the pixels between them are the inside, and every other pixel is cleared, as the
// 0xEE fill shows.
TEST_F(Overlay, TheMaskPictureHasEachMaskedCellsEdgeAndInside) {
  state.width = 700;
  state.height = 570;
  mask[1 * 44 + 1] = 1;  // cells (1, 1) and (2, 1) side by side
  // Any nonzero mask value counts as masked.
  mask[1 * 44 + 2] = 3;
  std::vector<uint8_t> rgba(700 * 570 * 4, 0xEE);
  MaskPicture(state, rgba.data(), 700);
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * 700 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<int, 4> edge{0, 0, 0, 128}, inside{255, 153, 102, 128}, clear{0, 0, 0, 0};
  const int x1 = 700 * 1 / 44, x2 = 700 * 2 / 44, x3 = 700 * 3 / 44;  // 15, 31, 47
  const int y1 = 570 * 1 / 36, y2 = 570 * 2 / 36;                      // 15, 31
  // A middle row keeps the horizontal cases away from the cells' top and bottom edges.
  const int ym = (y1 + y2) / 2;
  struct Case {
    int x, y;
    std::array<int, 4> want;
  };
  // Where the two cells meet, x2 - 1 is the first cell's right edge and x2 is the second cell's
  // left edge, so two edge pixels stand side by side.
  const Case cases[] = {
      {x1 - 1, ym, clear}, {x1, ym, edge},      {x1 + 1, ym, inside}, {x2 - 2, ym, inside}, {x2 - 1, ym, edge},
      {x2, ym, edge},      {x2 + 1, ym, inside}, {x3 - 1, ym, edge},  {x3, ym, clear},      {x1 + 5, y1, edge},
      {x1 + 5, y1 - 1, clear}, {x1 + 5, y1 + 1, inside}, {x1 + 5, y2 - 1, edge}, {x1 + 5, y2, clear}, {0, 0, clear},
      {699, 569, clear},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(CellBounds, FrameTheCellsThatShowSomething) {
  uint8_t values[DVR_GRID_CELLS] = {};
  dvrPixelRect r;
  // Both an all-zero grid and a null grid give false.
  EXPECT_FALSE(CellBounds(values, 44, 36, 700, 570, r));
  EXPECT_FALSE(CellBounds(nullptr, 44, 36, 700, 570, r));
  values[3 * 44 + 5] = 1;
  values[10 * 44 + 43] = 2;
  ASSERT_TRUE(CellBounds(values, 44, 36, 700, 570, r));
  // The rectangle runs from the left edge of the leftmost lit column (5) to the right edge of the
  // rightmost (43, so 700 * 44 / 44 = 700), and likewise for rows 3 to 10.
  EXPECT_EQ(r.x0, 700 * 5 / 44);
  EXPECT_EQ(r.x1, 700);
  EXPECT_EQ(r.y0, 570 * 3 / 36);
  EXPECT_EQ(r.y1, 570 * 11 / 36);
  // Cells outside the grid in use do not count.
  EXPECT_TRUE(CellBounds(values, 22, 18, 704, 576, r));
  EXPECT_EQ(r.x1, 704 * 6 / 22);
  EXPECT_EQ(r.y1, 576 * 4 / 18);
}

TEST_F(Overlay, ASmallerGridInUseSpreadsOverTheView) {
  state.gridWidth = 22;
  state.gridHeight = 18;
  state.showMotionMap = state.motionFlag = true;
  motion[17 * 44 + 21] = 3;  // the last cell of the smaller grid
  motion[0 * 44 + 30] = 3;   // outside it: never drawn
  ASSERT_EQ(Build().size(), 1u);
  uint8_t rgba[DVR_GRID_CELLS * 4];
  CellLayerColours(state, dvrOverlayPrim::kMotionLayer, rgba);
  // Texels are packed at the grid's own width.
  for (int cell = 0; cell < 22 * 18; ++cell) EXPECT_EQ(rgba[cell * 4 + 3], cell == 17 * 22 + 21 ? 153 : 0) << cell;
  const dvrCellQuad q = CellLayerQuad(704, 576, 22, 18);
  EXPECT_EQ(SampledCell(q.x0, q.x1, 22, 703), 21);
  EXPECT_EQ(SampledCell(q.y0, q.y1, 18, 575), 17);
}

// Cell (1, 2) has x edges 704 * 1 / 44 = 16 and 32 and y edges 576 * 2 / 36 = 32 and 48, so its
// additive inside runs from 17, 33 to 31, 47.
TEST_F(Overlay, MaskedCellsAreDarkenedThenLitInsideAOnePixelEdge) {
  mask[2 * 44 + 1] = 1;
  mask[10 * 44 + 40] = 8;
  state.showMotionMask = true;
  const auto prims = Build();
  ASSERT_EQ(prims.size(), 3u);
  // First the dark layer, then both additive insides.
  EXPECT_EQ(prims[0].kind, dvrOverlayPrim::kCells);
  EXPECT_EQ(prims[1].blend, dvrOverlayPrim::kAdditive);
  EXPECT_EQ(prims[2].blend, dvrOverlayPrim::kAdditive);
  uint8_t rgba[DVR_GRID_CELLS * 4];
  CellLayerColours(state, dvrOverlayPrim::kMaskLayer, rgba);
  // In the dark layer, each masked cell is black at alpha 128.
  for (int cell : {2 * 44 + 1, 10 * 44 + 40}) {
    EXPECT_EQ(rgba[cell * 4 + 0] + rgba[cell * 4 + 1] + rgba[cell * 4 + 2], 0) << cell;
    EXPECT_EQ(rgba[cell * 4 + 3], 128) << cell;
  }
  EXPECT_EQ(rgba[(2 * 44 + 2) * 4 + 3], 0);
  EXPECT_EQ(prims[1].x0, 17);
  EXPECT_EQ(prims[1].y0, 33);
  EXPECT_EQ(prims[1].x1, 31);
  EXPECT_EQ(prims[1].y1, 47);
  EXPECT_FLOAT_EQ(prims[1].r, 1.0f);
  EXPECT_FLOAT_EQ(prims[1].g, 0.6f);
  EXPECT_FLOAT_EQ(prims[1].b, 0.4f);
  EXPECT_FLOAT_EQ(prims[1].a, 0.5f);
  // An empty mask draws nothing, not even its layer.
  std::fill(std::begin(mask), std::end(mask), 0);
  EXPECT_TRUE(Build().empty());
}

TEST_F(Overlay, TheRecordLightNeedsMotionAndTheGlobalSwitch) {
  struct Case {
    bool motionFlag, showCamRec;
    size_t prims;
  };
  // Only the last case, with both flags set, draws the light's four primitives.
  const Case cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 4}};
  for (const Case& c : cases) {
    state.motionFlag = c.motionFlag;
    state.showCamRec = c.showCamRec;
    const auto prims = Build();
    ASSERT_EQ(prims.size(), c.prims) << c.motionFlag << c.showCamRec;
    if (prims.empty()) continue;
    EXPECT_EQ(prims[0].x0, 684);
    EXPECT_EQ(prims[0].y0, 556);
    EXPECT_EQ(prims[0].x1, 696);
    EXPECT_FLOAT_EQ(prims[0].r, 1.0f);
    EXPECT_FLOAT_EQ(prims[0].g, 0.0f);
    EXPECT_EQ(prims[3].kind, dvrOverlayPrim::kOutline);
    // The closing outline starts one pixel left of the red quad.
    EXPECT_EQ(prims[3].x0, 683);
    EXPECT_EQ(prims[3].y1, 569);
  }
}

TEST_F(Overlay, EverythingComesInItsDrawingOrder) {
  motion[0] = 10;
  mask[1] = 1;
  state.motionFlag = state.showCamRec = true;
  state.showMotionMap = state.showMotionMask = state.showActivityBar = state.showStatistics = true;
  const auto prims = Build();
  // Order and counts: motion layer, mask layer, one additive inside for the single masked cell,
  // four for the record light, sixteen activity-bar segments, then the statistics box.
  ASSERT_EQ(prims.size(), 1u + 2u + 4u + 16u + 1u);
  EXPECT_EQ(prims[0].layer, dvrOverlayPrim::kMotionLayer);  // motion
  EXPECT_EQ(prims[1].layer, dvrOverlayPrim::kMaskLayer);    // mask
  EXPECT_EQ(prims[2].blend, dvrOverlayPrim::kAdditive);
  EXPECT_EQ(prims[3].x0, 684);                             // record light
  // The bar's first segment sits 576 / 32 = 18 pixels above the bottom, and its last segment
  // reaches the right edge.
  EXPECT_EQ(prims[7].y0, 576 - 576 / 32);                  // activity bar
  EXPECT_EQ(prims[22].x1, 704);
  EXPECT_EQ(prims[23].x1, 250);                            // statistics box
  EXPECT_EQ(prims[23].y1, 60);
  EXPECT_FLOAT_EQ(prims[23].a, 0.3f);
}

// Fields are compressed size, average size, rate, frames saved and frames total; the rate line
// appears only when the rate is nonzero, rounded to one decimal (12.46 gives 12.5).
TEST(StatisticsLines, RateLineOnlyWhileFramesComeAndPercentIn64Bits) {
  struct Case {
    const char* what;
    dvrStatisticsValues v;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"rate 0: three lines, nothing encoded: 0 %",
       {1234, 1100, 0.0f, 0, 0},
       {"Compressed size: 1234 bytes", "Average size: 1100 bytes", "Total frames saved: 0 of 0 (0 %)"}},
      {"with a rate",
       {10, 20, 12.46f, 3, 4},
       {"Compressed size: 10 bytes", "Average size: 20 bytes", "12.5 frames per second",
        "Total frames saved: 3 of 4 (75 %)"}},
      {"30,000,000 frames do not overflow",
       {0, 0, 0.0f, 30000000, 30000000},
       {"Compressed size: 0 bytes", "Average size: 0 bytes", "Total frames saved: 30000000 of 30000000 (100 %)"}},
      {"stored above encoded is shown as it is",
       {0, 0, 0.0f, 2147483647, 21474837},
       {"Compressed size: 0 bytes", "Average size: 0 bytes", "Total frames saved: 2147483647 of 21474837 (9999 %)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(StatisticsLines(c.v), c.lines) << c.what;
}

}  // namespace
