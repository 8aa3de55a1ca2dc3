#include "capture/colour.h"

#include <cstddef>

namespace {

constexpr dvrYuvTables BuildTables() {
  dvrYuvTables t{};
  for (int i = 0; i < 256; ++i) {
    t.luma[i] = (i - 16) * 76309;
    t.redFromV[i] = (i - 128) * 104597;
    t.blueFromU[i] = (i - 128) * 132201;
    t.greenFromU[i] = (i - 128) * 25675;
    t.greenFromV[i] = (i - 128) * 53279;
  }
  for (int i = 0; i < 1024; ++i) {
    int v = i - DVR_CLAMP_BIAS;
    t.clamp[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  return t;
}

// Sums stay within -384..639 after the shift: luma -16..239 scaled plus at most 255 * 2.02.
static_assert(((255 - 16) * 76309 + 127 * 132201) >> 16 < 640);
static_assert(((0 - 16) * 76309 - 128 * 132201) >> 16 >= -384);
static_assert(((0 - 16) * 76309 - 127 * 25675 - 127 * 53279) >> 16 >= -384);
static_assert(((255 - 16) * 76309 + 128 * 25675 + 128 * 53279) >> 16 < 640);

// One row of pixel pairs; R, G, B go to byte offsets r, 1 and b of each output pixel.
template <int R, int B>
inline void ConvertRow(const uint8_t* src, uint8_t* dst, int pairs) {
  const dvrYuvTables& t = g_yuvTables;
  const uint8_t* clamp = t.clamp + DVR_CLAMP_BIAS;
  for (int p = 0; p < pairs; ++p) {
    const int u = src[0], y0 = src[1], v = src[2], y1 = src[3];
    const int32_t rv = t.redFromV[v];
    const int32_t guv = t.greenFromU[u] + t.greenFromV[v];
    const int32_t bu = t.blueFromU[u];
    const int32_t l0 = t.luma[y0], l1 = t.luma[y1];
    dst[R] = clamp[(l0 + rv) >> 16];
    dst[1] = clamp[(l0 - guv) >> 16];
    dst[B] = clamp[(l0 + bu) >> 16];
    dst[3 + R] = clamp[(l1 + rv) >> 16];
    dst[4] = clamp[(l1 - guv) >> 16];
    dst[3 + B] = clamp[(l1 + bu) >> 16];
    src += 4;
    dst += 6;
  }
}

}  // namespace

dvrYuvTables g_yuvTables = BuildTables();

void InitYuvTables() { g_yuvTables = BuildTables(); }

void UyvyToRgb24(const uint8_t* source, uint8_t* destination, int width, int height) {
  if (!source || !destination || width < 2 || height < 1) return;
  const int pairs = width / 2;
  const std::size_t srcStride = static_cast<std::size_t>(width) * 2, dstStride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) ConvertRow<0, 2>(source + y * srcStride, destination + y * dstStride, pairs);
}

void UyvyToRgb24Flipped(const uint8_t* source, uint8_t* destination, int width, int height) {
  if (!source || !destination || width < 2 || height < 1) return;
  const int pairs = width / 2;
  const std::size_t srcStride = static_cast<std::size_t>(width) * 2, dstStride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y)
    ConvertRow<2, 0>(source + static_cast<std::size_t>(height - 1 - y) * srcStride, destination + y * dstStride, pairs);
}
