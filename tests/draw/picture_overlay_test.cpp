// Blending a layer row over a picture row: every alpha, on the vector steps and the tail alike;
// the statistics box redrawn in part as its numbers move.
#include "gui/draw/picture_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gui/draw/gl_font.h"

namespace {

// A premultiplied layer over a picture: every alpha, on the wide and narrow vector steps and the
// tail alike, each byte (the fourth too) the layer's plus the picture's share, rounded.
TEST(OverRow, EachByteIsTheLayersPlusThePicturesRoundedShare) {
  // Fifteen pixels a row: eight on a wide vector step, four on a narrow one, three after them.
  constexpr int kPixels = 15;
  const int values[] = {0, 1, 77, 128, 200, 254, 255};
  for (int a0 = 0; a0 < 256; ++a0) {
    std::vector<uint8_t> layer(kPixels * 4), dst(kPixels * 4);
    for (int i = 0; i < kPixels; ++i) {
      const int a = (a0 + i * 37) % 256;
      for (int k = 0; k < 3; ++k) {
        // Premultiplied: no colour above its alpha.
        layer[i * 4 + k] = static_cast<uint8_t>(values[(i + k + a0) % 7] * a / 255);
        dst[i * 4 + k] = static_cast<uint8_t>(values[(i * 2 + k * 3 + a0 / 7) % 7]);
      }
      layer[i * 4 + 3] = static_cast<uint8_t>(a);
      dst[i * 4 + 3] = static_cast<uint8_t>(i % 2 ? 255 : 250 - i);
    }
    const std::vector<uint8_t> before = dst;
    OverRow(dst.data(), layer.data(), kPixels);
    for (int i = 0; i < kPixels; ++i) {
      const int a = layer[i * 4 + 3];
      for (int k = 0; k < 4; ++k) {
        const int want = layer[i * 4 + k] + static_cast<int>(std::floor(before[i * 4 + k] * (255 - a) / 255.0 + 0.5));
        EXPECT_EQ(dst[i * 4 + k], a == 0 ? before[i * 4 + k] : want) << "pixel " << i << " byte " << k << " alpha " << a;
      }
    }
  }
}

// Every alpha over every picture byte, in spans that start and end anywhere inside a vector step:
// each byte as the one-pixel formula has it, and nothing written outside the span.
TEST(OverRow, EveryAlphaOverEveryByteMatchesThePixelFormulaAtAnySpanEdge) {
  constexpr int kPixels = 256;
  const struct {
    int from, to;
  } spans[] = {{0, 256}, {1, 256}, {0, 255}, {3, 250}, {5, 12}, {7, 8}, {9, 9}};
  for (int a = 0; a < 256; ++a) {
    for (const auto& span : spans) {
      std::vector<uint8_t> layer(kPixels * 4), dst(kPixels * 4);
      for (int i = 0; i < kPixels; ++i) {
        for (int k = 0; k < 3; ++k) {
          layer[i * 4 + k] = static_cast<uint8_t>((i * 3 + k * 50) % 256 * a / 255);
          dst[i * 4 + k] = static_cast<uint8_t>((i + k * 85) % 256);
        }
        layer[i * 4 + 3] = static_cast<uint8_t>(a);
        dst[i * 4 + 3] = static_cast<uint8_t>(255 - i);
      }
      const std::vector<uint8_t> before = dst;
      OverRow(dst.data() + span.from * 4, layer.data() + span.from * 4, span.to - span.from);
      for (int i = 0; i < kPixels; ++i) {
        const bool inside = i >= span.from && i < span.to;
        for (int k = 0; k < 4; ++k) {
          const int d = before[i * 4 + k];
          const int want = !inside || a == 0 ? d : layer[i * 4 + k] + (d * (255 - a) + 127) / 255;
          ASSERT_EQ(dst[i * 4 + k], want) << "alpha " << a << " pixel " << i << " byte " << k << " span "
                                          << span.from << "-" << span.to;
        }
      }
    }
  }
}

// The statistics box of a painter that has followed every change of the numbers looks as a new
// painter draws the same lines: no glyph of an older number stays behind, none of a neighbouring
// line is cut away where the lines overlap.
TEST(StatisticsBox, RedrawnInPartItLooksAsDrawnAnew) {
  dvrFontTables tables;
  BuildCharacterMap(tables.map);
  // Each cell its own pattern and width, so one glyph left in place of another shows.
  std::vector<uint8_t> font(DVR_FONT_SIDE * DVR_FONT_SIDE * 4, 0);
  for (int y = 0; y < DVR_FONT_SIDE; ++y) {
    for (int x = 0; x < DVR_FONT_SIDE; ++x) {
      const int cell = (y / DVR_FONT_CELL) * 16 + x / DVR_FONT_CELL;
      if ((x * 3 + y * 5 + cell) % 7 < 3) std::memset(&font[(size_t(y) * DVR_FONT_SIDE + x) * 4], 255, 4);
    }
  }
  for (int c = 0; c < DVR_FONT_CELLS; ++c) tables.width[c] = 7 + c % 9;
  dvrOverlayState s;
  s.width = 320;
  s.height = 120;
  s.showStatistics = true;
  std::vector<uint8_t> picture(size_t(s.width) * s.height * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 13 % 251);
  auto paint = [&](dvrPictureOverlay& painter, const std::vector<std::string>& lines) {
    std::vector<uint8_t> p = picture;
    painter.Paint(s, lines, font.data(), tables, p.data());
    return p;
  };
  const std::vector<std::vector<std::string>> steps = {
      {"Size: 9990 bytes", "Avg: 5", "Saved: 99 of 100 (99 %)"},
      {"Size: 10012 bytes", "Avg: 5", "Saved: 100 of 101 (99 %)"},
      {"Size: 8 bytes", "Avg: 512", "Saved: 100 of 102 (98 %)"},
      {"Size: 8 bytes", "Avg: 51", "Saved: 1 of 1 (100 %)"},
      {"Size: 8 bytes", "Avg: 51", "Saved: 1 of 1 (100 %)", "12.5 frames"},
      {"Size: 8 bytes", "Avg: 51", "Saved: 1 of 1 (100 %)", "12.4 frames"},
      {"Size: 8 bytes", "Avg: 51", "Saved: 1 of 1 (100 %) and a line far wider than the box", "12.4 frames"},
      {"Size: 9 bytes", "Avg: 51", "Saved: 1 of 1 (100 %)", "12.4 frames"},
  };
  dvrPictureOverlay following;
  for (size_t n = 0; n < steps.size(); ++n) {
    dvrPictureOverlay fresh;
    const std::vector<uint8_t> want = paint(fresh, steps[n]);
    EXPECT_TRUE(paint(following, steps[n]) == want) << "step " << n;
  }
  EXPECT_GE(following.StatisticsUpdates(), 4) << "the numbers alone changed in most steps";
  EXPECT_LT(following.StatisticsBuilds(), int(steps.size()));
}

namespace {

struct Scene {
  Scene() {
    BuildCharacterMap(tables.map);
    for (int c = 0; c < DVR_FONT_CELLS; ++c) tables.width[c] = 6 + c % 7;
    font.assign(DVR_FONT_SIDE * DVR_FONT_SIDE * 4, 0);
    for (size_t i = 0; i < font.size(); i += 4) {
      if ((i / 4) % 5 < 2) std::memset(&font[i], 255, 4);
    }
    for (int i = 0; i < DVR_GRID_CELLS; ++i) motion[i] = static_cast<uint8_t>(i % 3 ? 1 + i % 40 : 0);
    for (int i = 0; i < DVR_GRID_CELLS; i += 5) mask[i] = 1;
    s.width = 301;
    s.height = 203;
    s.motion = motion;
    s.mask = mask;
    s.motionFlag = true;
    s.showCamRec = true;
    s.showMotionMap = s.showMotionMask = s.showActivityBar = s.showStatistics = true;
    s.frameCounter = 9;
  }
  // A picture of its own pattern in R, G, B, 255 with the overlay painted.
  std::vector<uint8_t> Painted(dvrPictureOverlay& painter) const {
    std::vector<uint8_t> p(size_t(s.width) * s.height * 4);
    for (size_t i = 0; i < p.size() / 4; ++i) {
      for (int k = 0; k < 3; ++k) p[i * 4 + k] = static_cast<uint8_t>((i * (7 + k * 5)) % 256);
      p[i * 4 + 3] = 255;
    }
    painter.Paint(s, lines, font.data(), tables, p.data());
    return p;
  }
  dvrFontTables tables;
  std::vector<uint8_t> font;
  uint8_t motion[DVR_GRID_CELLS] = {}, mask[DVR_GRID_CELLS] = {};
  dvrOverlayState s;
  std::vector<std::string> lines = {"Compressed size: 1234 bytes", "Total frames saved: 5 of 6 (83 %)"};
};

// The first pixel (x, y) where two pictures of four bytes a pixel differ, or "".
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      const size_t pixel = i / 4;
      return std::to_string(pixel % width) + "," + std::to_string(pixel / width) + " byte " + std::to_string(i % 4) +
             ": " + std::to_string(a[i]) + " want " + std::to_string(b[i]);
    }
  }
  return a.size() == b.size() ? "" : "sizes differ";
}

}  // namespace

// Painted row by row in B, G, R order, every overlay has the colours it has in R, G, B order.
TEST(PictureOverlay, RowsInBlueFirstOrderGetTheSameColours) {
  const Scene scene;
  std::vector<uint8_t> rgba(size_t(scene.s.width) * scene.s.height * 4), bgra(rgba.size());
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    for (int k = 0; k < 3; ++k) rgba[i * 4 + k] = bgra[i * 4 + 2 - k] = static_cast<uint8_t>((i * (7 + k * 5)) % 256);
    rgba[i * 4 + 3] = bgra[i * 4 + 3] = 255;
  }
  const std::vector<uint8_t> picture = bgra;
  dvrPictureOverlay four, swapped;
  four.Paint(scene.s, scene.lines, scene.font.data(), scene.tables, rgba.data());
  ASSERT_TRUE(swapped.Begin(scene.s, scene.lines, scene.font.data(), scene.tables, dvrPictureOverlay::kBgra));
  for (int y = 0; y < scene.s.height; ++y) swapped.PaintRow(y, bgra.data() + size_t(y) * scene.s.width * 4);
  // A painter that drew the same frame in the other order first: its kept cells take the new order.
  std::vector<uint8_t> again = picture;
  ASSERT_TRUE(four.Begin(scene.s, scene.lines, scene.font.data(), scene.tables, dvrPictureOverlay::kBgra));
  for (int y = 0; y < scene.s.height; ++y) four.PaintRow(y, again.data() + size_t(y) * scene.s.width * 4);
  for (size_t i = 0; i < bgra.size() / 4; ++i) std::swap(bgra[i * 4], bgra[i * 4 + 2]);
  EXPECT_EQ(FirstDifference(bgra, rgba, scene.s.width), "");
  for (size_t i = 0; i < again.size() / 4; ++i) std::swap(again[i * 4], again[i * 4 + 2]);
  EXPECT_EQ(FirstDifference(again, rgba, scene.s.width), "");
}

// The layer is kept from frame to frame and made again only where something changed: after any
// sequence of changes a painter shows what a new painter shows for the same frame.
TEST(PictureOverlay, AKeptLayerLooksAsALayerMadeAnew) {
  Scene scene;
  struct Step {
    const char* what;
    std::function<void(Scene&)> change;
  };
  const Step steps[] = {
      {"nothing", [](Scene&) {}},
      {"motion values", [](Scene& c) { for (int i = 0; i < DVR_GRID_CELLS; i += 7) c.motion[i] = uint8_t(c.motion[i] + 3); }},
      {"a motion cell gone", [](Scene& c) { c.motion[10 * DVR_GRID_COLUMNS + 4] = 0; }},
      {"motion flag off", [](Scene& c) { c.s.motionFlag = false; }},
      {"motion flag on", [](Scene& c) { c.s.motionFlag = true; }},
      {"the activity bar moves", [](Scene& c) { c.s.frameCounter += 5; }},
      {"the activity bar off", [](Scene& c) { c.s.showActivityBar = false; }},
      {"the record light off", [](Scene& c) { c.s.showCamRec = false; }},
      {"new numbers", [](Scene& c) { c.lines[0] = "Compressed size: 99 bytes"; }},
      {"a line more", [](Scene& c) { c.lines.push_back("12.5 frames per second"); }},
      {"new numbers and motion values", [](Scene& c) {
         c.lines[1] = "Total frames saved: 6 of 7 (85 %)";
         for (int i = 0; i < DVR_GRID_CELLS; i += 3) c.motion[i] = uint8_t(c.motion[i] + 1);
       }},
      {"new numbers and a mask cell more", [](Scene& c) {
         c.lines[0] = "Compressed size: 100 bytes";
         c.mask[2 * DVR_GRID_COLUMNS + 3] = 1;
       }},
      {"statistics off", [](Scene& c) { c.s.showStatistics = false; }},
      {"a mask cell more", [](Scene& c) { c.mask[30 * DVR_GRID_COLUMNS + 30] = 1; }},
      {"mask off", [](Scene& c) { c.s.showMotionMask = false; }},
      {"everything on again", [](Scene& c) {
         c.s.showMotionMask = c.s.showStatistics = c.s.showCamRec = c.s.showActivityBar = true;
       }},
      {"a smaller grid", [](Scene& c) { c.s.gridWidth = 22; c.s.gridHeight = 18; }},
      {"a new size", [](Scene& c) { c.s.width = 250; c.s.height = 190; }},
      {"narrower than the box", [](Scene& c) { c.s.width = 140; }},
      {"new numbers past the view's edge", [](Scene& c) { c.lines[0] = "Compressed size: 77777777 bytes"; }},
      {"new numbers at the start", [](Scene& c) { c.lines[0] = "Dompressed size: 77777777 bytes"; }},
      {"map off", [](Scene& c) { c.s.showMotionMap = false; }},
  };
  dvrPictureOverlay kept;
  scene.Painted(kept);
  for (const Step& step : steps) {
    step.change(scene);
    dvrPictureOverlay fresh;
    EXPECT_EQ(FirstDifference(scene.Painted(kept), scene.Painted(fresh), scene.s.width), "") << step.what;
  }
}

}  // namespace
