#include "gui/draw/picture_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "capture/image_buffers.h"

namespace {

// x / 255 rounded, for x up to 255 * 255 + 127.
inline unsigned Div255(unsigned x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// One pixel at a time: n layer pixels over pixels of px bytes, the colour bytes first.
void BlendPixels(uint8_t* dst, const uint8_t* layer, int n, int px) {
  for (int i = 0; i < n; ++i, dst += px, layer += 4) {
    const unsigned a = layer[3];
    if (a == 0) continue;
    const unsigned b = 255 - a;
    dst[0] = static_cast<uint8_t>(Div255(layer[0] * a + dst[0] * b));
    dst[1] = static_cast<uint8_t>(Div255(layer[1] * a + dst[1] * b));
    dst[2] = static_cast<uint8_t>(Div255(layer[2] * a + dst[2] * b));
  }
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Eight pixels a step, as the four-pixel step below (unpacking and packing stay within each
// 128-bit half, so the order holds). Returns the pixels done.
__attribute__((target("avx2"))) inline __m256i Blend16Avx2(__m256i l, __m256i d) {
  const __m256i full = _mm256_set1_epi16(255), half = _mm256_set1_epi16(128);
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(l, 0xFF), 0xFF);
  const __m256i t = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(l, a), _mm256_mullo_epi16(d, _mm256_sub_epi16(full, a))), half);
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) int BlendRowAvx2(uint8_t* dst, const uint8_t* layer, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + i * 4));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(l, alphaBytes), zero)) == -1) continue;
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i * 4));
    const __m256i lo = Blend16Avx2(_mm256_unpacklo_epi8(l, zero), _mm256_unpacklo_epi8(d, zero));
    const __m256i hi = Blend16Avx2(_mm256_unpackhi_epi8(l, zero), _mm256_unpackhi_epi8(d, zero));
    const __m256i out =
        _mm256_or_si256(_mm256_andnot_si256(alphaBytes, _mm256_packus_epi16(lo, hi)), _mm256_and_si256(d, alphaBytes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), out);
  }
  return i;
}

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

// Four pixels of 16-bit lanes: layer over picture by the layer's alpha, rounded as Div255.
inline __m128i Blend16Sse2(__m128i l, __m128i d) {
  const __m128i full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(l, 0xFF), 0xFF);
  const __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(l, a), _mm_mullo_epi16(d, _mm_sub_epi16(full, a))), half);
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Four layer pixels over four picture pixels in R, G, B, A bytes (the result's alpha is the
// blend's, not the picture's).
inline __m128i Blend4Sse2(__m128i l, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = Blend16Sse2(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = Blend16Sse2(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(d, zero));
  return _mm_packus_epi16(lo, hi);
}

inline bool AllTransparent(__m128i l) {
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(l, alphaBytes), _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace
#endif

void BlendRow(uint8_t* dst, const uint8_t* layer, int n) {
  int i = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = BlendRowAvx2(dst, layer, n);
#endif
#if defined(__SSE2__)
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i * 4));
    if (AllTransparent(l)) continue;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i * 4));
    const __m128i out = _mm_or_si128(_mm_andnot_si128(alphaBytes, Blend4Sse2(l, d)), _mm_and_si128(d, alphaBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), out);
  }
#endif
  BlendPixels(dst + i * 4, layer + i * 4, n - i, 4);
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Four pixels a step, widened to four bytes and packed back; reads 16 bytes for the 12 it
// blends, so it stops while 6 pixels remain. Returns the pixels done.
__attribute__((target("ssse3"))) int BlendRowRgbSsse3(uint8_t* dst, const uint8_t* layer, int n) {
  const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int i = 0;
  for (; i + 6 <= n; i += 4) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i * 4));
    if (AllTransparent(l)) continue;
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i * 3)), widen);
    const __m128i out = _mm_shuffle_epi8(Blend4Sse2(l, d), narrow);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * 3), out);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(out, 8));
    std::memcpy(dst + i * 3 + 8, &last, 4);
  }
  return i;
}

}  // namespace
#endif

void BlendRowRgb(uint8_t* dst, const uint8_t* layer, int n) {
  int i = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) i = BlendRowRgbSsse3(dst, layer, n);
#endif
  BlendPixels(dst + i * 3, layer + i * 4, n - i, 3);
}

namespace {

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A filled rectangle [x0, x1) x [y0, y1), clipped to the picture, in either blend of the GL.
void Fill(const dvrOverlayPrim& p, int W, int H, uint8_t* rgba, int px) {
  const int x0 = std::max(p.x0, 0), x1 = std::min(p.x1, W);
  const int y0 = std::max(p.y0, 0), y1 = std::min(p.y1, H);
  if (x0 >= x1 || y0 >= y1) return;
  const unsigned a = Byte(p.a), b = 255 - a;
  const unsigned c[3] = {Byte(p.r), Byte(p.g), Byte(p.b)};
  for (int y = y0; y < y1; ++y) {
    uint8_t* d = rgba + (static_cast<size_t>(y) * W + x0) * px;
    for (int x = x0; x < x1; ++x, d += px) {
      for (int k = 0; k < 3; ++k) {
        d[k] = p.blend == dvrOverlayPrim::kAdditive
                   ? static_cast<uint8_t>(std::min(255u, d[k] + Div255(c[k] * a)))
                   : static_cast<uint8_t>(Div255(c[k] * a + d[k] * b));
      }
    }
  }
}

// The outline through (x0, y0), (x1, y0), (x1, y1), (x0, y1) on the pixels a software GL lights
// for that line strip in the 2D set-up: the top row from x0 - 1, the right column at x1 - 1 down
// to y1, the bottom row at y1, the left column at x0 - 1.
void Outline(const dvrOverlayPrim& p, int W, int H, uint8_t* rgba, int px) {
  const uint8_t c[3] = {Byte(p.r), Byte(p.g), Byte(p.b)};
  auto set = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    std::memcpy(rgba + (static_cast<size_t>(y) * W + x) * px, c, 3);
  };
  for (int x = p.x0 - 1; x < p.x1; ++x) set(x, p.y0);
  for (int y = p.y0; y <= p.y1; ++y) set(p.x1 - 1, y);
  for (int x = p.x0; x < p.x1; ++x) set(x, p.y1);
  for (int y = p.y0; y < p.y1; ++y) set(p.x0 - 1, y);
}

}  // namespace

void dvrPictureOverlay::Paint(const dvrOverlayState& state, const std::vector<std::string>& statistics,
                              const uint8_t* font, const dvrFontTables& tables, uint8_t* rgba, int pixelBytes) {
  const int W = state.width, H = state.height;
  if (W < 1 || H < 1) return;
  px_ = pixelBytes == 3 ? 3 : 4;
  // The mask is painted from its cached picture: its quads, one a masked cell, are not needed.
  dvrOverlayState others = state;
  others.showMotionMask = false;
  BuildOverlay(others, prims_);
  const int gw = std::clamp(state.gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(state.gridHeight, 1, DVR_GRID_ROWS);
  dvrPixelRect masked;
  bool maskPainted = !state.showMotionMask || !CellBounds(state.mask, state.gridWidth, state.gridHeight, W, H, masked);
  for (const dvrOverlayPrim& p : prims_) {
    // In BuildOverlay's order: over the motion cells, under everything else.
    if (!maskPainted && p.layer != dvrOverlayPrim::kMotionLayer) {
      PaintMask(state, masked, rgba);
      maskPainted = true;
    }
    if (p.layer == dvrOverlayPrim::kStatisticsLayer) {
      PaintStatistics(state, statistics, font, tables, rgba);
      continue;
    }
    if (p.kind == dvrOverlayPrim::kOutline) {
      Outline(p, W, H, rgba, px_);
      continue;
    }
    if (p.kind == dvrOverlayPrim::kFill) {
      Fill(p, W, H, rgba, px_);
      continue;
    }
    // The motion cells: one row of cell colours per grid row, blended over that row's pixels.
    CellLayerColours(state, p.layer, cellColours_);
    row_.resize(static_cast<size_t>(W));
    for (int r = 0; r < gh; ++r) {
      bool any = false;
      for (int c = 0; c < gw && !any; ++c) any = cellColours_[(r * gw + c) * 4 + 3] != 0;
      if (!any) continue;
      for (int c = 0; c < gw; ++c) {
        const int x0 = static_cast<int>(static_cast<int64_t>(W) * c / gw);
        const int x1 = static_cast<int>(static_cast<int64_t>(W) * (c + 1) / gw);
        uint32_t colour;
        std::memcpy(&colour, cellColours_ + (r * gw + c) * 4, 4);
        std::fill(row_.begin() + x0, row_.begin() + x1, colour);
      }
      const int y0 = static_cast<int>(static_cast<int64_t>(H) * r / gh);
      const int y1 = static_cast<int>(static_cast<int64_t>(H) * (r + 1) / gh);
      const uint8_t* layer = reinterpret_cast<const uint8_t*>(row_.data());
      for (int y = y0; y < y1; ++y) Blend(rgba + static_cast<size_t>(y) * W * px_, layer, W);
    }
  }
  if (!maskPainted) PaintMask(state, masked, rgba);
}

void dvrPictureOverlay::Blend(uint8_t* dst, const uint8_t* layer, int n) const {
  if (px_ == 3) {
    BlendRowRgb(dst, layer, n);
  } else {
    BlendRow(dst, layer, n);
  }
}

void dvrPictureOverlay::PaintMask(const dvrOverlayState& state, const dvrPixelRect& r, uint8_t* rgba) {
  const int W = state.width, H = state.height;
  MaskKey key;
  key.width = W;
  key.height = H;
  key.gridWidth = std::clamp(state.gridWidth, 1, DVR_GRID_COLUMNS);
  key.gridHeight = std::clamp(state.gridHeight, 1, DVR_GRID_ROWS);
  if (state.mask) std::memcpy(key.mask, state.mask, DVR_GRID_CELLS);
  if (!(key == maskKey_)) {
    mask_.resize(static_cast<size_t>(W) * H * 4);
    MaskPicture(state, mask_.data(), W);
    maskKey_ = key;
    ++maskBuilds_;
  }
  for (int y = r.y0; y < r.y1; ++y) {
    const size_t at = static_cast<size_t>(y) * W + r.x0;
    Blend(rgba + at * px_, mask_.data() + at * 4, r.x1 - r.x0);
  }
}

namespace {
constexpr int kBoxWidth = 250, kBoxHeight = 60;
}  // namespace

void dvrPictureOverlay::PaintStatistics(const dvrOverlayState& state, const std::vector<std::string>& lines,
                                        const uint8_t* font, const dvrFontTables& tables, uint8_t* rgba) {
  // The numbers change with every recorded picture: only their glyphs are redrawn then.
  const bool sameLayout = statisticsMade_ && font == statisticsFont_ && lines.size() == statisticsLines_.size();
  if (!sameLayout || (lines != statisticsLines_ && !UpdateStatistics(lines, tables))) {
    BuildStatistics(lines, font, tables);
  }
  const int rows = std::min(statisticsHeight_, state.height), columns = std::min(statisticsWidth_, state.width);
  for (int y = 0; y < rows; ++y) {
    Blend(rgba + static_cast<size_t>(y) * state.width * px_,
             statistics_.data() + static_cast<size_t>(y) * statisticsWidth_ * 4, columns);
  }
}

void dvrPictureOverlay::BuildStatistics(const std::vector<std::string>& lines, const uint8_t* font,
                                        const dvrFontTables& tables) {
  // Box and glyph quads as the GL draws them; a glyph of the font's own size samples one texel a
  // pixel.
  int w = kBoxWidth, h = kBoxHeight;
  lineGlyphs_.resize(lines.size());
  for (size_t n = 0; n < lines.size(); ++n) {
    LayoutText(ToFontBytes(lines[n]), DVR_STATS_X, DVR_STATS_Y + DVR_STATS_LINE * static_cast<int>(n),
               DVR_STATS_GLYPH, DVR_STATS_SPACING, DVR_STATS_LINE_HEIGHT, tables, lineGlyphs_[n]);
    for (const dvrGlyphQuad& q : lineGlyphs_[n]) {
      w = std::max(w, q.x1);
      h = std::max(h, q.y1);
    }
  }
  if (font != statisticsFont_ || !statisticsMade_) {
    // Each glyph row's lit texels as bits, for glyphs of the font's own size.
    glyphRows_.assign(static_cast<size_t>(DVR_FONT_CELLS) * DVR_FONT_CELL, 0);
    for (int cell = 0; font && cell < DVR_FONT_CELLS; ++cell) {
      const int tx = (cell % 16) * DVR_FONT_CELL, ty = (cell / 16) * DVR_FONT_CELL;
      for (int j = 0; j < DVR_FONT_CELL; ++j) {
        uint16_t bits = 0;
        for (int i = 0; i < DVR_FONT_CELL; ++i) {
          if (font[((static_cast<size_t>(ty) + j) * DVR_FONT_SIDE + tx + i) * 4 + 3] >= 128) bits |= 1u << i;
        }
        glyphRows_[static_cast<size_t>(cell) * DVR_FONT_CELL + j] = bits;
      }
    }
  }
  statistics_.assign(static_cast<size_t>(w) * h * 4, 0);
  statisticsWidth_ = w;
  statisticsHeight_ = h;
  statisticsLines_ = lines;
  statisticsFont_ = font;
  statisticsMade_ = true;
  RedrawStatistics(0, 0, w, h);
  ++statisticsBuilds_;
}

bool dvrPictureOverlay::UpdateStatistics(const std::vector<std::string>& lines, const dvrFontTables& tables) {
  struct Rect {
    int x0, y0, x1, y1;
  };
  std::vector<Rect> dirty;
  for (size_t n = 0; n < lines.size(); ++n) {
    if (lines[n] == statisticsLines_[n]) continue;
    LayoutText(ToFontBytes(lines[n]), DVR_STATS_X, DVR_STATS_Y + DVR_STATS_LINE * static_cast<int>(n),
               DVR_STATS_GLYPH, DVR_STATS_SPACING, DVR_STATS_LINE_HEIGHT, tables, glyphs_);
    const std::vector<dvrGlyphQuad>& old = lineGlyphs_[n];
    size_t k = 0;
    while (k < old.size() && k < glyphs_.size() && old[k].cell == glyphs_[k].cell && old[k].x0 == glyphs_[k].x0 &&
           old[k].x1 == glyphs_[k].x1) {
      ++k;
    }
    // From the first glyph that differs, the old glyphs go and the new ones come.
    Rect r{statisticsWidth_, statisticsHeight_, 0, 0};
    const std::vector<dvrGlyphQuad>* lists[] = {&old, &glyphs_};
    for (const std::vector<dvrGlyphQuad>* list : lists) {
      for (size_t i = k; i < list->size(); ++i) {
        const dvrGlyphQuad& q = (*list)[i];
        r = {std::min(r.x0, q.x0), std::min(r.y0, q.y0), std::max(r.x1, q.x1), std::max(r.y1, q.y1)};
      }
    }
    if (r.x1 > statisticsWidth_ || r.y1 > statisticsHeight_) return false;
    lineGlyphs_[n].swap(glyphs_);
    if (r.x0 < r.x1 && r.y0 < r.y1) dirty.push_back(r);
  }
  statisticsLines_ = lines;
  for (const Rect& r : dirty) RedrawStatistics(std::max(r.x0, 0), std::max(r.y0, 0), r.x1, r.y1);
  ++statisticsUpdates_;
  return true;
}

void dvrPictureOverlay::RedrawStatistics(int x0, int y0, int x1, int y1) {
  const int w = statisticsWidth_;
  const uint8_t shade = Byte(0.3f);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = &statistics_[(static_cast<size_t>(y) * w + x0) * 4];
    std::memset(row, 0, static_cast<size_t>(x1 - x0) * 4);
    if (y >= kBoxHeight) continue;
    for (int x = x0; x < std::min(x1, kBoxWidth); ++x) row[(x - x0) * 4 + 3] = shade;
  }
  const uint8_t* font = statisticsFont_;
  if (!font) return;
  // Glyphs of neighbouring lines overlap by a few rows: every line's glyphs inside the area.
  for (const std::vector<dvrGlyphQuad>& line : lineGlyphs_) {
    for (const dvrGlyphQuad& q : line) {
      if (q.x1 <= x0 || q.x0 >= x1 || q.y1 <= y0 || q.y0 >= y1) continue;
      const int size = q.x1 - q.x0;
      const int i0 = std::max(0, x0 - q.x0), i1 = std::min(q.x1, x1) - q.x0;
      if (size == DVR_FONT_CELL && q.y1 - q.y0 == DVR_FONT_CELL) {
        // The statistics' glyphs are of the font's own size: one texel a pixel, its lit bits.
        const unsigned inside = ((1u << i1) - 1) & ~((1u << i0) - 1);
        for (int j = std::max(0, y0 - q.y0); j < std::min(q.y1, y1) - q.y0; ++j) {
          uint8_t* out = &statistics_[(static_cast<size_t>(q.y0 + j) * w + q.x0) * 4];
          for (unsigned bits = glyphRows_[static_cast<size_t>(q.cell) * DVR_FONT_CELL + j] & inside; bits;
               bits &= bits - 1) {
            std::memset(out + __builtin_ctz(bits) * 4, 255, 4);
          }
        }
        continue;
      }
      const int tx = (q.cell % 16) * DVR_FONT_CELL, ty = (q.cell / 16) * DVR_FONT_CELL;
      auto texel = [size](int k) { return k * DVR_FONT_CELL / size; };
      for (int j = std::max(0, y0 - q.y0); j < std::min(q.y1, y1) - q.y0; ++j) {
        const uint8_t* texels = font + (static_cast<size_t>(ty) + texel(j)) * DVR_FONT_SIDE * 4;
        uint8_t* out = &statistics_[(static_cast<size_t>(q.y0 + j) * w + q.x0) * 4];
        for (int i = i0; i < i1; ++i) {
          if (texels[(tx + texel(i)) * 4 + 3] >= 128) std::memset(out + i * 4, 255, 4);
        }
      }
    }
  }
}
