/*
 * Turns a camera view's overlay state into plain data that a GL or software painter can draw:
 * texture sizes and corners for the picture, a list of fill, outline and cell-layer primitives in
 * drawing order, per-cell colours, a whole-view mask picture, the pixel bounds of nonzero cells
 * and the statistics text lines. Every grid function clamps the grid to at least 1 and at most
 * DVR_GRID_COLUMNS by DVR_GRID_ROWS. Each reads values at the fixed DVR_GRID_COLUMNS row stride
 * and puts cell edges at size * index / grid size in 64 bits, so they all agree on which pixels
 * belong to which cell.
 */
#include "gui/draw/gl_overlay.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/text.h"

// Doubles from 2 until it passes side, so the result is strictly larger: 300 gives 512, 512 gives
// 1024, and 1024 finds none and gives 0.
int TextureSide(int side) {
  if (side < 1) return 0;
  for (int t = 2; t <= DVR_MAX_TEXTURE_SIDE; t *= 2) {
    if (t > side) return t;
  }
  return 0;
}

// Both sides are scaled by the same 1023 / longer in 64-bit arithmetic, rounding down: 1920 x 1080
// gives 1023 x 575 (1080 * 1023 / 1920 = 575.4). The max with 1 keeps a very thin picture from
// losing a side.
dvrPictureSize UploadSize(int width, int height) {
  if (width < DVR_MAX_TEXTURE_SIDE && height < DVR_MAX_TEXTURE_SIDE) return {width, height};
  const int64_t longer = std::max(width, height);
  constexpr int64_t kLimit = DVR_MAX_TEXTURE_SIDE - 1;
  return {static_cast<int>(std::max<int64_t>(1, width * kLimit / longer)),
          static_cast<int>(std::max<int64_t>(1, height * kLimit / longer))};
}

float TextureCorner(int picture, int texture) {
  return texture > 0 ? static_cast<float>(picture) / static_cast<float>(texture) : 0.0f;
}

// p sweeps from 16 down to 0 and back over 32 frames, and segments within 5 of p glow, brightest
// at p: counter 37 gives p = |5 - 16| = 11, so segment 11 is 1.0, segment 9 is 4 / 6 and segment 5
// is 0.
float ActivityIntensity(uint32_t frameCounter, int segment) {
  const int p = std::abs(static_cast<int>(frameCounter % 32) - 16);
  const int k = std::max(0, 6 - std::abs(segment - p));
  return static_cast<float>(k) / 6.0f;
}

void BuildOverlay(const dvrOverlayState& s, std::vector<dvrOverlayPrim>& out) {
  using P = dvrOverlayPrim;
  out.clear();
  const int W = s.width, H = s.height;
  const int gw = std::clamp(s.gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(s.gridHeight, 1, DVR_GRID_ROWS);
  // 64-bit products keep a large view times an index from overflowing; cellX(gw) is exactly W, so
  // the last column ends at the view's edge.
  auto cellX = [&](int c) { return static_cast<int>(static_cast<int64_t>(W) * c / gw); };
  auto cellY = [&](int r) { return static_cast<int>(static_cast<int64_t>(H) * r / gh); };
  auto fill = [&](int x0, int y0, int x1, int y1, float r, float g, float b, float a, P::Blend blend = P::kAlpha) {
    out.push_back({P::kFill, blend, x0, y0, x1, y1, r, g, b, a});
  };
  auto outline = [&](int x0, int y0, int x1, int y1, float r, float g, float b) {
    out.push_back({P::kOutline, P::kAlpha, x0, y0, x1, y1, r, g, b, 1.0f});
  };

  auto cells = [&](P::Layer layer) {
    out.push_back({P::kCells, P::kAlpha, 0, 0, W, H, 1.0f, 1.0f, 1.0f, 1.0f, layer});
  };
  // The motion map is one kCells prim for the whole view, drawn only while the camera reports
  // motion.
  if (s.showMotionMap && s.motionFlag && s.motion) cells(P::kMotionLayer);
  if (s.showMotionMask && s.mask) {
    // The mask's cell layer waits for the first masked cell, so a mask with no cell set adds no
    // prims at all.
    bool any = false;
    for (int row = 0; row < gh; ++row) {
      for (int col = 0; col < gw; ++col) {
        if (s.mask[row * DVR_GRID_COLUMNS + col] == 0) continue;
        if (!any) cells(P::kMaskLayer);  // the darkened cells first, then the lit insides
        any = true;
        // Each masked cell's inside, inset one pixel on every side so a 1-pixel darkened edge
        // stays; added over the darkened layer it gives the look MaskPicture reproduces in one
        // layer.
        fill(cellX(col) + 1, cellY(row) + 1, cellX(col + 1) - 1, cellY(row + 1) - 1, 1.0f, 0.6f, 0.4f, 0.5f,
             P::kAdditive);
        out.back().layer = P::kMaskLayer;
      }
    }
  }
  if (s.motionFlag && s.showCamRec) {
    // A 12 x 12 red square 20 pixels in from the bottom right corner with a small highlight,
    // framed by a white outline and a black one a pixel further out.
    const int x = W - 20, y = H - 20;
    fill(x, y, x + 12, y + 12, 1.0f, 0.0f, 0.0f, 1.0f);
    fill(x + 2, y + 2, x + 4, y + 4, 1.0f, 0.5f, 0.5f, 1.0f);
    outline(x, y, x + 12, y + 12, 1.0f, 1.0f, 1.0f);
    outline(x - 1, y - 1, x + 13, y + 13, 0.0f, 0.0f, 0.0f);
  }
  if (s.showActivityBar) {
    for (int i = 0; i < 16; ++i) {
      fill(W * i / 16, H - H / 32, W * (i + 1) / 16, H, ActivityIntensity(s.frameCounter, i), 0.0f, 0.0f, 1.0f);
    }
  }
  if (s.showStatistics) {
    // A fixed 250 x 60 box at the top left, 30% black, tagged so the statistics text is drawn over
    // it.
    fill(0, 0, 250, 60, 0.0f, 0.0f, 0.0f, 0.3f);
    out.back().layer = P::kStatisticsLayer;
  }
}

namespace {

// A motion cell's colour by its value, made once: every view asks for every cell at every draw.
struct MotionColours {
  // Red rises with v and is full from 32 on, green falls to 0: v = 16 gives red and green 128
  // (lround of 127.5); alpha is 153 for every value.
  uint8_t rgba[256][4];
  MotionColours() {
    for (int v = 0; v < 256; ++v) {
      const float red = std::min(1.0f, static_cast<float>(v) / 32.0f);
      rgba[v][0] = static_cast<uint8_t>(std::lround(red * 255.0f));
      rgba[v][1] = static_cast<uint8_t>(std::lround((1.0f - red) * 255.0f));
      rgba[v][2] = 0;
      rgba[v][3] = 153;  // 0.6
    }
  }
};
// Entry 0 is never read, since CellLayerColours makes a value of 0 transparent before looking
// here.
const MotionColours kMotionColours;

}  // namespace

// Output is packed at gw texels a row while input is read at the DVR_GRID_COLUMNS stride, so rgba
// must hold gw * gh * 4 bytes; a null values array gives all transparent.
void CellLayerColours(const dvrOverlayState& s, dvrOverlayPrim::Layer layer, uint8_t* rgba) {
  const int gw = std::clamp(s.gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(s.gridHeight, 1, DVR_GRID_ROWS);
  const uint8_t* values = layer == dvrOverlayPrim::kMotionLayer ? s.motion : s.mask;
  for (int row = 0; row < gh; ++row) {
    for (int col = 0; col < gw; ++col) {
      uint8_t* t = rgba + (static_cast<size_t>(row) * gw + col) * 4;
      const int v = values ? values[row * DVR_GRID_COLUMNS + col] : 0;
      if (v == 0) {
        t[0] = t[1] = t[2] = t[3] = 0;
      } else if (layer == dvrOverlayPrim::kMotionLayer) {
        std::memcpy(t, kMotionColours.rgba[v], 4);
      } else {
        t[0] = t[1] = t[2] = 0;
        t[3] = 128;  // 0.5
      }
    }
  }
}

// Clears W pixels in each of H rows, leaving any stride beyond W untouched, so an absent mask
// leaves a transparent picture.
void MaskPicture(const dvrOverlayState& s, uint8_t* rgba, int stride) {
  const int W = s.width, H = s.height;
  const int gw = std::clamp(s.gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(s.gridHeight, 1, DVR_GRID_ROWS);
  for (int y = 0; y < H; ++y) std::memset(rgba + static_cast<size_t>(y) * stride * 4, 0, static_cast<size_t>(W) * 4);
  if (!s.mask) return;
  for (int row = 0; row < gh; ++row) {
    const int y0 = static_cast<int>(static_cast<int64_t>(H) * row / gh);
    const int y1 = static_cast<int>(static_cast<int64_t>(H) * (row + 1) / gh);
    for (int col = 0; col < gw; ++col) {
      if (s.mask[row * DVR_GRID_COLUMNS + col] == 0) continue;
      const int x0 = static_cast<int>(static_cast<int64_t>(W) * col / gw);
      const int x1 = static_cast<int>(static_cast<int64_t>(W) * (col + 1) / gw);
      // Every pixel of a masked cell gets alpha 128; its first and last row and column are black,
      // the rest (255, 153, 102), i.e. (1.0, 0.6, 0.4) of 255.
      for (int y = y0; y < y1; ++y) {
        uint8_t* p = rgba + (static_cast<size_t>(y) * stride + x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4) {
          const bool edge = x == x0 || x == x1 - 1 || y == y0 || y == y1 - 1;
          p[0] = edge ? 0 : 255;
          p[1] = edge ? 0 : 153;
          p[2] = edge ? 0 : 102;
          p[3] = 128;
        }
      }
    }
  }
}

// Finds the smallest block of cells holding every nonzero value and converts it to pixels with
// BuildOverlay's edge formula: 44 columns over 880 pixels with columns 2 to 5 set give x0 = 40 and
// x1 = 880 * 6 / 44 = 120.
bool CellBounds(const uint8_t* values, int gridWidth, int gridHeight, int width, int height, dvrPixelRect& out) {
  if (!values) return false;
  const int gw = std::clamp(gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(gridHeight, 1, DVR_GRID_ROWS);
  int c0 = gw, c1 = -1, r0 = gh, r1 = -1;
  for (int row = 0; row < gh; ++row) {
    for (int col = 0; col < gw; ++col) {
      if (values[row * DVR_GRID_COLUMNS + col] == 0) continue;
      c0 = std::min(c0, col);
      c1 = std::max(c1, col);
      r0 = std::min(r0, row);
      r1 = std::max(r1, row);
    }
  }
  // c1 stays -1 only when no cell was nonzero; out is then left untouched.
  if (c1 < 0) return false;
  out.x0 = static_cast<int>(static_cast<int64_t>(width) * c0 / gw);
  out.x1 = static_cast<int>(static_cast<int64_t>(width) * (c1 + 1) / gw);
  out.y0 = static_cast<int>(static_cast<int64_t>(height) * r0 / gh);
  out.y1 = static_cast<int>(static_cast<int64_t>(height) * (r1 + 1) / gh);
  return true;
}

dvrCellQuad CellLayerQuad(int width, int height, int gridWidth, int gridHeight) {
  // Pixel x samples the layer at x + 1 - d cells' worth of pixels from the quad's left edge: with
  // 0 < d <= 1 / grid width it lands in cell c exactly from width * c / grid width on, since that
  // quotient's fraction is a multiple of 1 / grid width. Half the margin keeps clear of rounding.
  const float dx = 0.5f / static_cast<float>(std::max(gridWidth, 1));
  const float dy = 0.5f / static_cast<float>(std::max(gridHeight, 1));
  // With 44 columns dx = 0.5 / 44, so the quad runs from about -0.489 to width - 0.489.
  return {-0.5f + dx, -0.5f + dy, static_cast<float>(width) - 0.5f + dx, static_cast<float>(height) - 0.5f + dy};
}

namespace {

// snprintf of a translated format, cut to 1023 bytes at a character boundary.
template <typename... Args>
std::string FormatLine(const char* format, Args... args) {
  char line[1024];
  // The translation is used as the snprintf format, so it must keep the same conversions in the
  // same order.
  const std::string translated = Tr(format);
  std::snprintf(line, sizeof line, translated.c_str(), args...);
  return std::string(dvr::CutUtf8(line, sizeof line - 1));
}

}  // namespace

std::vector<std::string> StatisticsLines(const dvrStatisticsValues& v) {
  std::vector<std::string> lines;
  lines.push_back(FormatLine("Compressed size: %d bytes", v.lastSize));
  lines.push_back(FormatLine("Average size: %d bytes", v.averageSize));
  if (v.fps > 0.0f) lines.push_back(FormatLine("%.01f frames per second", static_cast<double>(v.fps)));
  // 150 stored of 200 encoded gives 75; nothing encoded gives 0 instead of dividing by zero.
  const int64_t percent = v.encoded > 0 ? v.stored * 100 / v.encoded : 0;
  // The counts are int32 in the camera's statistics; the product is not.
  lines.push_back(FormatLine("Total frames saved: %d of %d (%d %%)", static_cast<int>(v.stored),
                             static_cast<int>(v.encoded), static_cast<int>(percent)));
  return lines;
}
