// The bilinear scale of enlarged views against the same weights applied in full precision: its
// 16-bit row blend may move a byte by one, never more, rounds without a drift either way and
// leaves flat colours exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gui/draw/camera_picture.h"

namespace {

// Where output i of to samples from pixels: the left pixel and the right one's weight in 1/256,
// centres on centres, clamped (the look of a stretched texture).
void Pick(int from, int to, int i, int& left, int& weight) {
  const double x = (i + 0.5) * from / to - 0.5;
  if (x <= 0) {
    left = 0;
    weight = 0;
    return;
  }
  left = static_cast<int>(x);
  weight = static_cast<int>((x - left) * 256);
  if (left >= from - 1) {
    left = from - 1;
    weight = 0;
  }
}

std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  for (int y = 0; y < dh; ++y) {
    int top, wy;
    Pick(sh, dh, y, top, wy);
    const int bottom = std::min(top + 1, sh - 1);
    for (int x = 0; x < dw; ++x) {
      int left, wx;
      Pick(sw, dw, x, left, wx);
      const int right = std::min(left + 1, sw - 1);
      for (int k = 0; k < 4; ++k) {
        auto at = [&](int px, int py) { return double(src[(size_t(py) * sw + px) * 4 + k]); };
        const double upper = at(left, top) * (256 - wx) + at(right, top) * wx;
        const double lower = at(left, bottom) * (256 - wx) + at(right, bottom) * wx;
        out[(size_t(y) * dw + x) * 4 + k] = uint8_t(std::lround((upper * (256 - wy) + lower * wy) / 65536.0));
      }
    }
  }
  return out;
}

TEST(BilinearBlend, WithinOneOfFullPrecisionAndFlatColoursExact) {
  struct Case {
    const char* what;
    int sw, sh, dw, dh;
    int flat;  // -1: random pixels, else every byte this value
  };
  const Case cases[] = {
      {"CIF to a large window", 352, 288, 1021, 839, -1},
      {"odd sizes, rows not a multiple of the step", 37, 23, 101, 70, -1},
      {"one column", 1, 5, 3, 17, -1},
      {"flat white", 64, 48, 250, 190, 255},
      {"flat black", 64, 48, 250, 190, 0},
      {"flat grey", 64, 48, 250, 190, 129},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    std::vector<uint8_t> src(size_t(c.sw) * c.sh * 4);
    for (uint8_t& b : src) b = c.flat < 0 ? uint8_t(random()) : uint8_t(c.flat);
    std::vector<uint8_t> dst(size_t(c.dw) * c.dh * 4);
    std::vector<int> spans;
    std::vector<uint16_t> weights, upper, lower;
    ScaleBilinearRgba(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh, spans, weights, upper, lower);
    const std::vector<uint8_t> want = Reference(src, c.sw, c.sh, c.dw, c.dh);
    int off = 0, worst = 0;
    double drift = 0;
    for (size_t i = 0; i < dst.size(); ++i) {
      drift += int(dst[i]) - int(want[i]);
      const int d = std::abs(int(dst[i]) - int(want[i]));
      worst = std::max(worst, d);
      if (d > (c.flat < 0 ? 1 : 0) && ++off <= 3) {
        ADD_FAILURE() << c.what << ": byte " << i << " is " << int(dst[i]) << ", want " << int(want[i]);
      }
    }
    EXPECT_EQ(off, 0) << c.what << ": worst " << worst;
    // Rounded, not cut: a picture does not grow darker on the way.
    EXPECT_LT(std::abs(drift / double(dst.size())), 0.05) << c.what;
  }
}

}  // namespace
