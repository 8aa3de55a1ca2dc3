// The drawing functions on an off-screen context, read back with glReadPixels.
#include "gui/draw/gl_draw.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <filesystem>
#include <string>

#include "gui/draw/gl_font.h"
#include "tests/draw/offscreen_gl.h"
#include "tests/support/test_support.h"

namespace {

using dvrtest::Rgb;

// Runs the test inside a directory (the loaders read "resources/images/" relative to it).
class InDirectory {
 public:
  // The current directory is stored before switching, and the destructor switches back. A failed
  // assertion that leaves the scope therefore still restores it.
  explicit InDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// A picture under <dir>/resources/images/<name>. With alpha, the last pixel's alpha is 250: the
// toolkit writes an all-opaque picture without its alpha channel.
void SavePicture(const std::string& dir, const std::string& name, int w, int h, const std::vector<Rgb>& colours,
                 bool withAlpha) {
  // Writes a w × h PNG whose pixels come from colours in row-major order; colours must hold at
  // least w × h entries.
  std::filesystem::create_directories(dir + "/resources/images");
  wxImage image(w, h);
  if (withAlpha) image.InitAlpha();
  for (int i = 0; i < w * h; ++i) {
    image.SetRGB(i % w, i / w, colours[i][0], colours[i][1], colours[i][2]);
    // Only the last pixel is below 255, which keeps the alpha channel in the saved file while the
    // other pixels stay opaque.
    if (withAlpha) image.SetAlpha(i % w, i / w, i == w * h - 1 ? 250 : 255);
  }
  ASSERT_TRUE(image.SaveFile(dir + "/resources/images/" + name, wxBITMAP_TYPE_PNG));
}

TEST(GlDraw, TexturedRectPutsEachTexelAtItsOwnCorner) {
  dvrtest::OffscreenGL gl(64, 32);
  ASSERT_TRUE(gl.ok());
  dvrtest::TempDir dir;
  const std::vector<Rgb> texels = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  SavePicture(dir.path(), "quad.png", 2, 2, texels, true);
  GLuint texture = 0;
  {
    InDirectory in(dir.path());
    // GlLoadTexture reads from resources/images/ below the current directory, hence the scope.
    GlLoadTexture("quad.png", &texture);
  }
  // These set the filters of whichever texture is bound, which the test takes to be the one just
  // loaded. Nearest filtering keeps each texel a flat block.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  GlSetup2D(64, 32);
  glEnable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
  // The 2 × 2 texture fills the 64 × 32 target, so each texel covers a 32 × 16 quadrant, and image
  // row 0 lands at the top of the screen.
  GlDrawTexturedRect(0, 0, 64, 32);
  gl.Read();
  EXPECT_EQ(gl.At(0, 0), texels[0]) << "top left";
  EXPECT_EQ(gl.At(63, 0), texels[1]) << "top right";
  EXPECT_EQ(gl.At(0, 31), texels[2]) << "bottom left";
  const Rgb lastTexel{250, 250, 0};  // blended by its alpha of 250 over black
  EXPECT_EQ(gl.At(63, 31), lastTexel) << "bottom right";
  // (31, 15) and (32, 16) sit on either side of the quadrant boundary, catching an off-by-one in
  // where texels start.
  EXPECT_EQ(gl.At(31, 15), texels[0]);
  EXPECT_EQ(gl.At(32, 16), lastTexel);
  glDeleteTextures(1, &texture);
}

TEST(GlDraw, AQuadCoversItsTopLeftPixelButNotItsBottomRight) {
  dvrtest::OffscreenGL gl(64, 32);
  ASSERT_TRUE(gl.ok());
  GlSetup2D(64, 32);
  glColor4f(1, 1, 1, 1);
  // The arguments are corners, not a size. The quad covers x 10 to 19 and y 5 to 14, so (20, 15)
  // and the pixels just outside each edge stay black.
  GlDrawTexturedRect(10, 5, 20, 15);
  gl.Read();
  const Rgb white{255, 255, 255}, black{0, 0, 0};
  const std::pair<std::pair<int, int>, Rgb> cases[] = {
      {{10, 5}, white}, {{19, 14}, white}, {{20, 15}, black}, {{20, 14}, black},
      {{19, 15}, black}, {{9, 5}, black},  {{10, 4}, black},
  };
  for (const auto& [xy, colour] : cases) EXPECT_EQ(gl.At(xy.first, xy.second), colour) << xy.first << "," << xy.second;
}

TEST(GlDraw, BlendingMixesBySourceAlpha) {
  dvrtest::OffscreenGL gl(16, 16);
  ASSERT_TRUE(gl.ok());
  GlSetup2D(16, 16);
  // No texture is enabled, so the quad is plain red at alpha 0.6. Blended over the black clear
  // colour it gives 0.6 × 255 = 153, where an unblended draw would give 255.
  glColor4f(1, 0, 0, 0.6f);
  GlDrawTexturedRect(0, 0, 16, 16);
  gl.Read();
  const Rgb p = gl.At(8, 8);
  EXPECT_NEAR(p[0], 153, 1);
  EXPECT_EQ(p[1], 0);
}

TEST(GlDraw, OutlinesAndLinesStayOnTheirEdges) {
  dvrtest::OffscreenGL gl(40, 30);
  ASSERT_TRUE(gl.ok());
  GlSetup2D(40, 30);
  glColor4f(1, 1, 1, 1);
  GlDrawRectOutline(10, 5, 30, 20);
  GlDrawLine(0, 25, 40, 25);
  gl.Read();
  // True when the pixel or a neighbour across the edge is lit: x ± 1 for a vertical edge and y ± 1
  // otherwise. This allows for where a one-pixel line is rasterised.
  auto litNear = [&](int x, int y, bool vertical) {
    for (int d = -1; d <= 1; ++d) {
      if (gl.At(vertical ? x + d : x, vertical ? y : y + d)[0] > 128) return true;
    }
    return false;
  };
  EXPECT_TRUE(litNear(20, 5, false)) << "top edge";
  EXPECT_TRUE(litNear(20, 20, false)) << "bottom edge";
  EXPECT_TRUE(litNear(10, 12, true)) << "left edge";
  EXPECT_TRUE(litNear(30, 12, true)) << "right edge";
  EXPECT_TRUE(litNear(5, 25, false)) << "line";
  // (20, 12) lies inside the outline and (5, 12) left of it, so an outline drawn filled or too
  // wide shows here.
  EXPECT_EQ(gl.At(20, 12)[0], 0) << "inside stays dark";
  EXPECT_EQ(gl.At(5, 12)[0], 0) << "outside stays dark";
}

TEST(GlDraw, APictureWithoutAlphaLoadsTransparentAndAMissingOneEmpty) {
  dvrtest::OffscreenGL gl(8, 8);
  ASSERT_TRUE(gl.ok());
  dvrtest::TempDir dir;
  SavePicture(dir.path(), "opaque.png", 2, 2, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}}, false);
  dvrtest::LogCapture log;
  GLuint opaque = 0, missing = 0;
  {
    InDirectory in(dir.path());
    GlLoadTexture("opaque.png", &opaque);
    GlLoadTexture("missing.png", &missing);
  }
  // Both failures are logged with the path below the current directory.
  EXPECT_TRUE(log.Contains("resources/images/opaque.png has no alpha channel")) << "logged";
  EXPECT_TRUE(log.Contains("resources/images/missing.png could not be loaded")) << "logged";
  uint8_t texels[2 * 2 * 4] = {};
  glBindTexture(GL_TEXTURE_2D, opaque);
  // The texture is read back as RGBA. The colours survive but every alpha is 0, so a picture
  // without alpha draws fully transparent.
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  EXPECT_EQ(texels[0], 10);
  EXPECT_EQ(texels[4 + 1], 50);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(texels[i * 4 + 3], 0) << i;
  GLint width = -1;
  glBindTexture(GL_TEXTURE_2D, missing);
  // A missing picture still yields a texture name, but its level 0 has width 0.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_NE(missing, 0u);
  EXPECT_EQ(width, 0);
}

// The font picture's own cell, read with the toolkit, as the oracle of what a glyph lights.
bool CellLit(const wxImage& font, int cell, int x, int y) {
  // The font picture is a 16 × 16 grid of 16-pixel cells, with cell n at column n % 16 and row n /
  // 16. A pixel counts as lit when its blue exceeds 127.
  return font.GetBlue((cell % 16) * 16 + x, (cell / 16) * 16 + y) > 127;
}

TEST(GlDraw, AGlyphLightsExactlyThePixelsItsCellLights) {
  dvrtest::OffscreenGL gl(64, 32);
  ASSERT_TRUE(gl.ok());
  // The font from the build's data directory is loaded twice: once through the toolkit as the
  // reference and once through GlLoadFont.
  const std::string data = std::string(DVR_BUILD_DIR) + "/data";
  wxImage font;
  ASSERT_TRUE(font.LoadFile(data + "/resources/images/tahoma.png", wxBITMAP_TYPE_PNG));
  GLuint texture = 0;
  {
    InDirectory in(data);
    GlLoadFont(&texture);
  }
  struct Case {
    const char* text;
    int cell;
  };
  // Each text is paired with the cell it should draw. Latin-1 bytes draw their own cells, and '~',
  // which the map lacks, draws the A of cell 0.
  const Case cases[] = {{"A", 0}, {"\xC4", 26}, {"\xF6", 59}, {"\xAB", 74}, {"~", 0}, {"g", 38}, {"|", 115}};
  for (const Case& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    GlSetup2D(64, 32);
    const int x = 7, y = 5;
    // Drawn at (7, 5) at size 16, with spacing 2 and line height 12. With the colour arguments at
    // 1, every lit pixel must read pure white, and everything outside the glyph's 16 × 16 box
    // black.
    GlDrawText(texture, c.text, x, y, 1, 1, 1, 1, 16, 2, 12);
    gl.Read();
    int lit = 0;
    for (int py = 0; py < 32; ++py) {
      for (int px = 0; px < 64; ++px) {
        const bool inside = px >= x && px < x + 16 && py >= y && py < y + 16;
        const bool want = inside && CellLit(font, c.cell, px - x, py - y);
        const Rgb got = gl.At(px, py);
        ASSERT_EQ(got, (want ? Rgb{255, 255, 255} : Rgb{0, 0, 0})) << c.text << " at " << px << "," << py;
        lit += want;
      }
    }
    // Guards against a cell that lights nothing, which would pass the pixel check trivially.
    EXPECT_GT(lit, 0) << c.text;
  }
  // Two glyphs side by side: the second starts at width(A) + spacing.
  glClear(GL_COLOR_BUFFER_BIT);
  GlSetup2D(64, 32);
  GlDrawText(texture, "AA", 0, 0, 1, 1, 1, 1, 16, 2, 12);
  gl.Read();
  // FontTables holds the widths GlLoadFont measured, so the second A begins at width(A) + 2. Only
  // its first five columns are compared.
  const int second = FontTables().width[0] + 2;
  for (int py = 0; py < 16; ++py) {
    for (int px = 0; px < 5; ++px) {
      const bool want = CellLit(font, 0, px, py);
      EXPECT_EQ(gl.At(second + px, py)[0] > 128, want) << px << "," << py;
    }
  }
  glDeleteTextures(1, &texture);
}

TEST(GlDraw, AMissingFontDrawsNothingAndAdvancesBySpacingOnly) {
  dvrtest::OffscreenGL gl(64, 32);
  ASSERT_TRUE(gl.ok());
  dvrtest::TempDir dir;
  dvrtest::LogCapture log;
  GLuint texture = 0;
  {
    InDirectory in(dir.path());
    GlLoadFont(&texture);
  }
  EXPECT_TRUE(log.Contains("resources/images/tahoma.png could not be loaded"));
  // Without a picture every width is 0, yet the character map is still built, as byte 0xE4 mapping
  // to cell 58 shows.
  for (int c = 0; c < DVR_FONT_CELLS; ++c) ASSERT_EQ(FontTables().width[c], 0) << c;
  EXPECT_EQ(FontTables().map[0xE4], 58);
  GlSetup2D(64, 32);
  // With the texture of the failed load, nothing may appear anywhere.
  GlDrawText(texture, "AB", 0, 0, 1, 1, 1, 1, 16, 2, 12);
  gl.Read();
  for (int py = 0; py < 32; ++py) {
    for (int px = 0; px < 64; ++px) ASSERT_EQ(gl.At(px, py), (Rgb{0, 0, 0})) << px << "," << py;
  }
  // The glyphs' places, shown through an opaque white texture: with every width 0, "A" at 0, "B" at
  // the spacing 2, the space a further spacing + 2, "C" at 8; each glyph 4 pixels wide.
  GLuint white = 0;
  const uint8_t texel[4] = {255, 255, 255, 255};
  glGenTextures(1, &white);
  glBindTexture(GL_TEXTURE_2D, white);
  // A 1 × 1 opaque white texture makes every glyph quad show as a solid block at size 4.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glClear(GL_COLOR_BUFFER_BIT);
  GlSetup2D(64, 32);
  GlDrawText(white, "AB C", 0, 0, 1, 1, 1, 1, 4, 2, 12);
  gl.Read();
  for (int px = 0; px < 20; ++px) {
    const bool want = px < 6 || (px >= 8 && px < 12);
    // Row 1 lies inside the 4-pixel-high quads. Columns 0 to 5 are lit by the overlapping A and B,
    // and 8 to 11 by C.
    EXPECT_EQ(gl.At(px, 1)[0] > 128, want) << px;
  }
  glDeleteTextures(1, &white);
  glDeleteTextures(1, &texture);
}

}  // namespace
