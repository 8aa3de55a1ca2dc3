#include "capture/motion.h"

#include <cstdlib>
#include <cstring>

dvrMotionGeometry MotionGeometry(int width, int height) {
  dvrMotionGeometry g;
  if (width < 1 || height < 1) return g;
  g.sx = (width + DVR_GRID_COLUMNS - 1) / DVR_GRID_COLUMNS;
  g.sy = (height + DVR_GRID_ROWS - 1) / DVR_GRID_ROWS;
  g.columns = width / g.sx < DVR_GRID_COLUMNS ? width / g.sx : DVR_GRID_COLUMNS;
  g.rows = height / g.sy < DVR_GRID_ROWS ? height / g.sy : DVR_GRID_ROWS;
  return g;
}

int32_t MotionKernel(const uint8_t* current, const uint8_t* reference, int width, int height, int bytesPerPixel,
                     int sampleOffset, const uint8_t* mask, uint8_t* grid, int sens1, int sens2, int edge, int tol,
                     int* gridWidth, int* gridHeight) {
  if (sens1 < 1) sens1 = 1;
  if (sens2 < 1) sens2 = 1;
  if (edge > 7) return 0;
  if (edge < 0) edge = 0;
  if (!current || !reference || !grid || width < 1 || height < 1 || bytesPerPixel < 1 || sampleOffset < 0 ||
      sampleOffset >= bytesPerPixel)
    return 0;
  const dvrMotionGeometry g = MotionGeometry(width, height);
  if (gridWidth) *gridWidth = g.columns;
  if (gridHeight) *gridHeight = g.rows;

  const size_t b = static_cast<size_t>(bytesPerPixel);
  const size_t rowBytes = static_cast<size_t>(width) * b;
  size_t offset[64];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) offset[i * 8 + j] = i * rowBytes + j * b + sampleOffset;

  int64_t total = 0;
  for (int r = 0; r < g.rows; ++r) {
    const int y0 = r * g.sy;
    for (int c = 0; c < g.columns; ++c) {
      const int x0 = c * g.sx;
      int sum = 0;
      if (x0 + 7 < width && y0 + 7 < height) {
        const size_t base = y0 * rowBytes + x0 * b;
        const uint8_t* cur = current + base;
        const uint8_t* ref = reference + base;
        for (int k = 0; k < 64; ++k) sum += std::abs(cur[offset[k]] - ref[offset[k]]) >> edge;
      } else {
        // The cell's samples reach past the picture: take the nearest row and column inside.
        for (int i = 0; i < 8; ++i) {
          const int y = y0 + i < height ? y0 + i : height - 1;
          for (int j = 0; j < 8; ++j) {
            const int x = x0 + j < width ? x0 + j : width - 1;
            const size_t at = y * rowBytes + x * b + sampleOffset;
            sum += std::abs(current[at] - reference[at]) >> edge;
          }
        }
      }
      sum /= sens1;
      int v = sum > 255 ? 255 : sum;
      const int cell = r * DVR_GRID_COLUMNS + c;
      if (mask && mask[cell] > 0) v = 0;
      if (v < 3) v = 0;
      grid[cell] = static_cast<uint8_t>(v);
      total += v;
    }
  }
  total /= sens2;
  return total > tol ? static_cast<int32_t>(total) : 0;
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
  std::memcpy(motion_[1], motion_[0], DVR_GRID_CELLS);
  std::memset(motion_[0], 0, DVR_GRID_CELLS);
  int gw = gridWidth_, gh = gridHeight_;
  const int32_t result = MotionKernel(current, reference, width_, height_, bytesPerPixel_, sampleOffset, mask_,
                                      motion_[0], sens1, sens2, edge, tol, &gw, &gh);
  gridWidth_ = gw;
  gridHeight_ = gh;
  return result;
}

void dvrImageBuffers::PackMotion() {
  if (!IsAllocated()) return;
  for (int k = 0; k < DVR_MOTION_BYTES; ++k) {
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i)
      if (motion_[0][k * 8 + i] > DVR_MOTION_BIT_THRESHOLD) bits |= static_cast<uint8_t>(1u << i);
    packedMotion_[k] = bits;
  }
}

void dvrImageBuffers::UnpackMotion() {
  if (!IsAllocated()) return;
  for (int cell = 0; cell < DVR_GRID_CELLS; ++cell)
    motion_[0][cell] = (packedMotion_[cell / 8] >> (cell % 8)) & 1 ? DVR_MOTION_BIT_THRESHOLD + 1 : 0;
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
  for (int cell = 0; cell < DVR_GRID_CELLS; ++cell)
    if (mask_[cell] == 1 && motion_[0][cell] > DVR_MOTION_BIT_THRESHOLD) return 1;
  return 0;
}
