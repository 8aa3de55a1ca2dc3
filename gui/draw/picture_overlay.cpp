/*
 * Composites the camera view's overlay in software onto an RGBA picture, row by row, caching as
 * much as it can between frames. Begin compares the state with what is cached (motion values a
 * grid row, the mask key, the record light and activity bar prims, the statistics lines) and marks
 * pixel rows to compose again, whole in dirty_ or over an x range of the statistics box in
 * partDirty_. PaintRow composes a marked row when it reaches it: ComposeBase lays motion cells,
 * mask and prims into base_, ComposeRow adds the statistics box into layer_, and the row's span is
 * blended over the caller's row. Every layer holds premultiplied pixels in the chosen byte order,
 * made by Pack.
 */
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
  // Adding x >> 8 corrects the divide by 256: 255 * 128 = 32640 plus 128 is 32768, and (32768 +
  // 128) >> 8 = 128.
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Premultiplied source over: each byte, alpha included, becomes layer + dst * (255 - alpha) / 255,
// held at 255; a layer pixel with alpha 0 leaves dst as it is.
void OverPixels(uint8_t* dst, const uint8_t* layer, int n) {
  for (int i = 0; i < n; ++i, dst += 4, layer += 4) {
    const unsigned a = layer[3];
    if (a == 0) continue;
    const unsigned b = 255 - a;
    for (int k = 0; k < 4; ++k) dst[k] = static_cast<uint8_t>(std::min(255u, layer[k] + Div255(dst[k] * b)));
  }
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Eight pixels a step, as the four-pixel step below (unpacking and packing stay within each
// 128-bit half, so the order holds). Returns the pixels done. inverse holds 255 - alpha in every
// 16-bit lane of its pixel; (t * 257) >> 16 is (t + (t >> 8)) >> 8 for any 16-bit t.
__attribute__((target("avx2"))) inline __m256i Scale16Avx2(__m256i inverse, __m256i d) {
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(d, inverse), _mm256_set1_epi16(128));
  return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) int OverRowAvx2(uint8_t* dst, const uint8_t* layer, int n) {
  const __m256i zero = _mm256_setzero_si256();
  // One mask bit set for each pixel's alpha byte; an eight-pixel block whose alphas are all 0 is
  // left untouched, as in OverPixels.
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  // Each pixel's fourth byte into all four of its bytes.
  const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7,
                                          7, 11, 11, 11, 11, 15, 15, 15, 15);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + i * 4));
    if (_mm256_testz_si256(l, alphaBytes)) continue;
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i * 4));
    // Inverting every byte puts 255 - alpha in the alpha byte, which the shuffle copies over all
    // four bytes of its pixel.
    const __m256i inverse = _mm256_shuffle_epi8(_mm256_xor_si256(l, _mm256_set1_epi8(-1)), spread);
    const __m256i lo = Scale16Avx2(_mm256_unpacklo_epi8(inverse, zero), _mm256_unpacklo_epi8(d, zero));
    const __m256i hi = Scale16Avx2(_mm256_unpackhi_epi8(inverse, zero), _mm256_unpackhi_epi8(d, zero));
    // The saturating add stands for the min with 255 in OverPixels.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), l));
  }
  return i;
}

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

// Four pixels of 16-bit lanes: the picture's share, picture * (255 - layer alpha) / 255 rounded.
inline __m128i Scale16Sse2(__m128i l, __m128i d) {
  const __m128i full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
  // Copies lane 3 of each pixel, its alpha, into all four 16-bit lanes of that pixel.
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(l, 0xFF), 0xFF);
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(full, a)), half);
  // Div255's rounding in 16 bits: d * (255 - a) + 128 is at most 65153, so it never wraps.
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

}  // namespace
#endif

void OverRow(uint8_t* dst, const uint8_t* layer, int n) {
  int i = 0;
#if defined(__x86_64__) || defined(__i386__)
  // The CPU check runs once. AVX2 takes whole blocks of eight, SSE2 the blocks of four left and
  // OverPixels the rest: 11 pixels go 8 by AVX2 and 3 one by one.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = OverRowAvx2(dst, layer, n);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i * 4));
    // All four alpha bytes are zero: the block stays as it is.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(l, alphaBytes), zero)) == 0xFFFF) continue;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i * 4));
    const __m128i lo = Scale16Sse2(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = Scale16Sse2(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), _mm_adds_epu8(_mm_packus_epi16(lo, hi), l));
  }
#endif
  OverPixels(dst + i * 4, layer + i * 4, n - i);
}

namespace {

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The layer is left out: Begin builds these lists with the map, mask and box switched off, so
// every prim compared has kNoLayer.
bool SamePrims(const std::vector<dvrOverlayPrim>& a, const std::vector<dvrOverlayPrim>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const dvrOverlayPrim &p = a[i], &q = b[i];
    if (p.kind != q.kind || p.blend != q.blend || p.x0 != q.x0 || p.y0 != q.y0 || p.x1 != q.x1 || p.y1 != q.y1 ||
        p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) {
      return false;
    }
  }
  return true;
}

// The rows a fill or an outline (which lights the row below its rectangle) can touch.
void PrimRows(const dvrOverlayPrim& p, int& y0, int& y1) {
  y0 = p.y0 - 1;
  y1 = p.y1 + 2;
}

}  // namespace

// Premultiplies by alpha with Div255 and lays the bytes out red first for kRgba, blue first
// otherwise, alpha last: (255, 153, 102, 128) becomes (128, 77, 51, 128) in kRgba.
uint32_t dvrPictureOverlay::Pack(const uint8_t* rgba) const {
  const unsigned a = rgba[3];
  const uint8_t r = static_cast<uint8_t>(Div255(rgba[0] * a)), g = static_cast<uint8_t>(Div255(rgba[1] * a)),
                b = static_cast<uint8_t>(Div255(rgba[2] * a));
  const uint8_t bytes[4] = {order_ == kRgba ? r : b, g, order_ == kRgba ? b : r, static_cast<uint8_t>(a)};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

// Clamped to the view, so callers may pass rows above 0 or past the bottom.
void dvrPictureOverlay::MarkRows(int y0, int y1) {
  y0 = std::max(y0, 0);
  y1 = std::min(y1, height_);
  for (int y = y0; y < y1; ++y) dirty_[y] = 1;
}

void dvrPictureOverlay::Paint(const dvrOverlayState& state, const std::vector<std::string>& statistics,
                              const uint8_t* font, const dvrFontTables& tables, uint8_t* rgba, Order order) {
  // rgba holds state.width x state.height pixels of 4 bytes, rows packed without padding; nothing
  // is touched when Begin finds nothing to draw.
  if (!Begin(state, statistics, font, tables, order)) return;
  for (int y = 0; y < state.height; ++y) PaintRow(y, rgba + static_cast<size_t>(y) * state.width * 4);
}

bool dvrPictureOverlay::Begin(const dvrOverlayState& state, const std::vector<std::string>& statistics,
                              const uint8_t* font, const dvrFontTables& tables, Order order) {
  const int W = state.width, H = state.height;
  if (W < 1 || H < 1) return false;
  const int gw = std::clamp(state.gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(state.gridHeight, 1, DVR_GRID_ROWS);
  const bool reshaped = W != width_ || H != height_ || gw != gridWidth_ || gh != gridHeight_ || order != order_;
  // A change of size, grid or byte order empties every cache and marks every row dirty, since all
  // cached pixels depend on them.
  if (reshaped) {
    width_ = W;
    height_ = H;
    gridWidth_ = gw;
    gridHeight_ = gh;
    order_ = order;
    layer_.assign(static_cast<size_t>(W) * H, 0);
    spans_.assign(static_cast<size_t>(H), Span{});
    base_.assign(static_cast<size_t>(W) * H, 0);
    baseSpans_.assign(static_cast<size_t>(H), Span{});
    partDirty_.assign(static_cast<size_t>(H), Span{});
    // -1 matches no grid, so the mask bounds are taken again below.
    boundsGridWidth_ = -1;
    dirty_.assign(static_cast<size_t>(H), 1);
    cellOfRow_.resize(static_cast<size_t>(H));
    // cellOfRow_ gives each pixel row its grid row and cellX_ the gw + 1 column edges, by
    // BuildOverlay's edge formula.
    for (int r = 0; r < gh; ++r) {
      const int y0 = static_cast<int>(static_cast<int64_t>(H) * r / gh);
      const int y1 = static_cast<int>(static_cast<int64_t>(H) * (r + 1) / gh);
      for (int y = y0; y < y1; ++y) cellOfRow_[y] = static_cast<uint8_t>(r);
    }
    cellX_.resize(static_cast<size_t>(gw) + 1);
    for (int c = 0; c <= gw; ++c) cellX_[c] = static_cast<int>(static_cast<int64_t>(W) * c / gw);
    // The statistics are premultiplied in the new order as they are drawn.
    statisticsMade_ = false;
    maskKey_ = MaskKey{};
    shownPrims_.clear();  // their colours too
  }
  auto gridRows = [&](int r, int& y0, int& y1) {
    y0 = static_cast<int>(static_cast<int64_t>(H) * r / gh);
    y1 = static_cast<int>(static_cast<int64_t>(H) * (r + 1) / gh);
  };

  // The motion map: a grid row whose shown values changed is made again.
  const bool motionOn = state.showMotionMap && state.motionFlag && state.motion;
  // The cells' colours are taken again after a new shape or colour table; otherwise a grid row
  // whose values stayed is left as it is.
  bool recolour = reshaped;
  // The colour table depends only on the byte order, so it is made when the map is on and the
  // order differs from the one it was made for.
  if (motionOn && motionOrder_ != order) {
    recolour = true;
    // Every value's colour once, from a grid that holds each value in the cell of its number.
    uint8_t values[DVR_GRID_CELLS] = {};
    for (int v = 0; v < 256; ++v) values[v] = static_cast<uint8_t>(v);
    dvrOverlayState all;
    all.motion = values;
    all.gridWidth = DVR_GRID_COLUMNS;
    all.gridHeight = DVR_GRID_ROWS;
    // With gw = DVR_GRID_COLUMNS the texel index equals the value's index, so texel v holds the
    // colour of value v.
    CellLayerColours(all, dvrOverlayPrim::kMotionLayer, cellColours_);
    for (int v = 0; v < 256; ++v) motionColours_[v] = Pack(cellColours_ + v * 4);
    motionOrder_ = order;
  }
  for (int r = 0; r < gh; ++r) {
    uint8_t* shown = motion_ + r * DVR_GRID_COLUMNS;
    const uint8_t* now = motionOn ? state.motion + r * DVR_GRID_COLUMNS : nullptr;
    // A row is skipped when its values match the shown ones, or when the map is off and the row
    // already shows nothing.
    if (!recolour && (now ? std::memcmp(shown, now, gw) == 0 : !rowHasMotion_[r])) continue;
    bool any = false, changed = false;
    for (int c = 0; c < gw; ++c) {
      const uint8_t v = now ? now[c] : 0;
      any = any || v != 0;
      changed = changed || v != shown[c];
      shown[c] = v;
      // A value of 0 stores colour 0, which ComposeBase passes over.
      motionCells_[r * DVR_GRID_COLUMNS + c] = v ? motionColours_[v] : 0;
    }
    // Pixel rows are marked only when a shown value changed.
    if (changed) {
      int y0, y1;
      gridRows(r, y0, y1);
      MarkRows(y0, y1);
    }
    rowHasMotion_[r] = any;
  }

  // The mask: its picture made again when it changes (seldom), with every row.
  MaskKey key;
  key.width = W;
  key.height = H;
  key.gridWidth = gw;
  key.gridHeight = gh;
  key.order = order;
  const bool maskWanted = state.showMotionMask && state.mask;
  // CellBounds runs only when the mask or the grid differs from the copy kept in boundsMask_.
  if (maskWanted && (boundsGridWidth_ != state.gridWidth || boundsGridHeight_ != state.gridHeight ||
                     std::memcmp(boundsMask_, state.mask, DVR_GRID_CELLS) != 0)) {
    boundsShown_ = CellBounds(state.mask, state.gridWidth, state.gridHeight, W, H, masked_);
    std::memcpy(boundsMask_, state.mask, DVR_GRID_CELLS);
    boundsGridWidth_ = state.gridWidth;
    boundsGridHeight_ = state.gridHeight;
  }
  // A mask with no cell set counts as not shown, costing no picture and no rows.
  key.shown = maskWanted && boundsShown_;
  if (key.shown) std::memcpy(key.mask, state.mask, DVR_GRID_CELLS);
  // The key holds all the mask picture depends on: on a change the picture is made again if shown,
  // and every row is marked since the mask may have covered any of them.
  if (!(key == maskKey_)) {
    if (key.shown) {
      std::vector<uint8_t> straight(static_cast<size_t>(W) * H * 4);
      MaskPicture(state, straight.data(), W);
      mask_.resize(static_cast<size_t>(W) * H);
      for (size_t i = 0; i < mask_.size(); ++i) mask_[i] = Pack(&straight[i * 4]);
      ++maskBuilds_;
    }
    maskKey_ = key;
    MarkRows(0, H);
  }
  maskShown_ = key.shown;

  // The record light and the activity bar: the rows of those that moved or changed colour.
  dvrOverlayState others = state;
  // Only the record light and the activity bar are left, as the other layers are handled here on
  // their own.
  others.showMotionMap = others.showMotionMask = others.showStatistics = false;
  BuildOverlay(others, prims_);
  if (!SamePrims(prims_, shownPrims_)) {
    // Rows of both the new and the previous prims are marked, so pixels a moved or removed prim
    // leaves get cleared.
    for (const std::vector<dvrOverlayPrim>* list : {&prims_, &shownPrims_}) {
      for (const dvrOverlayPrim& p : *list) {
        int y0, y1;
        PrimRows(p, y0, y1);
        MarkRows(y0, y1);
      }
    }
    shownPrims_ = prims_;
    primColours_.resize(prims_.size());
    for (size_t i = 0; i < prims_.size(); ++i) {
      const dvrOverlayPrim& p = prims_[i];
      const uint8_t c[4] = {Byte(p.r), Byte(p.g), Byte(p.b), Byte(p.a)};
      primColours_[i] = Pack(c);
    }
  }

  // The statistics: the rows whose glyphs were redrawn.
  if (state.showStatistics) {
    // Emptied here and widened by RedrawStatistics to the rows it redraws this call.
    changedY0_ = statisticsHeight_;
    changedY1_ = 0;
    statisticsRebuilt_ = false;
    const int oldHeight = shownStatisticsHeight_;
    // Lines are patched in place only when the box exists for this font with as many lines;
    // otherwise, or when UpdateStatistics finds a changed glyph past the box, it is built anew.
    const bool sameLayout = statisticsMade_ && font == statisticsFont_ && statistics.size() == statisticsLines_.size();
    if (!sameLayout || (statistics != statisticsLines_ && !UpdateStatistics(statistics, tables))) {
      BuildStatistics(statistics, font, tables);
      statisticsRebuilt_ = true;
    }
    shownStatisticsHeight_ = statisticsHeight_;
    // A box built anew may be of another size: its rows and the ones it left are made whole.
    if (statisticsRebuilt_ || oldHeight != statisticsHeight_) {
      MarkRows(0, std::max(oldHeight, statisticsHeight_));
    }
  } else if (shownStatisticsHeight_) {
    // The box was switched off: its rows are marked once so ComposeRow clears them.
    MarkRows(0, shownStatisticsHeight_);
    shownStatisticsHeight_ = 0;
  }
  // False only when nothing is shown and no row waits to be cleared, letting Paint skip every row.
  return motionOn || maskShown_ || !prims_.empty() || shownStatisticsHeight_ > 0 ||
         std::find(dirty_.begin(), dirty_.end(), 1) != dirty_.end();
}

// Clears the pixels this row's last composition touched, then lays motion cells, mask and prims in
// BuildOverlay's order, keeping the x range touched in baseSpans_.
void dvrPictureOverlay::ComposeBase(int y) {
  const int W = width_;
  uint32_t* row = &base_[static_cast<size_t>(y) * W];
  Span& span = baseSpans_[y];
  std::fill(row + span.x0, row + span.x1, 0u);
  int x0 = W, x1 = 0;
  auto extend = [&](int a, int b) {
    x0 = std::min(x0, a);
    x1 = std::max(x1, b);
  };
  const int r = cellOfRow_[y];
  if (rowHasMotion_[r]) {
    const uint32_t* cells = motionCells_ + r * DVR_GRID_COLUMNS;
    for (int c = 0; c < gridWidth_; ++c) {
      if (!cells[c]) continue;
      // Motion cells go first onto a cleared row, so they are written rather than blended.
      std::fill(row + cellX_[c], row + cellX_[c + 1], cells[c]);
      extend(cellX_[c], cellX_[c + 1]);
    }
  }
  // The mask picture is blended only inside CellBounds' rectangle; outside it the picture is
  // transparent.
  if (maskShown_ && y >= masked_.y0 && y < masked_.y1) {
    const size_t at = static_cast<size_t>(y) * W + masked_.x0;
    OverRow(reinterpret_cast<uint8_t*>(row + masked_.x0), reinterpret_cast<const uint8_t*>(&mask_[at]),
            masked_.x1 - masked_.x0);
    extend(masked_.x0, masked_.x1);
  }
  for (size_t i = 0; i < prims_.size(); ++i) {
    const dvrOverlayPrim& p = prims_[i];
    const uint32_t colour = primColours_[i];
    auto set = [&](int a, int b) {
      a = std::max(a, 0);
      b = std::min(b, W);
      if (a >= b) return;
      extend(a, b);
      // An opaque colour over anything is the colour itself, so it is written; others are blended
      // through primRow_, a row of that colour.
      if ((colour >> 24) == 255) {
        std::fill(row + a, row + b, colour);
        return;
      }
      primRow_.assign(static_cast<size_t>(b - a), colour);
      OverRow(reinterpret_cast<uint8_t*>(row + a), reinterpret_cast<const uint8_t*>(primRow_.data()), b - a);
    };
    if (p.kind == dvrOverlayPrim::kFill) {
      if (y >= p.y0 && y < p.y1) set(p.x0, p.x1);
      continue;
    }
    // The outline on the pixels a software GL lights for that line strip in the 2D set-up: the
    // top row from x0 - 1, the right column at x1 - 1 down to y1, the bottom row at y1, the left
    // column at x0 - 1.
    if (y == p.y0) set(p.x0 - 1, p.x1);
    if (y == p.y1) set(p.x0, p.x1);
    if (y >= p.y0 && y <= p.y1) set(p.x1 - 1, p.x1);
    if (y >= p.y0 && y < p.y1) set(p.x0 - 1, p.x0);
  }
  // An empty span means the row holds nothing and PaintRow skips it.
  span = x0 < x1 ? Span{x0, x1} : Span{};
}

// base_ stays apart from layer_ so a statistics change can recompose part of a row over it without
// redoing the base.
void dvrPictureOverlay::ComposeRow(int y) {
  ComposeBase(y);
  const size_t at = static_cast<size_t>(y) * width_;
  uint32_t* row = &layer_[at];
  Span& span = spans_[y];
  std::fill(row + span.x0, row + span.x1, 0u);
  span = baseSpans_[y];
  std::copy(&base_[at + span.x0], &base_[at + span.x1], row + span.x0);
  if (y < shownStatisticsHeight_) {
    const int n = std::min(statisticsWidth_, width_);
    OverRow(reinterpret_cast<uint8_t*>(row),
            reinterpret_cast<const uint8_t*>(&statisticsLayer_[static_cast<size_t>(y) * statisticsWidth_]), n);
    // The box starts at x 0, so the span starts there and reaches at least the box's width.
    span = span.x0 < span.x1 ? Span{0, std::max(span.x1, n)} : Span{0, n};
  }
  dirty_[y] = 0;
  partDirty_[y] = Span{};
}

// Redoes only [x0, x1) of a row the statistics changed in: base pixels copied back, then the box
// over them; the row's span is left as ComposeRow set it.
void dvrPictureOverlay::ComposePart(int y, int x0, int x1) {
  partDirty_[y] = Span{};
  // Clamped to the box and the view; rows below the shown box have nothing to redo.
  x1 = std::min({x1, statisticsWidth_, width_});
  if (y >= shownStatisticsHeight_ || x0 >= x1) return;
  const size_t at = static_cast<size_t>(y) * width_;
  std::copy(&base_[at + x0], &base_[at + x1], &layer_[at + x0]);
  OverRow(reinterpret_cast<uint8_t*>(&layer_[at + x0]),
          reinterpret_cast<const uint8_t*>(&statisticsLayer_[static_cast<size_t>(y) * statisticsWidth_ + x0]),
          x1 - x0);
}


void dvrPictureOverlay::PaintRow(int y, uint8_t* row) {
  if (y < 0 || y >= height_) return;
  // A fully dirty row takes precedence, and ComposeRow clears any part mark with it.
  if (dirty_[y]) {
    ComposeRow(y);
  } else if (partDirty_[y].x0 < partDirty_[y].x1) {
    ComposePart(y, partDirty_[y].x0, partDirty_[y].x1);
  }
  const Span s = spans_[y];
  if (s.x0 >= s.x1) return;
  // Only the span is blended onto the caller's row; the rest stays as the picture had it.
  OverRow(row + static_cast<size_t>(s.x0) * 4,
          reinterpret_cast<const uint8_t*>(&layer_[static_cast<size_t>(y) * width_ + s.x0]), s.x1 - s.x0);
}

namespace {
constexpr int kBoxWidth = 250, kBoxHeight = 60;
}  // namespace

void dvrPictureOverlay::BuildStatistics(const std::vector<std::string>& lines, const uint8_t* font,
                                        const dvrFontTables& tables) {
  // Box and glyph quads as the GL draws them; a glyph of the font's own size samples one texel a
  // pixel.
  int w = kBoxWidth, h = kBoxHeight;
  lineGlyphs_.resize(lines.size());
  // The box is at least 250 x 60 and grows to hold every glyph: line n starts at y = 2 + 11n, so a
  // fifth line (n = 4) ends at 46 + 16 = 62 and makes the box 62 high.
  for (size_t n = 0; n < lines.size(); ++n) {
    LayoutText(ToFontBytes(lines[n]), DVR_STATS_X, DVR_STATS_Y + DVR_STATS_LINE * static_cast<int>(n),
               DVR_STATS_GLYPH, DVR_STATS_SPACING, DVR_STATS_LINE_HEIGHT, tables, lineGlyphs_[n]);
    for (const dvrGlyphQuad& q : lineGlyphs_[n]) {
      w = std::max(w, q.x1);
      h = std::max(h, q.y1);
    }
  }
  // glyphRows_ depends only on the font's pixels, so it is kept while the font pointer stays the
  // same; a null font leaves every row 0.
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
  statisticsLayer_.assign(static_cast<size_t>(w) * h, 0);
  statisticsWidth_ = w;
  statisticsHeight_ = h;
  statisticsLines_ = lines;
  statisticsFont_ = font;
  statisticsMade_ = true;
  RedrawStatistics(0, 0, w, h);
  ++statisticsBuilds_;
}

// Lines must have as many entries as statisticsLines_, which Begin checks. Returns false before
// redrawing anything when a changed line's glyphs reach past the box, for the caller to build it
// anew.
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
    // k counts leading glyphs with the same cell and position, whose pixels are already right; a
    // line changing only in a digit is redrawn from that digit to its end.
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
    // The swap keeps the old glyph storage in glyphs_ for the next line.
    lineGlyphs_[n].swap(glyphs_);
    if (r.x0 < r.x1 && r.y0 < r.y1) dirty.push_back(r);
  }
  statisticsLines_ = lines;
  for (const Rect& r : dirty) RedrawStatistics(std::max(r.x0, 0), std::max(r.y0, 0), r.x1, r.y1);
  ++statisticsUpdates_;
  return true;
}

// Draws the area in straight colour, stores it premultiplied in statisticsLayer_ and marks it in
// partDirty_ of each row inside the view, so PaintRow redoes only that part.
void dvrPictureOverlay::RedrawStatistics(int x0, int y0, int x1, int y1) {
  DrawStatistics(x0, y0, x1, y1);
  // The box holds few colours: each premultiplied once a run.
  uint32_t straight = 0, packed = 0;
  for (int y = y0; y < y1; ++y) {
    const size_t at = static_cast<size_t>(y) * statisticsWidth_;
    for (int x = x0; x < x1; ++x) {
      uint32_t v;
      std::memcpy(&v, &statistics_[(at + x) * 4], 4);
      // Consecutive equal pixels reuse the last conversion; a zero pixel stays zero.
      if (v != straight) {
        straight = v;
        packed = v ? Pack(&statistics_[(at + x) * 4]) : 0;
      }
      statisticsLayer_[at + x] = packed;
    }
    if (y < height_ && !dirty_.empty()) {
      Span& part = partDirty_[y];
      // Merges with an earlier mark on the same row: [10, 30) then [20, 50) give [10, 50).
      part = part.x0 < part.x1 ? Span{std::min(part.x0, x0), std::max(part.x1, x1)} : Span{x0, x1};
    }
  }
  changedY0_ = std::min(changedY0_, y0);
  changedY1_ = std::max(changedY1_, y1);
}

// Works in straight colour in statistics_: clears the area, shades the part inside the 250 x 60
// box with alpha Byte(0.3) = 77, then sets lit glyph pixels opaque white.
void dvrPictureOverlay::DrawStatistics(int x0, int y0, int x1, int y1) {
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
      // i0 and i1 are the glyph's columns inside the area.
      if (q.x1 <= x0 || q.x0 >= x1 || q.y1 <= y0 || q.y0 >= y1) continue;
      const int size = q.x1 - q.x0;
      const int i0 = std::max(0, x0 - q.x0), i1 = std::min(q.x1, x1) - q.x0;
      // The mask holds bits i0 to i1 - 1: a glyph at x 2 with the area from x 5 to 10 gives i0 =
      // 3, i1 = 8 and bits 3 to 7.
      if (size == DVR_FONT_CELL && q.y1 - q.y0 == DVR_FONT_CELL) {
        // The statistics' glyphs are of the font's own size: one texel a pixel, its lit bits.
        const unsigned inside = ((1u << i1) - 1) & ~((1u << i0) - 1);
        for (int j = std::max(0, y0 - q.y0); j < std::min(q.y1, y1) - q.y0; ++j) {
          uint8_t* out = &statistics_[(static_cast<size_t>(q.y0 + j) * w + q.x0) * 4];
          for (unsigned bits = glyphRows_[static_cast<size_t>(q.cell) * DVR_FONT_CELL + j] & inside; bits;
               bits &= bits - 1) {
            // __builtin_ctz finds the lowest lit column left and bits &= bits - 1 drops it.
            std::memset(out + __builtin_ctz(bits) * 4, 255, 4);
          }
        }
        continue;
      }
      const int tx = (q.cell % 16) * DVR_FONT_CELL, ty = (q.cell / 16) * DVR_FONT_CELL;
      // Other sizes take the nearest texel: at size 32 pixel k shows texel k / 2.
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
