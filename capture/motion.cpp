#include "capture/motion.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define DVR_MOTION_SIMD 1
#endif

dvrMotionGeometry MotionGeometry(int width, int height) {
  dvrMotionGeometry g;
  if (width < 1 || height < 1) return g;
  g.sx = (width + DVR_GRID_COLUMNS - 1) / DVR_GRID_COLUMNS;
  g.sy = (height + DVR_GRID_ROWS - 1) / DVR_GRID_ROWS;
  g.columns = width / g.sx < DVR_GRID_COLUMNS ? width / g.sx : DVR_GRID_COLUMNS;
  g.rows = height / g.sy < DVR_GRID_ROWS ? height / g.sy : DVR_GRID_ROWS;
  return g;
}

namespace {

// What the kernel needs after its parameters were checked.
struct KernelCall {
  const uint8_t* current;
  const uint8_t* reference;
  int width, height, bytesPerPixel, sampleOffset;
  const uint8_t* mask;
  uint8_t* grid;
  int sens1, sens2, edge, tol;
  dvrMotionGeometry g;
};

// A cell's sum to its value in the grid: divided, capped, masked, small values dropped.
inline int CellValue(const KernelCall& k, int r, int c, int sum) {
  sum /= k.sens1;
  int v = sum > 255 ? 255 : sum;
  const int cell = r * DVR_GRID_COLUMNS + c;
  if (k.mask && k.mask[cell] > 0) v = 0;
  if (v < 3) v = 0;
  k.grid[cell] = static_cast<uint8_t>(v);
  return v;
}

inline int32_t Result(const KernelCall& k, int64_t total) {
  total /= k.sens2;
  return total > k.tol ? static_cast<int32_t>(total) : 0;
}

// One cell row's eight samples at picture row y, their columns clamped into the picture.
inline int ClampedRowSum(const KernelCall& k, int x0, int y) {
  const size_t b = static_cast<size_t>(k.bytesPerPixel);
  const size_t row = static_cast<size_t>(y) * k.width * b + k.sampleOffset;
  int sum = 0;
  for (int j = 0; j < 8; ++j) {
    const int x = x0 + j < k.width ? x0 + j : k.width - 1;
    sum += std::abs(k.current[row + x * b] - k.reference[row + x * b]) >> k.edge;
  }
  return sum;
}

int32_t ScalarKernel(const KernelCall& k) {
  const dvrMotionGeometry& g = k.g;
  const size_t b = static_cast<size_t>(k.bytesPerPixel);
  const size_t rowBytes = static_cast<size_t>(k.width) * b;
  size_t offset[64];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) offset[i * 8 + j] = i * rowBytes + j * b + k.sampleOffset;
  int64_t total = 0;
  for (int r = 0; r < g.rows; ++r) {
    const int y0 = r * g.sy;
    for (int c = 0; c < g.columns; ++c) {
      const int x0 = c * g.sx;
      int sum = 0;
      if (x0 + 7 < k.width && y0 + 7 < k.height) {
        const size_t base = y0 * rowBytes + x0 * b;
        const uint8_t* cur = k.current + base;
        const uint8_t* ref = k.reference + base;
        for (int s = 0; s < 64; ++s) sum += std::abs(cur[offset[s]] - ref[offset[s]]) >> k.edge;
      } else {
        // The cell's samples reach past the picture: take the nearest row and column inside.
        for (int i = 0; i < 8; ++i) sum += ClampedRowSum(k, x0, y0 + i < k.height ? y0 + i : k.height - 1);
      }
      total += CellValue(k, r, c, sum);
    }
  }
  return Result(k, total);
}

#if DVR_MOTION_SIMD
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// The shifted differences of one cell row's 8 samples, summed into the two 64-bit halves. The
// row's 8 pixels are read whole (16 or 24 bytes, never past the eighth pixel); keep0 and keep1
// select the sampled byte of each pixel and drop the bits a 16-bit shift moves across bytes.
template <int B>
inline __m128i CellRow(const uint8_t* cur, const uint8_t* ref, __m128i shift, __m128i keep0, __m128i keep1) {
  const __m128i lo = AbsDiff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref)));
  __m128i d = _mm_and_si128(_mm_srl_epi16(lo, shift), keep0);
  if (B == 3) {
    const __m128i hi = AbsDiff(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur + 16)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ref + 16)));
    // The samples of the last 8 bytes sit at byte positions the first 16 bytes leave free.
    d = _mm_or_si128(d, _mm_and_si128(_mm_srl_epi16(hi, shift), keep1));
  }
  return _mm_sad_epu8(d, _mm_setzero_si128());
}

inline int Lanes(__m128i v) { return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v))); }

// Cell by cell, eight picture rows at a time, like the definition. The rows of the next grid row
// are asked for while this one is summed: a picture grabbed by another camera's time is rarely
// still in the cache, and at the larger sizes the sampled rows are too far apart for the
// processor to guess them.
template <int B>
int32_t VectorKernel(const KernelCall& k) {
  const dvrMotionGeometry& g = k.g;
  const size_t rowBytes = static_cast<size_t>(k.width) * B;
  const __m128i shift = _mm_cvtsi32_si128(k.edge);
  alignas(16) uint8_t keepBytes[32] = {};
  const uint8_t bits = static_cast<uint8_t>(0xFF >> k.edge);
  for (int j = 0; j < 16; ++j) keepBytes[j] = j % B == k.sampleOffset ? bits : 0;
  for (int j = 0; j < 8; ++j) keepBytes[16 + j] = (16 + j) % B == k.sampleOffset ? bits : 0;
  const __m128i keep0 = _mm_load_si128(reinterpret_cast<const __m128i*>(keepBytes));
  const __m128i keep1 = _mm_load_si128(reinterpret_cast<const __m128i*>(keepBytes + 16));
  // Columns whose eight samples lie inside the picture row; the others are clamped as in the scalar path.
  int inside = 0;
  while (inside < g.columns && inside * g.sx + 7 < k.width) ++inside;
  const size_t cellStep = static_cast<size_t>(g.sx) * B;
  auto rowAt = [&](int y) { return static_cast<size_t>(y < k.height ? y : k.height - 1) * rowBytes; };
  int64_t total = 0;
  for (int r = 0; r < g.rows; ++r) {
    const int y0 = r * g.sy;
    const bool more = r + 1 < g.rows;
    size_t rows[8], next[8];
    for (int i = 0; i < 8; ++i) {
      rows[i] = rowAt(y0 + i);
      next[i] = rowAt(y0 + g.sy + i);
    }
    for (int c = 0; c < g.columns; ++c) {
      int sum = 0;
      if (c < inside) {
        const size_t x = c * cellStep;
        __m128i acc = _mm_setzero_si128();
        for (int i = 0; i < 8; ++i) {
          if (more) {
            _mm_prefetch(reinterpret_cast<const char*>(k.current + next[i] + x), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(k.reference + next[i] + x), _MM_HINT_T0);
          }
          acc = _mm_add_epi32(acc, CellRow<B>(k.current + rows[i] + x, k.reference + rows[i] + x, shift, keep0, keep1));
        }
        sum = Lanes(acc);
      } else {
        for (int i = 0; i < 8; ++i) sum += ClampedRowSum(k, c * g.sx, y0 + i < k.height ? y0 + i : k.height - 1);
      }
      total += CellValue(k, r, c, sum);
    }
  }
  return Result(k, total);
}
#endif

bool Prepare(KernelCall& k, int* gridWidth, int* gridHeight) {
  if (k.sens1 < 1) k.sens1 = 1;
  if (k.sens2 < 1) k.sens2 = 1;
  if (k.edge > 7) return false;
  if (k.edge < 0) k.edge = 0;
  if (!k.current || !k.reference || !k.grid || k.width < 1 || k.height < 1 || k.bytesPerPixel < 1 ||
      k.sampleOffset < 0 || k.sampleOffset >= k.bytesPerPixel)
    return false;
  k.g = MotionGeometry(k.width, k.height);
  if (gridWidth) *gridWidth = k.g.columns;
  if (gridHeight) *gridHeight = k.g.rows;
  return true;
}

}  // namespace

int32_t MotionKernelScalar(const uint8_t* current, const uint8_t* reference, int width, int height, int bytesPerPixel,
                           int sampleOffset, const uint8_t* mask, uint8_t* grid, int sens1, int sens2, int edge,
                           int tol, int* gridWidth, int* gridHeight) {
  KernelCall k{current, reference, width, height, bytesPerPixel, sampleOffset, mask, grid, sens1, sens2, edge, tol, {}};
  if (!Prepare(k, gridWidth, gridHeight)) return 0;
  return ScalarKernel(k);
}

int32_t MotionKernel(const uint8_t* current, const uint8_t* reference, int width, int height, int bytesPerPixel,
                     int sampleOffset, const uint8_t* mask, uint8_t* grid, int sens1, int sens2, int edge, int tol,
                     int* gridWidth, int* gridHeight) {
  KernelCall k{current, reference, width, height, bytesPerPixel, sampleOffset, mask, grid, sens1, sens2, edge, tol, {}};
  if (!Prepare(k, gridWidth, gridHeight)) return 0;
#if DVR_MOTION_SIMD
  if (k.bytesPerPixel == 2) return VectorKernel<2>(k);
  if (k.bytesPerPixel == 3) return VectorKernel<3>(k);
#endif
  return ScalarKernel(k);
}

int32_t dvrImageBuffers::DetectMotion(int mode, int sens1, int sens2, int edge, int tol) {
  if (mode != 2 || !IsAllocated()) return 0;
  int sample;
  switch (format_) {
    case DVR_PIXEL_UYVY: sample = 1; break;
    case DVR_PIXEL_RGB24: sample = 0; break;
    case DVR_PIXEL_BGR24: sample = 2; break;
    default: return 0;
  }
  return CompareToReference(ring_[0], reference_, sens1, sens2, edge, tol, sample);
}

int32_t dvrImageBuffers::CompareToReference(const uint8_t* current, const uint8_t* reference, int sens1, int sens2,
                                            int edge, int tol, int sampleOffset) {
  if (!IsAllocated()) return 0;
  if (gridBehindBits_) UnpackMotion();
  std::memcpy(motion_[1], motion_[0], DVR_GRID_CELLS);
  std::memset(motion_[0], 0, DVR_GRID_CELLS);
  int gw = gridWidth_, gh = gridHeight_;
  const int32_t result = MotionKernel(current, reference, width_, height_, bytesPerPixel_, sampleOffset, mask_,
                                      motion_[0], sens1, sens2, edge, tol, &gw, &gh);
  gridWidth_ = gw;
  gridHeight_ = gh;
  return result;
}

void dvrImageBuffers::StoreReference() {
  if (!IsAllocated()) return;
  // The test reads eight rows of eight pixels at each cell's corner and nothing else (rows and
  // columns past an edge are taken from the last one inside): only those are copied. At the
  // sizes whose cells are at most 8 x 8 that is the whole picture.
  const dvrMotionGeometry g = MotionGeometry(width_, height_);
  if (g.sx <= 8 && g.sy <= 8) {
    std::memcpy(reference_, ring_[0], GetPictureBytes());
    return;
  }
  const size_t b = static_cast<size_t>(bytesPerPixel_);
  const size_t rowBytes = static_cast<size_t>(width_) * b;
  for (int r = 0; r < g.rows; ++r)
    for (int i = 0; i < 8; ++i) {
      const int y = r * g.sy + i < height_ ? r * g.sy + i : height_ - 1;
      const uint8_t* from = ring_[0] + static_cast<size_t>(y) * rowBytes;
      uint8_t* to = reference_ + static_cast<size_t>(y) * rowBytes;
      if (g.sx <= 8) {
        std::memcpy(to, from, rowBytes);
        continue;
      }
      for (int c = 0; c < g.columns; ++c) {
        const size_t x = static_cast<size_t>(c) * g.sx;
        const size_t n = std::min<size_t>(8, static_cast<size_t>(width_) - x);
        std::memcpy(to + x * b, from + x * b, n * b);
      }
    }
}

void dvrImageBuffers::PackMotion() {
  if (!IsAllocated()) return;
  if (gridBehindBits_) UnpackMotion();
  for (int k = 0; k < DVR_MOTION_BYTES; ++k) {
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i)
      if (motion_[0][k * 8 + i] > DVR_MOTION_BIT_THRESHOLD) bits |= static_cast<uint8_t>(1u << i);
    packedMotion_[k] = bits;
  }
}

namespace {
// The eight cells of a byte of motion bits, as eight grid bytes in memory order.
struct UnpackTable {
  uint64_t cells[256];
  UnpackTable() {
    for (int v = 0; v < 256; ++v) {
      uint8_t b[8];
      for (int i = 0; i < 8; ++i) b[i] = (v >> i) & 1 ? DVR_MOTION_BIT_THRESHOLD + 1 : 0;
      std::memcpy(&cells[v], b, 8);
    }
  }
};
const UnpackTable kUnpack;
}  // namespace

// A playback camera unpacks every frame it passes over, so eight cells go in one step.
void dvrImageBuffers::UnpackMotion() {
  if (!IsAllocated()) return;
  static_assert(DVR_GRID_CELLS == DVR_MOTION_BYTES * 8);
  for (int k = 0; k < DVR_MOTION_BYTES; ++k) std::memcpy(motion_[0] + k * 8, &kUnpack.cells[packedMotion_[k]], 8);
  gridBehindBits_ = false;
}

void dvrImageBuffers::SetMotionBits(const uint8_t* bits) {
  if (!IsAllocated() || !bits) return;
  std::memcpy(packedMotion_, bits, DVR_MOTION_BYTES);
  gridBehindBits_ = true;
}

int dvrImageBuffers::ClearMask() {
  if (mask_) std::memset(mask_, 0, DVR_GRID_CELLS);
  return 0;
}

namespace {
uint8_t MaskValue(int value) {
  return static_cast<uint8_t>(value < 0 ? 0 : (value > DVR_MASK_MAX_VALUE ? DVR_MASK_MAX_VALUE : value));
}
}  // namespace

void dvrImageBuffers::SetMaskCell(int column, int row, int value) {
  if (!mask_ || column < 0 || column >= DVR_GRID_COLUMNS || row < 0 || row >= DVR_GRID_ROWS) return;
  mask_[row * DVR_GRID_COLUMNS + column] = MaskValue(value);
}

void dvrImageBuffers::SetMaskText(int k, const char* text) {
  if (!mask_ || !text || k < 0 || k >= DVR_MASK_TEXTS) return;
  if (std::strlen(text) != static_cast<size_t>(DVR_MASK_TEXT_LENGTH)) return;
  uint8_t* rows = mask_ + k * DVR_MASK_TEXT_LENGTH;
  for (int i = 0; i < DVR_MASK_TEXT_LENGTH; ++i) rows[i] = MaskValue(static_cast<unsigned char>(text[i]) - 'A');
}

void dvrImageBuffers::GetMaskText(int k, char* out) const {
  if (!out) return;
  out[0] = '\0';
  if (!mask_ || k < 0 || k >= DVR_MASK_TEXTS) return;
  const uint8_t* rows = mask_ + k * DVR_MASK_TEXT_LENGTH;
  for (int i = 0; i < DVR_MASK_TEXT_LENGTH; ++i) out[i] = static_cast<char>('A' + rows[i]);
  out[DVR_MASK_TEXT_LENGTH] = '\0';
}

int dvrImageBuffers::HasMaskedMotion() const {
  if (!mask_ || !motion_[0]) return 0;
  if (gridBehindBits_) return HasMaskedMotionBits();
  // Tested for every frame a masked search passes over: whole rows of cells without a branch
  // a cell, so the compiler can take many at once.
  for (int row = 0; row < DVR_GRID_CELLS; row += DVR_GRID_COLUMNS) {
    unsigned hit = 0;
    for (int cell = row; cell < row + DVR_GRID_COLUMNS; ++cell)
      hit |= static_cast<unsigned>(mask_[cell] == 1) & static_cast<unsigned>(motion_[0][cell] > DVR_MOTION_BIT_THRESHOLD);
    if (hit) return 1;
  }
  return 0;
}

// Motion is sparse: only the cells whose bit is set are looked up in the mask, eight bytes of
// bits (64 cells) at a time.
int dvrImageBuffers::HasMaskedMotionBits() const {
  if (!mask_) return 0;
  auto anyPainted = [this](int first, uint64_t bits) {
    for (; bits; bits &= bits - 1)
      if (mask_[first + std::countr_zero(bits)] == 1) return true;
    return false;
  };
  int k = 0;
  for (; k + 8 <= DVR_MOTION_BYTES; k += 8) {
    uint64_t bits;
    std::memcpy(&bits, packedMotion_ + k, 8);
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    if (bits && anyPainted(k * 8, bits)) return 1;
  }
  for (; k < DVR_MOTION_BYTES; ++k)
    if (packedMotion_[k] && anyPainted(k * 8, packedMotion_[k])) return 1;
  return 0;
}
