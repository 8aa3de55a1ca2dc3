// The bitmap font without OpenGL: the character table, the glyph widths built from the font
// picture, the layout of a text into glyph quads, and the conversion of UTF-8 to the font's bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int DVR_FONT_SIDE = 256;       // the font picture is 256 x 256
constexpr int DVR_FONT_CELL = 16;        // cells of 16 x 16 pixels, 16 to a row
constexpr int DVR_FONT_CELLS = 256;
constexpr int DVR_FONT_TABLE_LENGTH = 122;
constexpr int DVR_FONT_QUESTION_CELL = 92;  // '?', drawn for characters the font's bytes cannot hold

// The character drawn from cell i is byte i of this table (ISO-8859-1); a space marks a blank cell.
// NUL-terminated.
extern const char kFontCharacterTable[DVR_FONT_TABLE_LENGTH + 1];

struct dvrFontTables {
  int32_t width[DVR_FONT_CELLS] = {};  // largest lit column of each cell, 0 for an empty cell
  int32_t map[DVR_FONT_CELLS] = {};    // cell that draws each byte value
};

// Process-wide, shared by every canvas; written only by font loads on the GUI thread.
dvrFontTables& FontTables();

// The first table position of every byte; 0 (the letter A) for bytes the table lacks.
void BuildCharacterMap(int32_t map[DVR_FONT_CELLS]);

// From a picture of pixelBytes bytes per pixel (blue at offset 2; 3 for RGB, 4 for RGBA), rows
// top first: fills texture with the 256 x 256 RGBA font (lit pixels, blue above 127, opaque white,
// the rest transparent black; pixels outside a smaller picture unlit) and the glyph widths.
// A null picture gives an all-transparent font with every width 0.
void BuildFontTables(const uint8_t* pixels, int width, int height, int pixelBytes, std::vector<uint8_t>& texture,
                     int32_t widths[DVR_FONT_CELLS]);

struct dvrGlyphQuad {
  int x0, y0, x1, y1;      // screen rectangle, (x0, y0) top left
  float u0, v0, u1, v1;    // texture corners at (x0, y0) and (x1, y1)
  int cell;
};

// Lays out text bytes from (x, y): line feed returns to x one line height lower, a space advances
// by spacing + 2, any other byte draws its cell at the glyph size and advances by the cell's
// width in texture pixels plus spacing, whatever the size. out is cleared first.
void LayoutText(std::string_view bytes, int x, int y, int size, int spacing, int lineHeight,
                const dvrFontTables& tables, std::vector<dvrGlyphQuad>& out);

// UTF-8 text as the font's bytes: code points up to 0xFF become that byte, everything else
// (and malformed input) becomes '?'.
std::string ToFontBytes(std::string_view utf8);
