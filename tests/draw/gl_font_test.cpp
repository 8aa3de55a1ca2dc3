// The bitmap font without OpenGL: character map, glyph widths from a picture, text layout and the
// conversion of translated UTF-8 texts to the font's bytes.
#include "gui/draw/gl_font.h"

#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/intl.h>
#include <wx/translation.h>

#include <string>
#include <vector>

#include "core/system.h"
#include "gui/draw/gl_overlay.h"

namespace {

TEST(FontCharacterMap, EachByteDrawsTheFirstCellThatHoldsIt) {
  int32_t map[DVR_FONT_CELLS];
  BuildCharacterMap(map);
  // Cells run A to Z from 0, then Ä and Ö, then a to z from 32, then ä and ö, then the digits from
  // 64, followed by the table's symbols.
  const std::pair<int, int> cases[] = {
      {'A', 0},  {'Z', 25},  {0xC4, 26}, {0xD6, 27}, {'a', 32},  {0xE4, 58}, {0xF6, 59},  {'0', 64},
      {'9', 73}, {0xAB, 74}, {0xBB, 75}, {'*', 80},  {'?', 92},  {'!', 96},  {'^', 109}, {0xA4, 112},
      {'$', 114}, {'|', 115}, {'\\', 117}, {'`', 118}, {'_', 91}, {0xA5, 121},
      // Bytes the table lacks draw the letter A.
      {'~', 0},  {0xFF, 0},  {0x01, 0},
  };
  for (auto [byte, cell] : cases) EXPECT_EQ(map[byte], cell) << "byte " << byte;
}

TEST(FontTables, WidthIsTheLargestLitColumnOfTheCell) {
  struct Case {
    const char* what;
    int x, y;           // one lit pixel
    uint8_t blue;
    int cell, width;    // expected
  };
  // A cell's index is (y / 16) × 16 + x / 16, and its width is the x within the cell of its
  // rightmost lit pixel. (31, 31) lies in cell 17 at column 15. (48, 32) lies in cell 35 at column
  // 0, which gives 0 just as a dark cell does.
  const Case cases[] = {
      {"column 9 of cell 0", 9, 3, 255, 0, 9},
      {"column 15 of cell 17", 16 + 15, 16 + 15, 255, 17, 15},
      {"blue 128 is lit", 16 * 5 + 4, 0, 128, 5, 4},
      {"blue 127 is dark", 16 * 5 + 4, 0, 127, 5, 0},
      {"column 0 gives 0", 16 * 3, 16 * 2, 255, 35, 0},
  };
  for (const Case& c : cases) {
    // A 256 × 256 RGB picture, all black but for the one pixel's blue channel.
    std::vector<uint8_t> rgb(256 * 256 * 3, 0);
    rgb[(c.y * 256 + c.x) * 3 + 2] = c.blue;
    std::vector<uint8_t> texture;
    int32_t widths[DVR_FONT_CELLS];
    // The fourth argument is the input's bytes per pixel; the texture always comes out as 256 ×
    // 256 RGBA.
    BuildFontTables(rgb.data(), 256, 256, 3, texture, widths);
    EXPECT_EQ(widths[c.cell], c.width) << c.what;
    ASSERT_EQ(texture.size(), 256u * 256 * 4);
    const uint8_t* texel = &texture[(c.y * 256 + c.x) * 4];
    const uint8_t lit = c.blue > 127 ? 255 : 0;
    EXPECT_EQ(texel[0], lit) << c.what;
    // A lit pixel becomes 255 in red and alpha and a dark one 0 in both; blue 128 is the lowest
    // lit value.
    EXPECT_EQ(texel[3], lit) << c.what;
  }
}

TEST(FontTables, OnlyBlueDecidesAndLitPixelsAreOpaqueWhite) {
  // RGBA input with a red-only and a green-only pixel beside a blue one.
  std::vector<uint8_t> rgba(256 * 256 * 4, 0);
  rgba[(0 * 256 + 1) * 4 + 0] = 255;
  rgba[(0 * 256 + 2) * 4 + 1] = 255;
  rgba[(0 * 256 + 3) * 4 + 2] = 200;
  std::vector<uint8_t> texture;
  int32_t widths[DVR_FONT_CELLS];
  BuildFontTables(rgba.data(), 256, 256, 4, texture, widths);
  // Only the blue pixel at x = 3 counts, so the width is 3, and the red and green pixels stay
  // transparent.
  EXPECT_EQ(widths[0], 3);
  for (int x : {1, 2}) EXPECT_EQ(texture[x * 4 + 3], 0) << x;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(texture[3 * 4 + k], 255);
}

TEST(FontTables, DarkMissingOrSmallPicturesGiveZeroWidths) {
  std::vector<uint8_t> texture;
  int32_t widths[DVR_FONT_CELLS];
  std::vector<uint8_t> black(256 * 256 * 3, 0);
  BuildFontTables(black.data(), 256, 256, 3, texture, widths);
  for (int c = 0; c < DVR_FONT_CELLS; ++c) ASSERT_EQ(widths[c], 0) << c;
  for (uint8_t b : texture) ASSERT_EQ(b, 0);

  // A null picture of size 0 still yields a full-size texture and zero widths.
  BuildFontTables(nullptr, 0, 0, 3, texture, widths);
  EXPECT_EQ(texture.size(), 256u * 256 * 4);
  for (int c = 0; c < DVR_FONT_CELLS; ++c) ASSERT_EQ(widths[c], 0) << c;

  // A 20 x 20 picture, all lit: only its own pixels are lit, the rest read dark.
  std::vector<uint8_t> small(20 * 20 * 3, 255);
  BuildFontTables(small.data(), 20, 20, 3, texture, widths);
  EXPECT_EQ(widths[0], 15);
  EXPECT_EQ(widths[1], 3);   // columns 16..19
  EXPECT_EQ(widths[16], 15); // rows 16..19 of cell 16
  EXPECT_EQ(widths[2], 0);
  // The texture keeps its 256-pixel rows, so the picture's pixel (19, 19) lands at 19 × 256 + 19,
  // while (20, 19) and (0, 20) stay transparent.
  EXPECT_EQ(texture[(19 * 256 + 19) * 4 + 3], 255);
  EXPECT_EQ(texture[(19 * 256 + 20) * 4 + 3], 0);
  EXPECT_EQ(texture[(20 * 256 + 0) * 4 + 3], 0);
}

class TextLayout : public ::testing::Test {
 protected:
  // The real map is built, but widths are set only for the cells the cases use; the cases expect
  // every other width to read 0.
  void SetUp() override {
    BuildCharacterMap(tables.map);
    tables.width[0] = 4;    // A
    tables.width[1] = 3;    // B
    tables.width[32] = 4;   // a
    tables.width[33] = 5;   // b
    tables.width[59] = 4;   // ö
  }
  // Lays text out from the pen position (10, 20) with the given size, spacing and line height.
  std::vector<dvrGlyphQuad> Layout(std::string_view text, int size = 16, int spacing = 1, int lineHeight = 12) {
    std::vector<dvrGlyphQuad> quads;
    LayoutText(text, 10, 20, size, spacing, lineHeight, tables, quads);
    return quads;
  }
  dvrFontTables tables;
};

TEST_F(TextLayout, PensAdvanceByWidthSpacingAndLines) {
  struct Case {
    const char* what;
    std::string text;
    int size, spacing;
    std::vector<std::pair<int, int>> pens;  // top left of each drawn glyph
    std::vector<int> cells;
  };
  // A glyph advances the pen by its width plus spacing: A at 10, then B at 10 + 4 + 1 = 15. A
  // space advances spacing + 2, so "A B" puts B at 15 + 3 = 18. A line feed returns x to 10 and
  // adds the line height: 20 + 12 = 32. Ä has no width set, so ö also starts at 10 and « at 10 +
  // 4.
  const Case cases[] = {
      {"AB advances width(A) + 1", "AB", 16, 1, {{10, 20}, {15, 20}}, {0, 1}},
      {"a space advances spacing + 2", "A B", 16, 1, {{10, 20}, {18, 20}}, {0, 1}},
      {"a line feed returns to x one line lower", "a\nb", 16, 1, {{10, 20}, {10, 32}}, {32, 33}},
      {"size 8 keeps the 16-pixel advance", "AB", 8, 1, {{10, 20}, {15, 20}}, {0, 1}},
      {"a missing byte draws A with A's advance", "~B", 16, 2, {{10, 20}, {16, 20}}, {0, 1}},
      {"Latin-1 bytes draw their own cells", "\xC4\xF6\xAB", 16, 0, {{10, 20}, {10, 20}, {14, 20}}, {26, 59, 74}},
      {"spaces and line feeds draw nothing", " \n ", 16, 1, {}, {}},
  };
  for (const Case& c : cases) {
    const auto quads = Layout(c.text, c.size, c.spacing);
    ASSERT_EQ(quads.size(), c.pens.size()) << c.what;
    for (size_t i = 0; i < quads.size(); ++i) {
      EXPECT_EQ(quads[i].x0, c.pens[i].first) << c.what << " glyph " << i;
      EXPECT_EQ(quads[i].y0, c.pens[i].second) << c.what << " glyph " << i;
      // Every quad spans size pixels each way, whatever the advance.
      EXPECT_EQ(quads[i].x1 - quads[i].x0, c.size) << c.what;
      EXPECT_EQ(quads[i].y1 - quads[i].y0, c.size) << c.what;
      EXPECT_EQ(quads[i].cell, c.cells[i]) << c.what << " glyph " << i;
    }
  }
}

TEST_F(TextLayout, TextureCornersFrameTheGlyphCell) {
  // Cell 59 lies at column 59 % 16 = 11 and row 59 / 16 = 3. Its texture corners therefore run
  // from eleven and three sixteenths to twelve and four sixteenths.
  const auto quads = Layout("\xF6");  // cell 59: column 11, row 3
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_FLOAT_EQ(quads[0].u0, 11.0f / 16);
  EXPECT_FLOAT_EQ(quads[0].v0, 3.0f / 16);
  EXPECT_FLOAT_EQ(quads[0].u1, 12.0f / 16);
  EXPECT_FLOAT_EQ(quads[0].v1, 4.0f / 16);
}

TEST(FontBytes, Utf8BecomesLatin1AndTheRestAQuestionMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"Average 12", "Average 12"},
      {"\xC3\xA4", "\xE4"},                    // ä
      {"\xC3\x84\xC3\x96", "\xC4\xD6"},        // ÄÖ
      {"\xC2\xAB" "x\xC2\xBB", "\xABx\xBB"},   // «x»
      {"\xE2\x82\xAC", "?"},                   // the euro sign is not in ISO-8859-1
      {"\xF0\x9F\x98\x80!", "?!"},             // four-byte character
      {"\xC3", "?"},                           // cut sequence
      {"\xC3(", "?("},                         // bad continuation
      {"\xC1\x81", "??"},                      // overlong 'A'
      {"\x80", "?"},                           // stray continuation byte
  };
  // ASCII passes unchanged, and a two-byte sequence for U+0080 to U+00FF becomes that one byte. A
  // whole character outside that range gives one '?'. Each byte of a malformed sequence gives its
  // own '?', as the overlong pair shows.
  for (const auto& [in, out] : cases) EXPECT_EQ(ToFontBytes(in), out) << in;
}

TEST(FontBytes, ATranslatedUmlautReachesItsCell) {
  // The Finnish statistics lines are built through the toolkit's translations, with the catalogue
  // loaded from the build's data directory.
  wxInitializer toolkit;
  ASSERT_TRUE(toolkit.IsOk());
  wxLocale::AddCatalogLookupPathPrefix(DVR_BUILD_DIR "/data/languages");
  auto* translations = new wxTranslations;
  wxTranslations::Set(translations);
  translations->SetLanguage("fi");
  ASSERT_TRUE(translations->AddCatalog("vantor"));
  dvrStatisticsValues values;
  values.averageSize = 1200;
  const std::vector<std::string> lines = StatisticsLines(values);
  // Translations are unset as soon as the lines exist, before any assertion can leave the test.
  wxTranslations::Set(nullptr);
  ASSERT_GE(lines.size(), 2u);
  // The translated line holds ä as the UTF-8 pair C3 A4.
  ASSERT_NE(lines[1].find("\xC3\xA4"), std::string::npos) << lines[1];

  dvrFontTables tables;
  BuildCharacterMap(tables.map);
  std::vector<dvrGlyphQuad> quads;
  // Once converted, each ä becomes byte 0xE4, which maps to cell 58.
  LayoutText(ToFontBytes(lines[1]), 0, 0, 16, 2, 12, tables, quads);
  int umlauts = 0;
  for (const auto& q : quads) umlauts += q.cell == 58;
  EXPECT_EQ(umlauts, 3) << lines[1];  // "Keskimääräinen" holds three
  // Without the conversion the UTF-8 bytes would draw the A of cell 0 and the currency sign.
  LayoutText(lines[1], 0, 0, 16, 2, 12, tables, quads);
  int wrong = 0;
  for (const auto& q : quads) wrong += q.cell == 112;
  EXPECT_EQ(wrong, 3);
}

}  // namespace
