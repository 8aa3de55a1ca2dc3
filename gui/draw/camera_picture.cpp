#include "gui/draw/camera_picture.h"

#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step; reads 16 bytes for the 12 it uses, so it stops while 16 remain. Returns
// the pixels done.
__attribute__((target("ssse3"))) size_t RgbToRgbaSsse3(const uint8_t* rgb, uint8_t* rgba, size_t pixels) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 6 <= pixels; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + i * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + i * 4), _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
  }
  return i;
}
#endif

void RgbToRgba(const uint8_t* rgb, uint8_t* rgba, size_t pixels) {
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) i = RgbToRgbaSsse3(rgb, rgba, pixels);
#endif
  for (; i < pixels; ++i) {
    std::memcpy(rgba + i * 4, rgb + i * 3, 3);
    rgba[i * 4 + 3] = 255;
  }
}

}  // namespace

bool dvrCameraPicture::Take(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, Layout layout) {
  std::lock_guard<std::recursive_mutex> lock(buffers.Mutex());
  if (!buffers.IsAllocated()) return false;
  width = buffers.GetWidth();
  height = buffers.GetHeight();
  copied = target.width > 0 && target.height > 0 ? target : UploadSize(width, height);
  const size_t count = static_cast<size_t>(copied.width) * copied.height;
  const size_t bytes = count * (layout == kRgba ? 4 : 3);
  if (pixels.size() != bytes) pixels.resize(bytes);
  const uint8_t* rgb = nullptr;
  if (copied.width == width && copied.height == height) {
    rgb = buffers.Convert(DVR_PIXEL_RGB24);
    if (!rgb) return false;
    if (layout == kRgb24) std::memcpy(pixels.data(), rgb, bytes);
  } else {
    uint8_t* out = pixels.data();
    if (layout == kRgba) {
      if (scaled_.size() != count * 3) scaled_.resize(count * 3);
      out = scaled_.data();
    }
    if (!buffers.Scale(copied.width, copied.height, out, DVR_PIXEL_RGB24)) return false;
    rgb = out;
  }
  if (layout == kRgba) RgbToRgba(rgb, pixels.data(), count);
  if (withGrids) {
    const uint8_t* m = buffers.GetBuffer(DVR_BUF_MOTION);
    const uint8_t* k = buffers.GetBuffer(DVR_BUF_MASK);
    if (m) std::memcpy(motion, m, DVR_GRID_CELLS); else std::memset(motion, 0, DVR_GRID_CELLS);
    if (k) std::memcpy(mask, k, DVR_GRID_CELLS); else std::memset(mask, 0, DVR_GRID_CELLS);
    gridWidth = buffers.GetGridWidth();
    gridHeight = buffers.GetGridHeight();
  }
  return true;
}
