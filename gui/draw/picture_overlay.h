// The camera view's overlays painted straight into an RGBA picture of the view's size, so that a
// view whose picture is scaled on the CPU draws one opaque quad a frame whatever is switched on.
// The result is what the GL draws from BuildOverlay's quads, to a level of rounding. GL free.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "capture/image_buffers.h"
#include "gui/draw/gl_font.h"
#include "gui/draw/gl_overlay.h"

class dvrPictureOverlay {
 public:
  // Paints the overlay of state (BuildOverlay's order) into rgba, state.width x state.height
  // pixels of R, G, B, A (pixelBytes 4; 3 for pixels of R, G, B alone), rows top first. The statistics lines (when state.showStatistics) are
  // drawn in the font of font (256 x 256 RGBA, FontTables' widths) over the box. The mask's look
  // and the statistics box are kept between calls and remade only when what they show changes.
  void Paint(const dvrOverlayState& state, const std::vector<std::string>& statistics, const uint8_t* font,
             const dvrFontTables& tables, uint8_t* rgba, int pixelBytes = 4);

  // Times the cached layers were made (tests).
  int MaskBuilds() const { return maskBuilds_; }
  int StatisticsBuilds() const { return statisticsBuilds_; }

 private:
  // Blends the cached mask picture over r, the masked cells' bounds.
  // BlendRow or BlendRowRgb by the pixels being painted.
  void Blend(uint8_t* dst, const uint8_t* layer, int n) const;
  void PaintMask(const dvrOverlayState& state, const dvrPixelRect& r, uint8_t* rgba);
  void PaintStatistics(const dvrOverlayState& state, const std::vector<std::string>& lines, const uint8_t* font,
                       const dvrFontTables& tables, uint8_t* rgba);
  void BuildStatistics(const std::vector<std::string>& lines, const uint8_t* font, const dvrFontTables& tables);
  // Redraws only where the changed lines' glyphs differ from the last ones; false when a line
  // outgrows the layer, which must then be built anew.
  bool UpdateStatistics(const std::vector<std::string>& lines, const dvrFontTables& tables);
  // The box's own pixels over [x0, x1) x [y0, y1) of the layer, then every glyph's inside it.
  void RedrawStatistics(int x0, int y0, int x1, int y1);

  int px_ = 4;  // bytes a pixel of the picture being painted
  std::vector<dvrOverlayPrim> prims_;
  uint8_t cellColours_[DVR_GRID_CELLS * 4] = {};
  std::vector<uint32_t> row_;  // one view row of a cell layer's colours, RGBA bytes a pixel

  std::vector<uint8_t> mask_;  // MaskPicture of the view, width x height
  struct MaskKey {
    int width = -1, height = -1, gridWidth = 0, gridHeight = 0;
    uint8_t mask[DVR_GRID_CELLS] = {};
    bool operator==(const MaskKey&) const = default;
  } maskKey_;
  int maskBuilds_ = 0;

  // The box with its text, straight alpha, statisticsWidth_ x statisticsHeight_ from (0, 0).
  std::vector<uint8_t> statistics_;
  int statisticsWidth_ = 0, statisticsHeight_ = 0;
  std::vector<std::string> statisticsLines_;
  std::vector<std::vector<dvrGlyphQuad>> lineGlyphs_;  // each line's glyphs as the layer shows them
  std::vector<uint16_t> glyphRows_;                     // per cell and row its lit texels, bit i column i
  const uint8_t* statisticsFont_ = nullptr;
  bool statisticsMade_ = false;
  int statisticsBuilds_ = 0;
  int statisticsUpdates_ = 0;
  std::vector<dvrGlyphQuad> glyphs_;

 public:
  // Times the statistics layer was redrawn in part (tests).
  int StatisticsUpdates() const { return statisticsUpdates_; }
};

// Source alpha over: n RGBA pixels of layer (straight alpha) over dst; dst's alpha stays.
void BlendRow(uint8_t* dst, const uint8_t* layer, int n);
// The same over n pixels of R, G, B bytes.
void BlendRowRgb(uint8_t* dst, const uint8_t* layer, int n);
