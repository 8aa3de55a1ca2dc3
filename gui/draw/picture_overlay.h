// The camera view's overlays painted straight into a picture of the view's size, whole or as each
// row is written, so that a view whose picture is scaled on the CPU shows it in one copy whatever
// is switched on. The result is what the GL draws from BuildOverlay's quads, to a level of
// rounding. GL free.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "capture/image_buffers.h"
#include "gui/draw/gl_font.h"
#include "gui/draw/gl_overlay.h"

class dvrPictureOverlay {
 public:
  // The bytes of a pixel being painted: R, G, B, A, or B, G, R, A (cairo's 32-bit pixels in
  // memory on a little-endian machine). The fourth byte of the picture is left at 255 when it
  // was 255.
  enum Order : uint8_t { kRgba, kBgra };

  // Paints the overlay of state (BuildOverlay's order) into rgba, state.width x state.height
  // pixels of four bytes in order, rows top first. The statistics lines (when
  // state.showStatistics) are drawn in the font of font (256 x 256 RGBA, FontTables' widths)
  // over the box.
  void Paint(const dvrOverlayState& state, const std::vector<std::string>& statistics, const uint8_t* font,
             const dvrFontTables& tables, uint8_t* rgba, Order order = kRgba);

  // The same a row at a time, for a picture written row by row: Begin takes the frame's state and
  // is false when nothing is to be painted; PaintRow then paints row y (state.width pixels) of it.
  // Everything switched on is one premultiplied layer of the view's size, kept from frame to
  // frame: a row of it is made again only where a motion value, the mask, the statistics, the
  // record light or the activity bar changed, and a row that holds nothing is skipped.
  bool Begin(const dvrOverlayState& state, const std::vector<std::string>& statistics, const uint8_t* font,
             const dvrFontTables& tables, Order order = kRgba);
  void PaintRow(int y, uint8_t* row);

  // Times the cached layers were made (tests).
  int MaskBuilds() const { return maskBuilds_; }
  int StatisticsBuilds() const { return statisticsBuilds_; }
  // Times the statistics layer was redrawn in part (tests).
  int StatisticsUpdates() const { return statisticsUpdates_; }

 private:
  struct Span {
    int x0 = 0, x1 = 0;
  };
  void MarkRows(int y0, int y1);
  void ComposeBase(int y);
  void ComposeRow(int y);
  // Row y again over [x0, x1) only, where the statistics alone changed.
  void ComposePart(int y, int x0, int x1);
  uint32_t Pack(const uint8_t* rgba) const;  // a straight RGBA pixel premultiplied, in order_
  void BuildStatistics(const std::vector<std::string>& lines, const uint8_t* font, const dvrFontTables& tables);
  // Redraws only where the changed lines' glyphs differ from the last ones; false when a line
  // outgrows the layer, which must then be built anew.
  bool UpdateStatistics(const std::vector<std::string>& lines, const dvrFontTables& tables);
  // The box's own pixels over [x0, x1) x [y0, y1) of the layer, then every glyph's inside it.
  void RedrawStatistics(int x0, int y0, int x1, int y1);
  void DrawStatistics(int x0, int y0, int x1, int y1);  // the straight layer alone

  // The frame's shape; a change of any makes every row again.
  int width_ = 0, height_ = 0, gridWidth_ = 0, gridHeight_ = 0;
  Order order_ = kRgba;
  std::vector<uint32_t> layer_;  // premultiplied, width_ x height_
  std::vector<Span> spans_;      // per row where its layer is not transparent
  std::vector<uint8_t> dirty_;   // per row: to be made again before it is painted
  // The layer without the statistics, so that text that changed is laid again over it alone.
  std::vector<uint32_t> base_;
  std::vector<Span> baseSpans_;
  std::vector<Span> partDirty_;  // per row: the columns whose statistics were redrawn
  std::vector<uint8_t> cellOfRow_;
  std::vector<int> cellX_;  // gridWidth_ + 1 cell edges

  uint8_t motion_[DVR_GRID_CELLS] = {};  // the values shown (0 where the map is off)
  uint32_t motionCells_[DVR_GRID_CELLS] = {};
  uint8_t rowHasMotion_[DVR_GRID_ROWS] = {};
  uint8_t cellColours_[DVR_GRID_CELLS * 4] = {};
  uint32_t motionColours_[256] = {};  // premultiplied in motionOrder_, by value
  int motionOrder_ = -1;

  std::vector<dvrOverlayPrim> prims_, shownPrims_;  // the record light and the activity bar
  std::vector<uint32_t> primColours_;
  std::vector<uint32_t> primRow_;  // a see-through fill's colour across the pixels it covers

  std::vector<uint32_t> mask_;  // MaskPicture of the view, premultiplied
  struct MaskKey {
    int width = -1, height = -1, gridWidth = 0, gridHeight = 0;
    Order order = kRgba;
    bool shown = false;
    uint8_t mask[DVR_GRID_CELLS] = {};
    bool operator==(const MaskKey&) const = default;
  } maskKey_;
  dvrPixelRect masked_;
  bool maskShown_ = false;
  // The cells masked_ was found for: the bounds are sought again only when the mask changes.
  uint8_t boundsMask_[DVR_GRID_CELLS] = {};
  int boundsGridWidth_ = -1, boundsGridHeight_ = -1;
  bool boundsShown_ = false;
  int maskBuilds_ = 0;

  // The box with its text, straight alpha, statisticsWidth_ x statisticsHeight_ from (0, 0), and
  // premultiplied in order_; statisticsChanged_ the rows redrawn since the last frame.
  std::vector<uint8_t> statistics_;
  std::vector<uint32_t> statisticsLayer_;
  int statisticsWidth_ = 0, statisticsHeight_ = 0;
  int shownStatisticsHeight_ = 0;  // the rows of the box in the layer, 0 while it is off
  int changedY0_ = 0, changedY1_ = 0;
  bool statisticsRebuilt_ = false;
  std::vector<std::string> statisticsLines_;
  std::vector<std::vector<dvrGlyphQuad>> lineGlyphs_;  // each line's glyphs as the layer shows them
  std::vector<uint16_t> glyphRows_;                     // per cell and row its lit texels, bit i column i
  const uint8_t* statisticsFont_ = nullptr;
  bool statisticsMade_ = false;
  int statisticsBuilds_ = 0;
  int statisticsUpdates_ = 0;
  std::vector<dvrGlyphQuad> glyphs_;
};

// Premultiplied source over: n pixels of layer (four bytes, the fourth the alpha, the others
// already multiplied by it) over dst, every byte dst + layer - dst * alpha / 255, rounded.
void OverRow(uint8_t* dst, const uint8_t* layer, int n);
