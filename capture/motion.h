// Motion test on the 44 x 36 grid: geometry and the kernel on a bare picture, for the buffer set's
// members and for callers with pictures of their own.
#pragma once
#include <cstdint>

#include "capture/image_buffers.h"

// Motion bits mark cells whose value is above this.
constexpr int DVR_MOTION_BIT_THRESHOLD = 10;
// Each mask text holds six grid rows of 44 cells.
constexpr int DVR_MASK_TEXT_LENGTH = 6 * DVR_GRID_COLUMNS;  // 264
constexpr int DVR_MASK_TEXTS = 6;
constexpr int DVR_MASK_MAX_VALUE = 8;

struct dvrMotionGeometry {
  int sx = 1;       // picture columns per grid column
  int sy = 1;       // picture rows per grid row
  int columns = 0;  // grid columns in use, at most 44
  int rows = 0;     // grid rows in use, at most 36
};
dvrMotionGeometry MotionGeometry(int width, int height);

// The comparison of current with reference (width x height pixels of bytesPerPixel bytes, sampled
// at byte sampleOffset of each pixel). grid (1584 cells) must be cleared by the caller; mask may
// be null. Samples never leave the picture: at sizes whose last cells reach past an edge they are
// taken from the nearest row or column inside. Returns the motion value, 0 for none; gridWidth and
// gridHeight receive the grid in use (left alone when edge is above 7). Pictures of 2 or 3 bytes per
// pixel are compared eight samples at a time.
int32_t MotionKernel(const uint8_t* current, const uint8_t* reference, int width, int height, int bytesPerPixel,
                     int sampleOffset, const uint8_t* mask, uint8_t* grid, int sens1, int sens2, int edge, int tol,
                     int* gridWidth, int* gridHeight);
// The same kernel one sample at a time: the definition the vector path is checked against.
int32_t MotionKernelScalar(const uint8_t* current, const uint8_t* reference, int width, int height,
                           int bytesPerPixel, int sampleOffset, const uint8_t* mask, uint8_t* grid, int sens1,
                           int sens2, int edge, int tol, int* gridWidth, int* gridHeight);
