// The overlays painted into the picture on the CPU against the GL drawing the same overlays as
// quads, one a cell, over the same picture, read back from an off-screen context.
#include "gui/draw/picture_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/image_buffers.h"
#include "gui/draw/gl_draw.h"
#include "gui/draw/gl_font.h"
#include "tests/draw/offscreen_gl.h"

namespace {

using dvrtest::Rgb;

// A picture with colour everywhere, so that a wrong blend shows wherever it falls.
std::vector<uint8_t> Picture(int w, int h) {
  // Red grows with x, green grows with y, and blue alternates in a checker, so every pixel differs
  // from its neighbours.
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      q[0] = static_cast<uint8_t>(x * 255 / w);
      q[1] = static_cast<uint8_t>(y * 255 / h);
      q[2] = static_cast<uint8_t>((x + y) % 2 ? 220 : 40);
      q[3] = 255;
    }
  }
  return p;
}

// The picture and the overlay as the GL draws them: the picture 1:1, then one quad a cell and the
// other quads as BuildOverlay gives them, the text in the font texture.
void DrawWithGl(const dvrOverlayState& s, const std::vector<uint8_t>& picture, GLuint font,
                const std::vector<std::string>& lines) {
  const int W = s.width, H = s.height;
  glClear(GL_COLOR_BUFFER_BIT);
  GlSetup2D(W, H);
  // With the raster position at the top-left and a zoom of -1, the picture's rows go downward,
  // matching the 2D set-up where row 0 is at the top.
  glRasterPos2i(0, 0);
  glPixelZoom(1.0f, -1.0f);
  // Blending is off so that the picture is copied unchanged.
  glDisable(GL_BLEND);
  glDrawPixels(W, H, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
  glEnable(GL_BLEND);
  std::vector<dvrOverlayPrim> prims;
  BuildOverlay(s, prims);
  auto quad = [](int x0, int y0, int x1, int y1) {
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
  };
  for (const dvrOverlayPrim& p : prims) {
    // Additive primitives add their alpha-weighted colour to the destination; the others blend it
    // over.
    glBlendFunc(GL_SRC_ALPHA, p.blend == dvrOverlayPrim::kAdditive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    if (p.kind == dvrOverlayPrim::kCells) {
      // GL draws one quad per nonzero cell at its integer edges, in place of the textured layer,
      // with the same colours as the CPU.
      const uint8_t* values = p.layer == dvrOverlayPrim::kMaskLayer ? s.mask : s.motion;
      for (int r = 0; r < s.gridHeight; ++r) {
        for (int c = 0; c < s.gridWidth; ++c) {
          // The value grids keep their full row stride even when a smaller grid is in use.
          const int v = values[r * DVR_GRID_COLUMNS + c];
          if (v == 0) continue;
          if (p.layer == dvrOverlayPrim::kMaskLayer) {
            glColor4f(0, 0, 0, 0.5f);
          } else {
            glColor4f(std::min(1.0f, v / 32.0f), 1.0f - std::min(1.0f, v / 32.0f), 0, 0.6f);
          }
          quad(W * c / s.gridWidth, H * r / s.gridHeight, W * (c + 1) / s.gridWidth, H * (r + 1) / s.gridHeight);
        }
      }
      continue;
    }
    glColor4f(p.r, p.g, p.b, p.a);
    if (p.kind == dvrOverlayPrim::kOutline) {
      GlDrawRectOutline(p.x0, p.y0, p.x1, p.y1);
    } else {
      quad(p.x0, p.y0, p.x1, p.y1);
    }
  }
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The lines are drawn only while statistics are shown.
  for (size_t n = 0; n < lines.size() && s.showStatistics; ++n) {
    GlDrawTextUtf8(font, lines[n], DVR_STATS_X, DVR_STATS_Y + DVR_STATS_LINE * static_cast<int>(n), 1, 1, 1, 1,
                   DVR_STATS_GLYPH, DVR_STATS_SPACING, DVR_STATS_LINE_HEIGHT);
  }
  glDisable(GL_TEXTURE_2D);
}

class PaintedOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every third cell carries a motion value from 1 to 32; the mask is a block of rows 8 to 19
    // with a column step that varies by row.
    for (int i = 0; i < DVR_GRID_CELLS; ++i) motion_[i] = static_cast<uint8_t>(i % 3 ? 0 : 1 + i % 32);
    for (int r = 8; r < 20; ++r)
      for (int c = 3; c < 30; c += (r % 3) + 1) mask_[r * DVR_GRID_COLUMNS + c] = 1;
  }
  // Pixels where the painted picture and the GL's differ by more than tolerance; false when no
  // context could be made.
  bool Differences(const dvrOverlayState& s, const std::vector<std::string>& lines, int tolerance, int& bad,
                   std::string& first) {
    // A fresh context is made for each call, sized to the view.
    dvrtest::OffscreenGL gl(s.width, s.height);
    if (!gl.ok()) return false;
    GLuint font = 0;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The font is loaded with the working directory set to the build's data directory, which is
    // then restored for the tests that follow.
    std::filesystem::current_path(std::string(DVR_BUILD_DIR) + "/data");
    GlLoadFont(&font);
    std::filesystem::current_path(previous);
    const std::vector<uint8_t> picture = Picture(s.width, s.height);
    DrawWithGl(s, picture, font, lines);
    gl.Read();
    glDeleteTextures(1, &font);
    // The CPU painter works on its own copy of the same picture.
    std::vector<uint8_t> painted = picture;
    dvrPictureOverlay painter;
    painter.Paint(s, lines, FontPicture(), FontTables(), painted.data());
    bad = 0;
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        const uint8_t* p = &painted[(static_cast<size_t>(y) * s.width + x) * 4];
        const Rgb want = gl.At(x, y);
        bool same = true;
        // Only R, G and B are compared, each within the tolerance.
        for (int k = 0; k < 3; ++k) same = same && std::abs(p[k] - want[k]) <= tolerance;
        if (same) continue;
        // Only the first mismatch is described; the rest are counted.
        if (bad++ == 0) {
          first = std::to_string(x) + "," + std::to_string(y) + ": painted " + std::to_string(p[0]) + " " +
                  std::to_string(p[1]) + " " + std::to_string(p[2]) + ", GL " + std::to_string(want[0]) + " " +
                  std::to_string(want[1]) + " " + std::to_string(want[2]);
        }
      }
    }
    return true;
  }
  uint8_t motion_[DVR_GRID_CELLS] = {};
  uint8_t mask_[DVR_GRID_CELLS] = {};
};

TEST_F(PaintedOverlay, EachOverlayLooksAsTheGlDrawsIt) {
  const std::vector<std::string> lines = {"Compressed size: 1234 bytes", "Average size: 987 bytes",
                                          "12.5 frames per second", "Total frames saved: 10 of 12 (83 %)"};
  struct Case {
    const char* what;
    int w, h;
    bool map, mask, light, bar, statistics;
    int gridWidth, gridHeight;
  };
  const Case cases[] = {
      {"motion map", 300, 230, true, false, false, false, false, 44, 36},
      {"mask", 300, 230, false, true, false, false, false, 44, 36},
      {"record light", 300, 230, false, false, true, false, false, 44, 36},
      {"activity bar", 300, 230, false, false, false, true, false, 44, 36},
      {"statistics", 300, 230, false, false, false, false, true, 44, 36},
      {"all at once", 300, 230, true, true, true, true, true, 44, 36},
      {"all in a small view", 177, 143, true, true, true, true, true, 44, 36},
      {"all on a smaller grid", 300, 230, true, true, true, true, true, 22, 18},
  };
  // Counter 7 is set so both drawings put the activity bar in the same place; the 177 x 143 view
  // does not divide by 44 x 36, so it checks the uneven cell edges.
  for (const Case& c : cases) {
    dvrOverlayState s;
    s.width = c.w;
    s.height = c.h;
    s.motion = motion_;
    s.mask = mask_;
    s.motionFlag = true;
    s.showMotionMap = c.map;
    s.showMotionMask = c.mask;
    s.showCamRec = c.light;
    s.showActivityBar = c.bar;
    s.showStatistics = c.statistics;
    s.gridWidth = c.gridWidth;
    s.gridHeight = c.gridHeight;
    s.frameCounter = 7;
    int bad = 0;
    std::string first;
    ASSERT_TRUE(Differences(s, lines, 2, bad, first)) << "no off-screen context";
    EXPECT_EQ(bad, 0) << c.what << ", first at " << first;
  }
}

// The cached layers follow what they show: new numbers, a new mask cell or a new size redraw
// them, an unchanged frame does not.
TEST(PictureOverlayCache, LayersAreRemadeExactlyWhenWhatTheyShowChanges) {
  uint8_t motion[DVR_GRID_CELLS] = {}, mask[DVR_GRID_CELLS] = {};
  mask[20 * DVR_GRID_COLUMNS + 7] = 1;  // below the statistics box
  dvrOverlayState s;
  s.width = 200;
  s.height = 150;
  s.motion = motion;
  s.mask = mask;
  s.showMotionMask = true;
  s.showStatistics = true;
  dvrFontTables tables;
  // Every font byte is 255, so each glyph is an opaque white square.
  std::vector<uint8_t> font(DVR_FONT_SIDE * DVR_FONT_SIDE * 4, 0);
  // Every cell lit in full: each glyph is a white 16 x 16 square.
  std::fill(font.begin(), font.end(), 255);
  for (int& w : tables.width) w = 15;
  BuildCharacterMap(tables.map);
  dvrPictureOverlay painter;
  auto paint = [&](const std::vector<std::string>& lines) {
    std::vector<uint8_t> p(static_cast<size_t>(s.width) * s.height * 4, 0);
    painter.Paint(s, lines, font.data(), tables, p.data());
    return p;
  };
  auto at = [&](const std::vector<uint8_t>& p, int x, int y) { return p[(static_cast<size_t>(y) * s.width + x) * 4]; };
  const std::vector<uint8_t> one = paint({"1"});
  const std::vector<uint8_t> again = paint({"1"});
  // Painting the same lines twice builds the statistics box and the mask once, updates nothing,
  // and gives identical pixels.
  EXPECT_EQ(painter.StatisticsBuilds(), 1);
  EXPECT_EQ(painter.StatisticsUpdates(), 0);
  EXPECT_EQ(painter.MaskBuilds(), 1);
  EXPECT_EQ(one, again);
  // This pixel lies where a second glyph would fall, so it shows whether one or two glyphs were
  // drawn.
  EXPECT_EQ(at(one, 2 + 20, 2 + 8), 0) << "one glyph only";
  const std::vector<uint8_t> two = paint({"11"});
  EXPECT_EQ(painter.StatisticsBuilds() + painter.StatisticsUpdates(), 2) << "redrawn, whole or in part";
  EXPECT_EQ(at(two, 2 + 20, 2 + 8), 255) << "the second glyph of the new numbers";
  const int x = 200 * 7 / 44 + 3, y = 150 * 20 / 36 + 2;
  // The point is 3 and 2 pixels inside the cell's corner, past its one-pixel edge.
  EXPECT_GT(at(two, x, y), 100) << "the masked cell's inside";
  mask[20 * DVR_GRID_COLUMNS + 7] = 0;
  EXPECT_EQ(at(paint({"11"}), x, y), 0) << "the cell taken out of the mask";
  // Once the mask has no cells, it is cleared without being built.
  EXPECT_EQ(painter.MaskBuilds(), 1) << "no masked cell: nothing to paint";
  mask[21 * DVR_GRID_COLUMNS + 7] = 1;
  const std::vector<uint8_t> moved = paint({"11"});
  EXPECT_EQ(painter.MaskBuilds(), 2);
  EXPECT_EQ(at(moved, x, y), 0) << "the old cell is gone";
  EXPECT_GT(at(moved, x, 150 * 21 / 36 + 2), 100) << "the new cell";
  // A new width forces the mask to be built again.
  s.width = 150;
  paint({"11"});
  EXPECT_EQ(painter.MaskBuilds(), 3) << "a new view size";
}

}  // namespace
