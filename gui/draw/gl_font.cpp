/*
 * Holds the font's character order and builds the lookup from byte to font cell. It derives an
 * opaque-white glyph texture and per-cell widths from the font picture, and lays bytes out as
 * textured quads. It also converts UTF-8 to the single bytes the font uses. Text flows through
 * ToFontBytes and then LayoutText, which reads the map and widths that BuildCharacterMap and
 * BuildFontTables put in the shared FontTables.
 */
#include "gui/draw/gl_font.h"

#include <algorithm>
#include <cstring>

// Written with escapes so the table's bytes do not depend on the source file's encoding.
const char kFontCharacterTable[DVR_FONT_TABLE_LENGTH + 1] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "\xC4\xD6    "
    "abcdefghijklmnopqrstuvwxyz"
    "\xE4\xF6    "
    "0123456789"
    "\xAB\xBB    "
    "*+-/=.,;:\"'_?   "
    "!()<>[]{}%#&@^  "
    "\xA4\xA3$||\\`_\xA7\xA5";
// Guarantees the concatenated literals are exactly DVR_FONT_TABLE_LENGTH characters plus the
// terminator.
static_assert(sizeof(kFontCharacterTable) == DVR_FONT_TABLE_LENGTH + 1);

dvrFontTables& FontTables() {
  static dvrFontTables tables;
  return tables;
}

// When a byte appears more than once in the table (space, '_', '|'), its first index wins. Bytes
// absent from the table map to cell 0.
void BuildCharacterMap(int32_t map[DVR_FONT_CELLS]) {
  std::fill(map, map + DVR_FONT_CELLS, 0);
  bool seen[DVR_FONT_CELLS] = {};
  for (int i = 0; i < DVR_FONT_TABLE_LENGTH; ++i) {
    const auto byte = static_cast<unsigned char>(kFontCharacterTable[i]);
    if (seen[byte]) continue;
    seen[byte] = true;
    map[byte] = i;
  }
}

void BuildFontTables(const uint8_t* pixels, int width, int height, int pixelBytes, std::vector<uint8_t>& texture,
                     int32_t widths[DVR_FONT_CELLS]) {
  // The texture starts fully transparent and all widths start at 0; a null or too-narrow picture
  // leaves them that way.
  texture.assign(static_cast<size_t>(DVR_FONT_SIDE) * DVR_FONT_SIDE * 4, 0);
  std::fill(widths, widths + DVR_FONT_CELLS, 0);
  if (!pixels || pixelBytes < 3) return;
  // Only the top-left DVR_FONT_SIDE square is read, while source rows are still stepped by the
  // picture's full width.
  const int w = std::min(width, DVR_FONT_SIDE);
  const int h = std::min(height, DVR_FONT_SIDE);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * width * pixelBytes;
    uint8_t* out = texture.data() + static_cast<size_t>(y) * DVR_FONT_SIDE * 4;
    for (int x = 0; x < w; ++x) {
      // A pixel counts as ink when its third byte is above 127. Ink becomes 255 in all four bytes,
      // so glColor4f tints it.
      if (row[x * pixelBytes + 2] <= 127) continue;
      std::memset(out + x * 4, 255, 4);
      // Sixteen cells per row. The width is the largest ink x-offset within the cell, so ink
      // reaching offset 5 gives width 5.
      const int cell = (y / DVR_FONT_CELL) * 16 + x / DVR_FONT_CELL;
      widths[cell] = std::max(widths[cell], x % DVR_FONT_CELL);
    }
  }
}

// A newline returns the pen to x and moves it down by lineHeight. A space advances the pen by
// spacing+2 without a quad. Any other byte gets a size x size quad and advances by its width plus
// spacing, for example width 5 and spacing 1 give 6.
void LayoutText(std::string_view bytes, int x, int y, int size, int spacing, int lineHeight,
                const dvrFontTables& tables, std::vector<dvrGlyphQuad>& out) {
  out.clear();
  constexpr float kStep = 1.0f / 16.0f;
  int penX = x, penY = y;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\n') {
      penX = x;
      penY += lineHeight;
      continue;
    }
    if (byte == ' ') {
      penX += spacing + 2;
      continue;
    }
    // The clamp keeps any map value inside the texture's cells.
    const int cell = std::clamp(tables.map[byte], 0, DVR_FONT_CELLS - 1);
    // Cell 17 gives u = 1/16 and v = 1/16, the second cell of the second row.
    const float u = static_cast<float>(cell % 16) * kStep;
    const float v = static_cast<float>(cell / 16) * kStep;
    out.push_back({penX, penY, penX + size, penY + size, u, v, u + kStep, v + kStep, cell});
    penX += tables.width[cell] + spacing;
  }
}

// A byte below 0x80 passes unchanged. A decoded value up to 0xFF becomes that one byte, and a
// larger one becomes '?'; for example C3 A9 decodes as (3<<6)|0x29 = 0xE9. A bad lead or
// continuation byte gives '?' and a step of one byte.
std::string ToFontBytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    int length = 0;
    uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    }
    // A sequence cut short by the end of the text is invalid.
    bool valid = length > 0 && i + length <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms of the bytes below 0x100 would otherwise decode to them.
    if (valid && length == 2 && code < 0x80) valid = false;
    if (!valid) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    i += length;
  }
  return out;
}
