/*
 * Fills a camera picture from image buffers under their recursive lock: the pixels converted to
 * RGB24 at the requested size, or at UploadSize when no size is given, and on request the motion
 * grid, the mask and the grid size.
 */
#include "gui/camera_picture.h"

#include <cstring>
#include <mutex>

// A target of 0 x 0 copies at UploadSize of the picture; an equal size converts the picture and
// copies it byte for byte, any other size has the buffers scale it.
bool dvrCameraPicture::Take(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids) {
  std::lock_guard<std::recursive_mutex> lock(buffers.Mutex());
  if (!buffers.IsAllocated()) return false;
  width = buffers.GetWidth();
  height = buffers.GetHeight();
  copied = target.width > 0 && target.height > 0 ? target : UploadSize(width, height);
  const size_t bytes = static_cast<size_t>(copied.width) * copied.height * 3;
  // Resized only when the byte count changes, so frames of one size reuse the storage.
  if (pixels.size() != bytes) pixels.resize(bytes);
  if (copied.width == width && copied.height == height) {
    const uint8_t* rgb = buffers.Convert(DVR_PIXEL_RGB24);
    if (!rgb) return false;
    std::memcpy(pixels.data(), rgb, bytes);
  } else if (!buffers.Scale(copied.width, copied.height, pixels.data(), DVR_PIXEL_RGB24)) {
    return false;
  }
  if (withGrids) {
    const uint8_t* m = buffers.GetBuffer(DVR_BUF_MOTION);
    const uint8_t* k = buffers.GetBuffer(DVR_BUF_MASK);
    // A grid that the buffers do not hold is copied as all zeros.
    if (m) std::memcpy(motion, m, DVR_GRID_CELLS); else std::memset(motion, 0, DVR_GRID_CELLS);
    if (k) std::memcpy(mask, k, DVR_GRID_CELLS); else std::memset(mask, 0, DVR_GRID_CELLS);
    gridWidth = buffers.GetGridWidth();
    gridHeight = buffers.GetGridHeight();
  }
  return true;
}
