// The camera view's drawing plan without OpenGL: texture sizes, overlay quads and statistics lines.
#include "gui/gl_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "capture/image_buffers.h"

namespace {

// TextureSide gives the smallest power of two strictly greater than the side, so 2 gives 4 and 512
// gives 1024. Sides of 1024 and more, and 0, give 0, meaning no texture fits.
TEST(PictureTexture, SidesArePowersOfTwoStrictlyAbove) {
  const std::pair<int, int> cases[] = {{1, 2},    {2, 4},     {3, 4},     {176, 256}, {288, 512},  {352, 512},
                                       {511, 512}, {512, 1024}, {576, 1024}, {704, 1024}, {1023, 1024}, {1024, 0},
                                       {4096, 0}, {0, 0}};
  for (auto [side, texture] : cases) EXPECT_EQ(TextureSide(side), texture) << side;
}

// The expected sizes follow from scaling the longer side to 1023 and truncating the other.
// 1280x720 gives 720 * 1023 / 1280 = 575.4, so 575. 16x4096 gives 16 * 1023 / 4096 = 3.99, so 3.
// Pictures already below 1024 on both sides pass unchanged.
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
    // Each uploaded side must have a texture, which holds only because both sides stay at or below
    // 1023.
    EXPECT_GT(TextureSide(s.width), 0);
    EXPECT_GT(TextureSide(s.height), 0);
  }
  EXPECT_EQ(UploadSize(4096, 16).height, 3);
  // 2 * 1023 / 4096 = 0.499 would truncate to 0, so the height is held at 1.
  EXPECT_EQ(UploadSize(4096, 2).height, 1);  // never 0
}

TEST(PictureTexture, CornersReachThePictureEdge) {
  // The corner is the picture side over the texture side: 352 / 512 = 0.6875, 288 / 512 = 0.5625,
  // 704 / 1024 = 0.6875. With a texture side of 0 it is 0 rather than a division by zero.
  EXPECT_FLOAT_EQ(TextureCorner(352, TextureSide(352)), 0.6875f);
  EXPECT_FLOAT_EQ(TextureCorner(288, TextureSide(288)), 0.5625f);
  EXPECT_FLOAT_EQ(TextureCorner(704, TextureSide(704)), 0.6875f);
  EXPECT_FLOAT_EQ(TextureCorner(5, 0), 0.0f);
}

// The expected reds fall off by one sixth per segment from the glow's position p, giving (6 - |i -
// p|) / 6 and never below 0. Counter 0 puts p at 16, counter 16 at 0, and 31 at 15. 0xFFFFFFFF
// lands where 31 does because the position repeats every 32.
TEST(ActivityBar, AGlowSweepsBackAndForth) {
  struct Case {
    uint32_t counter;
    std::vector<float> red;  // segments 0..15
  };
  // Builds the expected intensities from whole sixths, so 3 stands for 0.5.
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

// A 704x576 picture whose grid cells are indexed row * 44 + column, so each cell is 16x16 pixels.
// The state points into this fixture's own motion and mask arrays, which must outlive every Build.
class Overlay : public ::testing::Test {
 protected:
  Overlay() {
    state.width = 704;
    state.height = 576;
    state.motion = motion;
    state.mask = mask;
  }
  // A fresh vector on each call, so one test can build several times with different flags.
  std::vector<dvrOverlayPrim> Build() {
    std::vector<dvrOverlayPrim> out;
    BuildOverlay(state, out);
    return out;
  }
  uint8_t motion[DVR_GRID_CELLS] = {};
  uint8_t mask[DVR_GRID_CELLS] = {};
  dvrOverlayState state;
};

TEST_F(Overlay, MotionCellsAreColouredByValueOnlyWithTheMotionFlag) {
  // Row 3 and column 5 give the quad 80..96 by 48..64. Index 0 is the top-left cell, and row 35
  // with column 43 is the bottom-right one.
  motion[3 * 44 + 5] = 32;
  motion[0] = 1;
  motion[35 * 44 + 43] = 16;
  state.showMotionMap = true;
  // Showing the map is not enough: with the motion flag clear no cell is drawn at all.
  EXPECT_TRUE(Build().empty()) << "motion flag clear";
  state.motionFlag = true;
  const auto prims = Build();
  ASSERT_EQ(prims.size(), 3u);
  struct Want {
    int x0, y0, x1, y1;
    float r, g;
  };
  // Red is the value over 32 and green its complement: 1 gives 1/32 and 31/32, 32 gives full red,
  // and 16 gives half of each. The quads come in cell-index order.
  const Want want[] = {
      {0, 0, 16, 16, 1 / 32.0f, 31 / 32.0f},
      {80, 48, 96, 64, 1.0f, 0.0f},
      {688, 560, 704, 576, 0.5f, 0.5f},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(prims[i].kind, dvrOverlayPrim::kFill);
    EXPECT_EQ(prims[i].blend, dvrOverlayPrim::kAlpha);
    EXPECT_EQ(prims[i].x0, want[i].x0) << i;
    EXPECT_EQ(prims[i].y0, want[i].y0) << i;
    EXPECT_EQ(prims[i].x1, want[i].x1) << i;
    EXPECT_EQ(prims[i].y1, want[i].y1) << i;
    EXPECT_FLOAT_EQ(prims[i].r, want[i].r) << i;
    EXPECT_FLOAT_EQ(prims[i].g, want[i].g) << i;
    EXPECT_FLOAT_EQ(prims[i].b, 0.0f);
    EXPECT_FLOAT_EQ(prims[i].a, 0.6f);
  }
}

TEST_F(Overlay, CellEdgesCoverTheWholeStretchedPicture) {
  // 700 x 570 does not divide by 44 x 36: integer cell sizes would leave 24 and 30 pixels bare.
  state.width = 700;
  state.height = 570;
  state.showMotionMap = state.motionFlag = true;
  std::fill(std::begin(motion), std::end(motion), 5);
  const auto prims = Build();
  // Every cell holds 5, so every cell yields one quad.
  ASSERT_EQ(prims.size(), static_cast<size_t>(DVR_GRID_CELLS));
  std::set<int> xs, ys;
  for (const auto& p : prims) {
    xs.insert(p.x0);
    xs.insert(p.x1);
    ys.insert(p.y0);
    ys.insert(p.y1);
  }
  EXPECT_EQ(*xs.rbegin(), 700);
  EXPECT_EQ(*ys.rbegin(), 570);
  // Each edge is width * column / 44 in integer arithmetic, so neighbouring cells share an edge
  // exactly, and the last edge is the full 700.
  for (int c = 0; c <= 44; ++c) EXPECT_TRUE(xs.count(700 * c / 44)) << c;
  for (int r = 0; r <= 36; ++r) EXPECT_TRUE(ys.count(570 * r / 36)) << r;
  EXPECT_EQ(xs.size(), 45u);
  EXPECT_EQ(ys.size(), 37u);
  // Cell 43 of row 35 ends at the corner, cell 22 starts at 700 * 22 / 44.
  EXPECT_EQ(prims.back().x0, 700 * 43 / 44);
  EXPECT_EQ(prims.back().y1, 570);
  EXPECT_EQ(prims[22].x0, 350);
}

// With a 22x18 grid the motion array keeps its stride of 44, and only the first 22 columns of the
// first 18 rows are read. Each cell then spans 704 / 22 = 32 pixels, so the last cell starts at
// 672.
TEST_F(Overlay, ASmallerGridInUseSpreadsOverTheView) {
  state.gridWidth = 22;
  state.gridHeight = 18;
  state.showMotionMap = state.motionFlag = true;
  motion[17 * 44 + 21] = 3;  // the last cell of the smaller grid
  motion[0 * 44 + 30] = 3;   // outside it: never drawn
  const auto prims = Build();
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(prims[0].x0, 704 * 21 / 22);
  EXPECT_EQ(prims[0].x1, 704);
  EXPECT_EQ(prims[0].y1, 576);
}

// Mask values 1 and 8 both mark a cell. Row 2 and column 1 is the cell 16..32 by 32..48, darkened
// in black at half alpha. Its additive inset 17..31 by 33..47 lies one pixel inside on every side.
TEST_F(Overlay, MaskedCellsAreDarkenedThenLitInsideAOnePixelEdge) {
  mask[2 * 44 + 1] = 1;
  mask[10 * 44 + 40] = 8;
  state.showMotionMask = true;
  const auto prims = Build();
  ASSERT_EQ(prims.size(), 4u);
  // First both dark quads, then both additive insets.
  EXPECT_EQ(prims[0].blend, dvrOverlayPrim::kAlpha);
  EXPECT_EQ(prims[1].blend, dvrOverlayPrim::kAlpha);
  EXPECT_EQ(prims[2].blend, dvrOverlayPrim::kAdditive);
  EXPECT_EQ(prims[3].blend, dvrOverlayPrim::kAdditive);
  EXPECT_EQ(prims[0].x0, 16);
  EXPECT_EQ(prims[0].y0, 32);
  EXPECT_FLOAT_EQ(prims[0].r + prims[0].g + prims[0].b, 0.0f);
  EXPECT_FLOAT_EQ(prims[0].a, 0.5f);
  EXPECT_EQ(prims[2].x0, 17);
  EXPECT_EQ(prims[2].y0, 33);
  EXPECT_EQ(prims[2].x1, 31);
  EXPECT_EQ(prims[2].y1, 47);
  EXPECT_FLOAT_EQ(prims[2].r, 1.0f);
  EXPECT_FLOAT_EQ(prims[2].g, 0.6f);
  EXPECT_FLOAT_EQ(prims[2].b, 0.4f);
  EXPECT_FLOAT_EQ(prims[2].a, 0.5f);
}

// Only with both flags set does the light appear, as four primitives. The first is a red fill
// starting at 684,556, and the last is an outline that begins a pixel to its left.
TEST_F(Overlay, TheRecordLightNeedsMotionAndTheGlobalSwitch) {
  struct Case {
    bool motionFlag, showCamRec;
    size_t prims;
  };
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
    EXPECT_EQ(prims[3].x0, 683);
    EXPECT_EQ(prims[3].y1, 569);
  }
}

// The order is motion, mask (dark then inset), record light, activity bar and statistics box. With
// one cell each, that puts the light at index 3, the bar at 7..22 and the box at 23.
TEST_F(Overlay, EverythingComesInItsDrawingOrder) {
  motion[0] = 10;
  mask[1] = 1;
  state.motionFlag = state.showCamRec = true;
  state.showMotionMap = state.showMotionMask = state.showActivityBar = state.showStatistics = true;
  const auto prims = Build();
  ASSERT_EQ(prims.size(), 1u + 2u + 4u + 16u + 1u);
  EXPECT_FLOAT_EQ(prims[0].a, 0.6f);                       // motion
  EXPECT_EQ(prims[2].blend, dvrOverlayPrim::kAdditive);    // mask
  EXPECT_EQ(prims[3].x0, 684);                             // record light
  // The bar is a thirty-second of the height tall at the bottom, 576 - 18 = 558, and its last
  // segment reaches the right edge.
  EXPECT_EQ(prims[7].y0, 576 - 576 / 32);                  // activity bar
  EXPECT_EQ(prims[22].x1, 704);
  EXPECT_EQ(prims[23].x1, 250);                            // statistics box
  EXPECT_EQ(prims[23].y1, 60);
  EXPECT_FLOAT_EQ(prims[23].a, 0.3f);
}

// A rate of 0 drops the rate line, and other rates show one decimal, so 12.46 gives 12.5.
// Percentages come from stored * 100 / encoded. 30,000,000 * 100 is past a 32-bit int, and
// 214748364700 / 21474837 truncates to 9999. Nothing encoded shows 0 %.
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
