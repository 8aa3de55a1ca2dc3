// The pictures the build draws into the data directory: the font's cell layout and glyph bounds,
// the logo's alpha, and power-of-two sides for every picture loaded as a texture.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/image.h>
#include <wx/init.h>

#include <string>

#include "gui/draw/gl_font.h"

namespace {

// DVR_BUILD_DIR comes from the build, so the test reads the pictures the build produced and not
// source files.
const std::string kImages = std::string(DVR_BUILD_DIR) + "/data/resources/images/";

class Pictures : public ::testing::Test {
 protected:
  // One toolkit initializer serves the whole suite; the PNG handler is added only if missing so
  // that loading by type works without a GUI app.
  static void SetUpTestSuite() {
    toolkit_ = new wxInitializer;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  }
  static void TearDownTestSuite() {
    delete toolkit_;
    toolkit_ = nullptr;
  }
  // EXPECT records a failed load but still returns the invalid image, so callers must check IsOk
  // before reading pixels.
  static wxImage Load(const std::string& name) {
    wxImage image;
    EXPECT_TRUE(image.LoadFile(kImages + name, wxBITMAP_TYPE_PNG)) << name;
    return image;
  }
  static wxInitializer* toolkit_;
};
wxInitializer* Pictures::toolkit_ = nullptr;

// The font is strictly white on black, so the blue channel alone tells a lit pixel.
bool Lit(const wxImage& font, int x, int y) { return font.GetBlue(x, y) > 127; }

TEST_F(Pictures, FontCellsHoldTheTableGlyphsInTheirBounds) {
  const wxImage font = Load("tahoma.png");
  ASSERT_TRUE(font.IsOk());
  ASSERT_EQ(font.GetWidth(), 256);
  ASSERT_EQ(font.GetHeight(), 256);
  // Cells form a 16 by 16 grid of 16-pixel squares: cell 17 starts at x = (17 % 16) * 16 = 16 and
  // y = (17 / 16) * 16 = 16. Cells past the table or holding a space must be blank.
  for (int cell = 0; cell < DVR_FONT_CELLS; ++cell) {
    const bool inTable = cell < DVR_FONT_TABLE_LENGTH && kFontCharacterTable[cell] != ' ';
    // firstColumn starts at 16 and lastRow at -1, values no pixel can give, so an unlit cell
    // leaves them untouched.
    int lit = 0, firstColumn = 16, lastRow = -1;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        if (!Lit(font, (cell % 16) * 16 + x, (cell / 16) * 16 + y)) continue;
        ++lit;
        firstColumn = std::min(firstColumn, x);
        lastRow = std::max(lastRow, y);
      }
    }
    if (!inTable) {
      EXPECT_EQ(lit, 0) << "blank cell " << cell;
      continue;
    }
    EXPECT_GT(lit, 0) << "cell " << cell;
    EXPECT_EQ(firstColumn, 0) << "cell " << cell << " starts at column 0";
    EXPECT_LE(lastRow, 10) << "cell " << cell << " fits the 11-pixel line";
  }
}

TEST_F(Pictures, FontIsWhiteOnBlackAndGivesUsableWidths) {
  const wxImage font = Load("tahoma.png");
  ASSERT_TRUE(font.IsOk());
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const int r = font.GetRed(x, y), g = font.GetGreen(x, y), b = font.GetBlue(x, y);
      ASSERT_TRUE((r == 0 && g == 0 && b == 0) || (r == 255 && g == 255 && b == 255)) << x << "," << y;
    }
  }
  std::vector<uint8_t> texture;
  dvrFontTables tables;
  // The image data is RGB with no alpha, hence 3 bytes per pixel.
  BuildFontTables(font.GetData(), 256, 256, 3, texture, tables.width);
  BuildCharacterMap(tables.map);
  // Letters and digits advance by a few pixels; a text lays out left to right without overlap.
  for (const char c : std::string("AMWmw0")) {
    // The map turns a character into its cell, and the width table gives that cell's advance.
    const int width = tables.width[tables.map[static_cast<unsigned char>(c)]];
    EXPECT_GE(width, 3) << c;
    EXPECT_LE(width, 8) << c;
  }
}

TEST_F(Pictures, LogoHasAlpha) {
  const wxImage logo = Load("logo128.png");
  ASSERT_TRUE(logo.IsOk());
  EXPECT_EQ(logo.GetWidth(), 128);
  EXPECT_EQ(logo.GetHeight(), 128);
  ASSERT_TRUE(logo.HasAlpha());
  EXPECT_EQ(logo.GetAlpha(0, 0), 0);        // transparent corner
  EXPECT_EQ(logo.GetAlpha(64, 64 - 5), 0);  // the opening in the middle
  EXPECT_GT(logo.GetAlpha(64, 4), 200);     // the ring
}

TEST_F(Pictures, EveryPictureHasPowerOfTwoSides) {
  wxDir dir(kImages);
  ASSERT_TRUE(dir.IsOpened());
  wxString name;
  int count = 0;
  // A power of two has one bit set: 256 & 255 is 0, while 96 & 95 is 64.
  auto powerOfTwo = [](int v) { return v > 0 && (v & (v - 1)) == 0; };
  for (bool more = dir.GetFirst(&name, "*.png", wxDIR_FILES); more; more = dir.GetNext(&name)) {
    const wxImage image = Load(name.utf8_string());
    EXPECT_TRUE(powerOfTwo(image.GetWidth()) && powerOfTwo(image.GetHeight())) << name;
    ++count;
  }
  // At least the font and the logo must be found, so an empty or wrong directory cannot pass.
  EXPECT_GE(count, 2);
}

}  // namespace
