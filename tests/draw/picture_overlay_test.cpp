// Blending a layer row over a picture row: every alpha, on the vector steps and the tail alike;
// the statistics box redrawn in part as its numbers move.
#include "gui/draw/picture_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gui/draw/gl_font.h"

namespace {

// Over pictures of four bytes a pixel (whose alpha stays) and of three.
TEST(BlendRow, EachPixelIsTheRoundedMixByItsOwnAlphaAndKeepsItsAlpha) {
  // Fifteen pixels a row: eight on a wide vector step, four on a narrow one, three after them.
  // Each pixel its own alpha.
  constexpr int kPixels = 15;
  const int values[] = {0, 1, 77, 128, 200, 254, 255};
  for (const int px : {4, 3}) {
    for (int a0 = 0; a0 < 256; ++a0) {
      std::vector<uint8_t> layer(kPixels * 4), dst(kPixels * px);
      for (int i = 0; i < kPixels; ++i) {
        const int a = (a0 + i * 37) % 256;
        for (int k = 0; k < 3; ++k) {
          layer[i * 4 + k] = static_cast<uint8_t>(values[(i + k + a0) % 7]);
          dst[i * px + k] = static_cast<uint8_t>(values[(i * 2 + k * 3 + a0 / 7) % 7]);
        }
        layer[i * 4 + 3] = static_cast<uint8_t>(a);
        if (px == 4) dst[i * 4 + 3] = static_cast<uint8_t>(250 - i);
      }
      const std::vector<uint8_t> before = dst;
      if (px == 4) {
        BlendRow(dst.data(), layer.data(), kPixels);
      } else {
        BlendRowRgb(dst.data(), layer.data(), kPixels);
      }
      for (int i = 0; i < kPixels; ++i) {
        const int a = layer[i * 4 + 3];
        for (int k = 0; k < 3; ++k) {
          const double mix = (layer[i * 4 + k] * a + before[i * px + k] * (255 - a)) / 255.0;
          EXPECT_EQ(dst[i * px + k], static_cast<int>(std::floor(mix + 0.5)))
              << px << " bytes, pixel " << i << " channel " << k << " alpha " << a;
        }
        if (px == 4) EXPECT_EQ(dst[i * 4 + 3], 250 - i) << "the picture's alpha stays";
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

// Painted into pixels of three bytes, every overlay looks as it does in pixels of four.
TEST(PictureOverlay, PixelsOfThreeBytesGetTheColoursOfFour) {
  dvrFontTables tables;
  BuildCharacterMap(tables.map);
  for (int c = 0; c < DVR_FONT_CELLS; ++c) tables.width[c] = 6 + c % 7;
  std::vector<uint8_t> font(DVR_FONT_SIDE * DVR_FONT_SIDE * 4, 0);
  for (size_t i = 0; i < font.size(); i += 4) {
    if ((i / 4) % 5 < 2) std::memset(&font[i], 255, 4);
  }
  uint8_t motion[DVR_GRID_CELLS] = {}, mask[DVR_GRID_CELLS] = {};
  for (int i = 0; i < DVR_GRID_CELLS; ++i) motion[i] = static_cast<uint8_t>(i % 3 ? 1 + i % 40 : 0);
  for (int i = 0; i < DVR_GRID_CELLS; i += 5) mask[i] = 1;
  dvrOverlayState s;
  s.width = 301;
  s.height = 203;
  s.motion = motion;
  s.mask = mask;
  s.motionFlag = true;
  s.showCamRec = true;
  s.showMotionMap = s.showMotionMask = s.showActivityBar = s.showStatistics = true;
  s.frameCounter = 9;
  const std::vector<std::string> lines = {"Compressed size: 1234 bytes", "Total frames saved: 5 of 6 (83 %)"};
  std::vector<uint8_t> rgba(size_t(s.width) * s.height * 4), rgb(size_t(s.width) * s.height * 3);
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    for (int k = 0; k < 3; ++k) rgba[i * 4 + k] = rgb[i * 3 + k] = static_cast<uint8_t>((i * (7 + k * 5)) % 256);
    rgba[i * 4 + 3] = 255;
  }
  dvrPictureOverlay four, three;
  four.Paint(s, lines, font.data(), tables, rgba.data());
  three.Paint(s, lines, font.data(), tables, rgb.data(), 3);
  int bad = 0;
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (rgb[i * 3 + k] != rgba[i * 4 + k] && ++bad <= 5) {
        ADD_FAILURE() << "pixel " << i % s.width << "," << i / s.width << " channel " << k << ": "
                      << int(rgb[i * 3 + k]) << " want " << int(rgba[i * 4 + k]);
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
