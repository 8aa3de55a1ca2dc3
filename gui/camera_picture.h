// A camera's picture as the camera view draws it: converted to RGB24 and copied, with the motion
// grid and mask, under the buffers' lock, so drawing never reads buffers that a capture thread or
// a camera's Setup is changing. GL and toolkit free.
#pragma once
#include <cstdint>
#include <vector>

#include "capture/image_buffers.h"
#include "gui/gl_overlay.h"

class dvrCameraPicture {
 public:
  // Copies the current picture at target's size, or at UploadSize of the picture when target is
  // empty; with grids also the motion grid, the mask and the grid size in use. False (nothing
  // usable copied) for an empty set or a picture that cannot be converted.
  bool Take(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids);

  int width = 0, height = 0;  // the camera's picture
  dvrPictureSize copied;      // the size of pixels
  std::vector<uint8_t> pixels;  // RGB24, rows top first; its storage is kept from frame to frame
  uint8_t motion[DVR_GRID_CELLS] = {};
  uint8_t mask[DVR_GRID_CELLS] = {};
  int gridWidth = DVR_GRID_COLUMNS, gridHeight = DVR_GRID_ROWS;
};
