// What the camera view draws, without OpenGL: texture sizes and corners, the overlay quads (motion
// map, motion mask, record light, activity bar, statistics box) and the statistics lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int DVR_MAX_TEXTURE_SIDE = 1024;

// The smallest power of two strictly above side, 2 to 1024; 0 for a side of 1024 or more (or
// below 1).
int TextureSide(int side);

// The size a picture is uploaded at: unchanged while both sides are below 1024, else scaled with
// its aspect so the longer side is 1023 (each side at least 1).
struct dvrPictureSize {
  int width = 0;
  int height = 0;
};
dvrPictureSize UploadSize(int width, int height);

// Texture coordinate of the picture's far edge: picture / texture (0 for an empty texture).
float TextureCorner(int picture, int texture);

// Red of activity-bar segment i (0..15) at a frame counter: k / 6 with p = |(counter mod 32) - 16|
// and k = max(0, 6 - |i - p|).
float ActivityIntensity(uint32_t frameCounter, int segment);

struct dvrOverlayPrim {
  // kCells: one colour per grid cell (CellLayerColours of the layer) stretched over the view with
  // the cells' edges where BuildOverlay puts them; drawn as one textured quad, not a quad a cell.
  enum Kind : uint8_t { kFill, kOutline, kCells };
  enum Blend : uint8_t { kAlpha, kAdditive };  // source alpha with one minus source alpha, or with one
  // The mask's cell layer and its insides carry kMaskLayer: a view may draw them all at once as
  // the MaskPicture instead. The statistics box carries kStatisticsLayer: its text goes over it.
  enum Layer : uint8_t { kNoLayer, kMotionLayer, kMaskLayer, kStatisticsLayer };
  Kind kind;
  Blend blend;
  int x0, y0, x1, y1;
  float r, g, b, a;
  Layer layer = kNoLayer;
};

struct dvrOverlayState {
  int width = 0, height = 0;            // client size
  int gridWidth = 44, gridHeight = 36;  // grid in use; values are read at row * 44 + column
  const uint8_t* motion = nullptr;      // 44 x 36 current motion values
  const uint8_t* mask = nullptr;        // 44 x 36 mask values
  bool motionFlag = false;              // the camera's last picture had motion
  bool showCamRec = false;              // the global "showcamrec" is not 0
  bool showMotionMap = false, showMotionMask = false, showActivityBar = false, showStatistics = false;
  uint32_t frameCounter = 0;
};

// The overlay in drawing order; out is cleared first (its storage is kept for the next frame).
// Cell edges sit at width * column / grid width and height * row / grid height, so the cells
// cover the stretched picture exactly.
void BuildOverlay(const dvrOverlayState& state, std::vector<dvrOverlayPrim>& out);

// The RGBA bytes of a cell layer, grid width x grid height texels, row r at r * grid width:
// motion cells of value v red v / 32, green 1 - v / 32, alpha 0.6; masked cells black with alpha
// 0.5; every other cell transparent.
void CellLayerColours(const dvrOverlayState& state, dvrOverlayPrim::Layer layer, uint8_t* rgba);

// The motion mask's whole look as one layer over a width x height view, for drawing with source
// alpha and one minus source alpha: a masked cell's edge pixels black, its inside (1.0, 0.6, 0.4),
// both with alpha 0.5 (the same as darkening the cell by half and adding half the colour inside a
// 1-pixel edge); everything else transparent. rgba holds stride x height RGBA pixels.
void MaskPicture(const dvrOverlayState& state, uint8_t* rgba, int stride);

// The pixel rectangle [x0, x1) x [y0, y1) of a width x height view that holds every cell of the
// grid in use whose value is not 0 (values read at row * 44 + column). False when there is none.
struct dvrPixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
bool CellBounds(const uint8_t* values, int gridWidth, int gridHeight, int width, int height, dvrPixelRect& out);

// Where a cell layer's quad goes so that, sampled at pixel centres with nearest filtering, pixel
// x shows cell c exactly when width * c / grid width <= x < width * (c + 1) / grid width (integer
// division): the quad is moved up and left by half a pixel less a fraction of a cell's share.
struct dvrCellQuad {
  float x0, y0, x1, y1;
};
dvrCellQuad CellLayerQuad(int width, int height, int gridWidth, int gridHeight);

// Where the statistics text starts and how it is drawn (glyph size, spacing, line step).
constexpr int DVR_STATS_X = 2, DVR_STATS_Y = 2, DVR_STATS_LINE = 11;
constexpr int DVR_STATS_GLYPH = 16, DVR_STATS_SPACING = 2, DVR_STATS_LINE_HEIGHT = 12;

struct dvrStatisticsValues {
  int32_t lastSize = 0;
  int32_t averageSize = 0;
  float fps = 0.0f;
  int64_t stored = 0;
  int64_t encoded = 0;
};

// The translated statistics lines (UTF-8, each at most 1023 bytes); the frame-rate line only
// while the rate is above 0; the percentage is stored * 100 / encoded in 64 bits, 0 when nothing
// was encoded.
std::vector<std::string> StatisticsLines(const dvrStatisticsValues& values);
