// Blending a layer row over a picture row: every alpha, on the vector steps and the tail alike.
#include "gui/draw/picture_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(BlendRow, EachPixelIsTheRoundedMixByItsOwnAlphaAndKeepsItsAlpha) {
  // Seven pixels a row: four on a vector step, three after it. Each pixel its own alpha.
  constexpr int kPixels = 7;
  const int values[] = {0, 1, 77, 128, 200, 254, 255};
  for (int a0 = 0; a0 < 256; ++a0) {
    std::vector<uint8_t> layer(kPixels * 4), dst(kPixels * 4);
    for (int i = 0; i < kPixels; ++i) {
      const int a = (a0 + i * 37) % 256;
      for (int k = 0; k < 3; ++k) {
        layer[i * 4 + k] = static_cast<uint8_t>(values[(i + k + a0) % 7]);
        dst[i * 4 + k] = static_cast<uint8_t>(values[(i * 2 + k * 3 + a0 / 7) % 7]);
      }
      layer[i * 4 + 3] = static_cast<uint8_t>(a);
      dst[i * 4 + 3] = static_cast<uint8_t>(250 - i);
    }
    const std::vector<uint8_t> before = dst;
    BlendRow(dst.data(), layer.data(), kPixels);
    for (int i = 0; i < kPixels; ++i) {
      const int a = layer[i * 4 + 3];
      for (int k = 0; k < 3; ++k) {
        const double mix = (layer[i * 4 + k] * a + before[i * 4 + k] * (255 - a)) / 255.0;
        EXPECT_EQ(dst[i * 4 + k], static_cast<int>(std::floor(mix + 0.5)))
            << "pixel " << i << " channel " << k << " alpha " << a;
      }
      EXPECT_EQ(dst[i * 4 + 3], 250 - i) << "the picture's alpha stays";
    }
  }
}

}  // namespace
