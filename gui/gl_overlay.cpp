/*
 * Computes the geometry of textures and the overlay drawn over a picture. Picture sizes are
 * reduced to fit the texture limit, and texture sides are rounded up to powers of two, with the
 * corner coordinates that follow. BuildOverlay turns the state flags into a list of fill and
 * outline rectangles in drawing order. StatisticsLines formats the statistics text.
 */
#include "gui/gl_overlay.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "capture/image_buffers.h"
#include "core/system.h"
#include "platform/text.h"

// The smallest power of two strictly above side, starting at 2: 640 gives 1024, and 512 gives 1024
// as well. Zero when the side is below 1 or nothing up to DVR_MAX_TEXTURE_SIDE is larger.
int TextureSide(int side) {
  if (side < 1) return 0;
  for (int t = 2; t <= DVR_MAX_TEXTURE_SIDE; t *= 2) {
    if (t > side) return t;
  }
  return 0;
}

// Pictures smaller than the limit both ways pass unchanged. Otherwise the longer side becomes the
// limit minus one and the other is scaled by the same ratio, never below 1.
dvrPictureSize UploadSize(int width, int height) {
  if (width < DVR_MAX_TEXTURE_SIDE && height < DVR_MAX_TEXTURE_SIDE) return {width, height};
  const int64_t longer = std::max(width, height);
  constexpr int64_t kLimit = DVR_MAX_TEXTURE_SIDE - 1;
  return {static_cast<int>(std::max<int64_t>(1, width * kLimit / longer)),
          static_cast<int>(std::max<int64_t>(1, height * kLimit / longer))};
}

// The fraction of the texture the picture fills, used as the far texture coordinate; a zero
// texture gives 0.
float TextureCorner(int picture, int texture) {
  return texture > 0 ? static_cast<float>(picture) / static_cast<float>(texture) : 0.0f;
}

float ActivityIntensity(uint32_t frameCounter, int segment) {
  // p runs as a triangle wave from 16 down to 0 and up to 15 over 32 frames. Segments within 5 of
  // p light up by (6 - distance)/6: at frameCounter 20, p is 4, segment 4 is full and segment 7 is
  // at half.
  const int p = std::abs(static_cast<int>(frameCounter % 32) - 16);
  const int k = std::max(0, 6 - std::abs(segment - p));
  return static_cast<float>(k) / 6.0f;
}

void BuildOverlay(const dvrOverlayState& s, std::vector<dvrOverlayPrim>& out) {
  using P = dvrOverlayPrim;
  out.clear();
  const int W = s.width, H = s.height;
  // Grid counts are clamped to the array bounds. The arrays keep a row stride of DVR_GRID_COLUMNS
  // even when fewer columns are shown.
  const int gw = std::clamp(s.gridWidth, 1, DVR_GRID_COLUMNS);
  const int gh = std::clamp(s.gridHeight, 1, DVR_GRID_ROWS);
  auto cellX = [&](int c) { return static_cast<int>(static_cast<int64_t>(W) * c / gw); };
  auto cellY = [&](int r) { return static_cast<int>(static_cast<int64_t>(H) * r / gh); };
  auto fill = [&](int x0, int y0, int x1, int y1, float r, float g, float b, float a, P::Blend blend = P::kAlpha) {
    out.push_back({P::kFill, blend, x0, y0, x1, y1, r, g, b, a});
  };
  auto outline = [&](int x0, int y0, int x1, int y1, float r, float g, float b) {
    out.push_back({P::kOutline, P::kAlpha, x0, y0, x1, y1, r, g, b, 1.0f});
  };

  if (s.showMotionMap && s.motionFlag && s.motion) {
    for (int row = 0; row < gh; ++row) {
      for (int col = 0; col < gw; ++col) {
        const int v = s.motion[row * DVR_GRID_COLUMNS + col];
        if (v == 0) continue;
        // Red grows with the motion value and is full from 32 on, shifting the cell from green to
        // red.
        const float red = std::min(1.0f, static_cast<float>(v) / 32.0f);
        fill(cellX(col), cellY(row), cellX(col + 1), cellY(row + 1), red, 1.0f - red, 0.0f, 0.6f);
      }
    }
  }
  if (s.showMotionMask && s.mask) {
    // Two passes: every masked cell is darkened first, then all inset additive highlights are
    // drawn over them.
    for (int pass = 0; pass < 2; ++pass) {
      for (int row = 0; row < gh; ++row) {
        for (int col = 0; col < gw; ++col) {
          if (s.mask[row * DVR_GRID_COLUMNS + col] == 0) continue;
          const int x0 = cellX(col), y0 = cellY(row), x1 = cellX(col + 1), y1 = cellY(row + 1);
          if (pass == 0) {
            fill(x0, y0, x1, y1, 0.0f, 0.0f, 0.0f, 0.5f);
          } else {
            fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 1.0f, 0.6f, 0.4f, 0.5f, P::kAdditive);
          }
        }
      }
    }
  }
  if (s.motionFlag && s.showCamRec) {
    // A 12-pixel record marker 20 pixels in from the bottom right, with a highlight and two
    // outlines.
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
  // Only the dark backing for the statistics text, at a fixed 250 × 60 in the top left.
  if (s.showStatistics) fill(0, 0, 250, 60, 0.0f, 0.0f, 0.0f, 0.3f);
}

namespace {

// snprintf of a translated format, cut to 1023 bytes at a character boundary.
template <typename... Args>
std::string FormatLine(const char* format, Args... args) {
  char line[1024];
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
  // The percentage is worked in int64 before narrowing, so stored × 100 cannot overflow.
  const int64_t percent = v.encoded > 0 ? v.stored * 100 / v.encoded : 0;
  // The counts are int32 in the camera's statistics; the product is not.
  lines.push_back(FormatLine("Total frames saved: %d of %d (%d %%)", static_cast<int>(v.stored),
                             static_cast<int>(v.encoded), static_cast<int>(percent)));
  return lines;
}
