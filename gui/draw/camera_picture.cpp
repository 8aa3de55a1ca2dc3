#include "gui/draw/camera_picture.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "capture/colour.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step, each three bytes spread to four as spread says (the fourth 255); reads 16
// bytes for the 12 it uses, so it stops while 6 remain. Returns the pixels done.
__attribute__((target("ssse3"))) size_t SpreadSsse3(const uint8_t* rgb, uint8_t* out, size_t pixels, bool swap) {
  const __m128i spread = swap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                              : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 6 <= pixels; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + i * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
  }
  return i;
}
#endif

// R, G, B to four bytes a pixel: R, G, B, 255, or with swap B, G, R, 255.
void Spread(const uint8_t* rgb, uint8_t* out, size_t pixels, bool swap) {
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) i = SpreadSsse3(rgb, out, pixels, swap);
#endif
  for (; i < pixels; ++i) {
    out[i * 4] = rgb[i * 3 + (swap ? 2 : 0)];
    out[i * 4 + 1] = rgb[i * 3 + 1];
    out[i * 4 + 2] = rgb[i * 3 + (swap ? 0 : 2)];
    out[i * 4 + 3] = 255;
  }
}

}  // namespace

namespace {

// The source row or column of each output one, by the running single-precision sum that
// dvrImageBuffers::Scale uses, so both give the same pictures.
void NearestPicks(int from, int to, std::vector<int>& out) {
  out.resize(static_cast<size_t>(to));
  const float step = static_cast<float>(from) / static_cast<float>(to);
  float f = 0.0f;
  for (int i = 0; i < to; ++i) {
    out[i] = std::min(static_cast<int>(f), from - 1);
    f += step;
  }
}

}  // namespace

bool dvrCameraPicture::Prepare(dvrImageBuffers& buffers, dvrPictureSize target, Layout layout) {
  if (!buffers.IsAllocated()) return false;
  width = buffers.GetWidth();
  height = buffers.GetHeight();
  if (width < 1 || height < 1) return false;
  copied = target.width > 0 && target.height > 0 ? target : UploadSize(width, height);
  // Only the source rows that are shown are converted, each straight into the layout asked for:
  // a view smaller than its picture converts a fraction of it and never a whole RGB24 copy.
  const bool packed = buffers.GetFormat() == DVR_PIXEL_UYVY && width >= 2;
  whole_ = packed ? nullptr : buffers.Convert(DVR_PIXEL_RGB24);
  if (!packed && !whole_) return false;
  packed_ = packed ? buffers.GetBuffer(DVR_BUF_CURRENT) : nullptr;
  NearestPicks(height, copied.height, rows_);
  if (copied.width != width) {
    NearestPicks(width, copied.width, picks_);
    columns_.resize(picks_.size());
    for (size_t i = 0; i < picks_.size(); ++i) columns_[i] = picks_[i] * 3;
  }
  if (packed) row_.resize(static_cast<size_t>(width) * 3);
  if (layout == kBgrx) wide_.resize(static_cast<size_t>(width));
  return true;
}

void dvrCameraPicture::WriteRow(int j, uint8_t* out, Layout layout) {
  const int outW = copied.width;
  const int r = rows_[j];
  const uint8_t* rgb = whole_ ? whole_ + static_cast<size_t>(r) * width * 3 : row_.data();
  if (packed_) UyvyToRgb24(packed_ + static_cast<size_t>(r) * width * 2, row_.data(), width, 1);
  if (outW == width) {
    if (layout == kRgb24) {
      std::memcpy(out, rgb, static_cast<size_t>(outW) * 3);
    } else {
      Spread(rgb, out, static_cast<size_t>(outW), layout == kBgrx);
    }
  } else if (layout == kBgrx) {
    // The whole row once in four bytes a pixel, then each output pixel a lookup in it.
    Spread(rgb, reinterpret_cast<uint8_t*>(wide_.data()), static_cast<size_t>(width), true);
    const uint32_t* wide = wide_.data();
    const int* picks = picks_.data();
    uint32_t* to = reinterpret_cast<uint32_t*>(out);
    for (int i = 0; i < outW; ++i) to[i] = wide[picks[i]];
  } else if (layout == kRgba) {
    for (int i = 0; i < outW; ++i, out += 4) {
      const uint8_t* p = rgb + columns_[i];
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = 255;
    }
  } else {
    // Four bytes a pixel where the source row has them: the fourth is the next pixel's first,
    // written over by the next step (the last pixel takes three).
    const int rowBytes = width * 3;
    int i = 0;
    for (; i + 1 < outW && columns_[i] + 4 <= rowBytes; ++i, out += 3) std::memcpy(out, rgb + columns_[i], 4);
    for (; i < outW; ++i, out += 3) std::memcpy(out, rgb + columns_[i], 3);
  }
}

void dvrCameraPicture::CopyGrids(dvrImageBuffers& buffers) {
  const uint8_t* m = buffers.GetBuffer(DVR_BUF_MOTION);
  const uint8_t* k = buffers.GetBuffer(DVR_BUF_MASK);
  if (m) std::memcpy(motion, m, DVR_GRID_CELLS); else std::memset(motion, 0, DVR_GRID_CELLS);
  if (k) std::memcpy(mask, k, DVR_GRID_CELLS); else std::memset(mask, 0, DVR_GRID_CELLS);
  gridWidth = buffers.GetGridWidth();
  gridHeight = buffers.GetGridHeight();
}

bool dvrCameraPicture::Take(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, Layout layout) {
  std::lock_guard<std::recursive_mutex> lock(buffers.Mutex());
  if (!Prepare(buffers, target, layout)) return false;
  const size_t outStride = static_cast<size_t>(copied.width) * (layout == kRgb24 ? 3 : 4);
  if (pixels.size() != outStride * copied.height) pixels.resize(outStride * copied.height);
  for (int j = 0; j < copied.height; ++j) {
    uint8_t* out = pixels.data() + static_cast<size_t>(j) * outStride;
    if (j > 0 && rows_[j] == rows_[j - 1]) {
      std::memcpy(out, out - outStride, outStride);  // an enlargement repeats the row above
      continue;
    }
    WriteRow(j, out, layout);
  }
  if (withGrids) CopyGrids(buffers);
  return true;
}

bool dvrCameraPicture::TakeInto(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, bool bilinear,
                                uint8_t* dst, int stride, const std::function<bool()>& begin,
                                const std::function<void(int, uint8_t*)>& row) {
  if (target.width < 1 || target.height < 1) return false;
  if (bilinear) {
    // The whole picture converted once, then scaled outside the lock.
    dvrPictureSize from;
    if (!TakeSource(buffers, target, withGrids, kBgrx, from)) return false;
    const bool rows = begin();
    ScaleBilinear4(source_.data(), from.width, from.height, dst, stride, target.width, target.height, spans_,
                   weights_, upper_, lower_, rows ? row : std::function<void(int, uint8_t*)>());
    return true;
  }
  std::lock_guard<std::recursive_mutex> lock(buffers.Mutex());
  if (!Prepare(buffers, target, kBgrx)) return false;
  if (withGrids) CopyGrids(buffers);
  const bool rows = begin();
  const size_t rowBytes = static_cast<size_t>(target.width) * 4;
  for (int j = 0; j < target.height; ++j) {
    uint8_t* out = dst + static_cast<size_t>(j) * stride;
    if (!rows && j > 0 && rows_[j] == rows_[j - 1]) {
      std::memcpy(out, out - stride, rowBytes);  // an enlargement repeats the row above
      continue;
    }
    WriteRow(j, out, kBgrx);
    if (rows) row(j, out);
  }
  return true;
}

namespace {

// Where output pixel i of to samples a picture of from: the left source pixel and the right
// one's weight in 1/256, centres on centres, clamped at both edges.
void BilinearPicks(int from, int to, int i, int& left, int& weight) {
  const int64_t num = (2 * static_cast<int64_t>(i) + 1) * from - to;  // 2 * to * (source position)
  if (num <= 0) {
    left = 0;
    weight = 0;
    return;
  }
  const int64_t den = 2 * static_cast<int64_t>(to);
  left = static_cast<int>(num / den);
  weight = static_cast<int>((num % den) * 256 / den);
  if (left >= from - 1) {
    left = from - 1;
    weight = 0;
  }
}

// spans holds per output pixel the bytes of its left and right source pixels, weights per output
// pixel the right one's weight four times (once a byte).
void ScaleRowAcross(const uint8_t* row, int dw, const int* spans, const uint16_t* weights, uint16_t* out) {
  int x = 0;
#if defined(__SSE2__)
  // Two pixels a step as left * 256 + (right - left) * weight: the sum lies in 0 .. 65280, so the
  // product's low 16 bits are all it needs. The pixels are put together in registers: stored to
  // memory and read back as one, they would wait for the stores every step.
  const __m128i zero = _mm_setzero_si128();
  auto pixel = [&](int byte) {
    uint32_t p;
    std::memcpy(&p, row + byte, 4);
    return _mm_cvtsi32_si128(static_cast<int>(p));
  };
  for (; x + 2 <= dw; x += 2, out += 8) {
    const __m128i left = _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixel(spans[2 * x]), pixel(spans[2 * x + 2])), zero);
    const __m128i right =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(pixel(spans[2 * x + 1]), pixel(spans[2 * x + 3])), zero);
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * x));
    const __m128i sums = _mm_add_epi16(_mm_slli_epi16(left, 8), _mm_mullo_epi16(_mm_sub_epi16(right, left), w));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sums);
  }
#endif
  for (; x < dw; ++x, out += 4) {
    const uint8_t* p = row + spans[2 * x];
    const uint8_t* q = row + spans[2 * x + 1];
    const unsigned w = weights[4 * x], v = 256 - w;
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint16_t>(p[k] * v + q[k] * w);
  }
}

// Output bytes from two rows scaled across (256 times the bytes), the lower one weighing w/256:
// (a (256 - w) + b w) / 65536 rounded, in 16-bit steps (each product's low byte dropped before
// the sum, which moves a result by at most 1).
#if defined(__x86_64__) || defined(__i386__)
// Sixteen bytes of BlendRows, as words.
__attribute__((target("avx2"))) inline __m256i BlendSixteen(const uint16_t* a, const uint16_t* b, __m256i wv,
                                                            __m256i ww, bool onlyA) {
  const __m256i half = _mm256_set1_epi16(128);
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  if (onlyA) return _mm256_srli_epi16(_mm256_add_epi16(x, half), 8);
  const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(x, wv), _mm256_mulhi_epu16(z, ww)), half),
                           8);
}

// The same 32 bytes a step; returns the bytes done.
__attribute__((target("avx2"))) size_t BlendRowsAvx2(const uint16_t* a, const uint16_t* b, int w, uint8_t* out,
                                                     size_t n) {
  const unsigned v = 256u - static_cast<unsigned>(w);
  const __m256i wv = _mm256_set1_epi16(static_cast<short>(v << 8)), ww = _mm256_set1_epi16(static_cast<short>(w << 8));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i packed =
        _mm256_packus_epi16(BlendSixteen(a + i, b + i, wv, ww, w == 0), BlendSixteen(a + i + 16, b + i + 16, wv, ww, w == 0));
    // The pack works within each 128-bit half: the quarters go back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return i;
}
#endif

void BlendRows(const uint16_t* a, const uint16_t* b, int w, uint8_t* out, size_t n) {
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = BlendRowsAvx2(a, b, w, out, n);
#endif
  if (w == 0) {
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi16(128);
    for (; i + 16 <= n; i += 16) {
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), half), 8);
      const __m128i hi =
          _mm_srli_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)), half), 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] + 128u) >> 8);
    return;
  }
  const unsigned v = 256u - static_cast<unsigned>(w);
#if defined(__SSE2__)
  // 256 v and 256 w fit 16 bits once w is neither 0 nor 256: the high half of a product is then
  // the product divided by 256.
  const __m128i wv = _mm_set1_epi16(static_cast<short>(v << 8)), ww = _mm_set1_epi16(static_cast<short>(w << 8));
  const __m128i half = _mm_set1_epi16(128);
  auto eight = [&](size_t k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(x, wv), _mm_mulhi_epu16(z, ww)), half);
    return _mm_srli_epi16(sum, 8);
  };
  for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight(i), eight(i + 8)));
#endif
  for (; i < n; ++i) out[i] = static_cast<uint8_t>((((a[i] * v) >> 8) + ((b[i] * static_cast<unsigned>(w)) >> 8) + 128u) >> 8);
}

}  // namespace

void ScaleBilinearRgba(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, std::vector<int>& spans,
                       std::vector<uint16_t>& weights, std::vector<uint16_t>& upper, std::vector<uint16_t>& lower) {
  ScaleBilinear4(src, sw, sh, dst, dw * 4, dw, dh, spans, weights, upper, lower, {});
}

void ScaleBilinear4(const uint8_t* src, int sw, int sh, uint8_t* dst, int dstStride, int dw, int dh,
                    std::vector<int>& spans, std::vector<uint16_t>& weights, std::vector<uint16_t>& upper,
                    std::vector<uint16_t>& lower, const std::function<void(int, uint8_t*)>& row) {
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
  spans.resize(static_cast<size_t>(dw) * 2);
  weights.resize(static_cast<size_t>(dw) * 4);
  for (int x = 0; x < dw; ++x) {
    int left = 0, weight = 0;
    BilinearPicks(sw, dw, x, left, weight);
    spans[2 * x] = left * 4;
    spans[2 * x + 1] = std::min(left + 1, sw - 1) * 4;
    std::fill_n(weights.begin() + 4 * x, 4, static_cast<uint16_t>(weight));
  }
  const size_t n = static_cast<size_t>(dw) * 4;
  upper.resize(n);
  lower.resize(n);
  // Each source row is scaled across once, however many output rows it serves.
  int upperRow = -1, lowerRow = -1;
  const size_t srcStride = static_cast<size_t>(sw) * 4;
  for (int y = 0; y < dh; ++y) {
    int top = 0, weight = 0;
    BilinearPicks(sh, dh, y, top, weight);
    const int bottom = std::min(top + 1, sh - 1);
    if (upperRow != top) {
      if (lowerRow == top) {
        upper.swap(lower);
        std::swap(upperRow, lowerRow);
      } else {
        ScaleRowAcross(src + top * srcStride, dw, spans.data(), weights.data(), upper.data());
        upperRow = top;
      }
    }
    if (lowerRow != bottom) {
      ScaleRowAcross(src + bottom * srcStride, dw, spans.data(), weights.data(), lower.data());
      lowerRow = bottom;
    }
    uint8_t* out = dst + static_cast<size_t>(y) * dstStride;
    BlendRows(upper.data(), lower.data(), weight, out, n);
    if (row) row(y, out);
  }
}

bool dvrCameraPicture::TakeSource(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, Layout layout,
                                  dvrPictureSize& from) {
  // pixels keeps its storage from frame to frame while source_ takes the whole picture.
  pixels.swap(source_);
  const bool taken = Take(buffers, {}, withGrids, layout);
  pixels.swap(source_);
  if (!taken) return false;
  from = copied;
  copied = target;
  return true;
}

bool dvrCameraPicture::TakeBilinear(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids) {
  if (target.width < 1 || target.height < 1) return false;
  // The whole picture first, converted once.
  dvrPictureSize from;
  if (!TakeSource(buffers, target, withGrids, kRgba, from)) return false;
  pixels.resize(static_cast<size_t>(target.width) * target.height * 4);
  ScaleBilinearRgba(source_.data(), from.width, from.height, pixels.data(), target.width, target.height, spans_,
                    weights_, upper_, lower_);
  return true;
}
