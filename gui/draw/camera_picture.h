// A camera's picture as the camera view draws it: converted to RGB24 (or RGBA) and copied, with
// the motion grid and mask, under the buffers' lock, so drawing never reads buffers that a
// capture thread or a camera's Setup is changing. GL and toolkit free.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/image_buffers.h"
#include "gui/draw/gl_overlay.h"

class dvrCameraPicture {
 public:
  // kRgba: R, G, B, 255 per pixel, the layout a software GL stores its RGBA textures in, so that
  // an upload is a plain copy instead of a conversion per pixel.
  // kBgrx: B, G, R, 255, a cairo RGB24 surface's pixels in memory on a little-endian machine.
  enum Layout : uint8_t { kRgb24, kRgba, kBgrx };

  // Copies the current picture at target's size, or at UploadSize of the picture when target is
  // empty; with grids also the motion grid, the mask and the grid size in use. False (nothing
  // usable copied) for an empty set or a picture that cannot be converted.
  bool Take(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, Layout layout = kRgb24);
  // The same at target's size (which must not be empty), interpolated bilinearly from the whole
  // picture as a stretched texture samples it, in kRgba: the look of an enlarged view.
  bool TakeBilinear(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids);
  // The picture at target's size (not empty) written straight into dst, rows stride bytes apart,
  // in kBgrx: the nearest pixels as Take picks them, or interpolated as TakeBilinear. Once the
  // grids are copied (as Take copies them) and before the first row, begin is called; when it is
  // true, row(y, pixels) follows each row written, while the row is still in the cache. Nothing
  // is kept in pixels.
  bool TakeInto(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, bool bilinear, uint8_t* dst,
                int stride, const std::function<bool()>& begin, const std::function<void(int, uint8_t*)>& row);

  int width = 0, height = 0;  // the camera's picture
  dvrPictureSize copied;      // the size of pixels
  std::vector<uint8_t> pixels;  // in the layout asked for, rows top first; kept from frame to frame
  uint8_t motion[DVR_GRID_CELLS] = {};
  uint8_t mask[DVR_GRID_CELLS] = {};
  int gridWidth = DVR_GRID_COLUMNS, gridHeight = DVR_GRID_ROWS;

 private:
  // Sets the size and the picks for target; the buffers' lock is held. False for no picture.
  bool Prepare(dvrImageBuffers& buffers, dvrPictureSize target, Layout layout);
  // Output row j of the picture Prepare set up, into out in layout.
  void WriteRow(int j, uint8_t* out, Layout layout);
  void CopyGrids(dvrImageBuffers& buffers);
  // The whole picture into source_ in layout for a bilinear scale to target; from is its size.
  // copied becomes target. False for no picture.
  bool TakeSource(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, Layout layout,
                  dvrPictureSize& from);

  std::vector<int> rows_, columns_;  // per copied row its source row, per column its source byte
  std::vector<int> picks_;           // per column its source pixel
  std::vector<uint8_t> row_;         // one source row in RGB24
  std::vector<uint32_t> wide_;       // the same in kBgrx
  const uint8_t* whole_ = nullptr;   // the picture in RGB24 when it is not UYVY
  const uint8_t* packed_ = nullptr;   // the UYVY picture, converted a row at a time
  std::vector<uint8_t> source_;      // the whole picture in kRgba or kBgrx, for the bilinear scale
  // Per output column its left and right source pixels' bytes, and four times the right one's weight
  // in 1/256.
  std::vector<int> spans_;
  std::vector<uint16_t> weights_;
  std::vector<uint16_t> upper_, lower_;  // two source rows scaled across, 256 times the bytes
};

// Scales an RGBA picture of sw x sh to dw x dh bilinearly, pixel centres on pixel centres and the
// edges clamped (a texture's linear filter with clamped edges). spans, weights and the two rows
// are working storage kept by the caller.
void ScaleBilinearRgba(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, std::vector<int>& spans,
                       std::vector<uint16_t>& weights, std::vector<uint16_t>& upper, std::vector<uint16_t>& lower);
// The same into rows dstStride bytes apart, row(y, pixels) after each (when set). The four bytes
// of a pixel are scaled alike whatever their order.
void ScaleBilinear4(const uint8_t* src, int sw, int sh, uint8_t* dst, int dstStride, int dw, int dh,
                    std::vector<int>& spans, std::vector<uint16_t>& weights, std::vector<uint16_t>& upper,
                    std::vector<uint16_t>& lower, const std::function<void(int, uint8_t*)>& row);
