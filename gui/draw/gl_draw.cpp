/*
 * Sets up a pixel-coordinate 2D view and draws quads, lines and outlines in immediate-mode GL on
 * the current context. It also loads PNG pictures from the resource folder into RGBA textures.
 * GlLoadFont turns the font picture into a texture and fills the shared FontTables (glyph widths
 * and character map), keeping a copy of the RGBA bytes for drawing without GL. GlDrawText depends
 * on those tables: it lays text out into glyph quads and draws them with the font texture, so
 * GlLoadFont must run before text is drawn.
 */
#include "gui/draw/gl_draw.h"

#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/system.h"
#include "gui/draw/gl_font.h"
#include "platform/log.h"

namespace {

// Longer resource paths are refused; only the first 64 characters go to the log.
constexpr size_t kMaxPath = 1023;

// Loads a PNG from the resource folder without the toolkit's own error dialogs; failures are
// logged here with the path.
bool LoadResourcePicture(const char* name, wxImage& image, std::string& path) {
  // A null name is treated as an empty one.
  path = std::string("resources/images/") + (name ? name : "");
  if (path.size() > kMaxPath) {
    dvr::Logf(Tr("Picture name too long: %s").c_str(), dvr::EscapeControl(path.substr(0, 64)).c_str());
    return false;
  }
  // The PNG handler is registered only once, so repeated loads do not add duplicate handlers.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  bool loaded = false;
  if (wxFileExists(wxString::FromUTF8(path))) {
    // Silences the toolkit's own log messages and dialogs for the duration of this load only.
    wxLogNull quiet;
    loaded = image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG) && image.IsOk();
  }
  if (!loaded) dvr::Logf(Tr("Picture %s could not be loaded.").c_str(), dvr::EscapeControl(path).c_str());
  return loaded;
}

}  // namespace

// The projection has top 0 and bottom height, which flips y. With 640 x 480, (0,0) is the top-left
// pixel and (640,480) the bottom-right corner. Texturing is left off and alpha blending on, so
// callers that draw textures must enable GL_TEXTURE_2D themselves.
void GlSetup2D(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width, height, 0.0, -10.0, 10.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void GlDrawTexturedRect(int x0, int y0, int x1, int y1) {
  glBegin(GL_QUADS);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(static_cast<float>(x0), static_cast<float>(y0));
  glTexCoord2f(1.0f, 0.0f);
  glVertex2f(static_cast<float>(x1), static_cast<float>(y0));
  glTexCoord2f(1.0f, 1.0f);
  glVertex2f(static_cast<float>(x1), static_cast<float>(y1));
  glTexCoord2f(0.0f, 1.0f);
  glVertex2f(static_cast<float>(x0), static_cast<float>(y1));
  glEnd();
}

void GlDrawLine(int x0, int y0, int x1, int y1) {
  glBegin(GL_LINES);
  glVertex2f(static_cast<float>(x0), static_cast<float>(y0));
  glVertex2f(static_cast<float>(x1), static_cast<float>(y1));
  glEnd();
}

// Five vertices, so the strip returns to its first corner and the outline is closed.
void GlDrawRectOutline(int x0, int y0, int x1, int y1) {
  glBegin(GL_LINE_STRIP);
  glVertex2f(static_cast<float>(x0), static_cast<float>(y0));
  glVertex2f(static_cast<float>(x1), static_cast<float>(y0));
  glVertex2f(static_cast<float>(x1), static_cast<float>(y1));
  glVertex2f(static_cast<float>(x0), static_cast<float>(y1));
  glVertex2f(static_cast<float>(x0), static_cast<float>(y0));
  glEnd();
}

void GlLoadTexture(const char* name, GLuint* texture) {
  wxImage image;
  std::string path;
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  if (LoadResourcePicture(name, image, path)) {
    w = image.GetWidth();
    h = image.GetHeight();
    const uint8_t* rgb = image.GetData();
    // wxImage keeps alpha as a separate plane of one byte per pixel, apart from the RGB data.
    const uint8_t* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    if (!alpha)
      dvr::Logf(Tr("Picture %s has no alpha channel and draws invisible.").c_str(), dvr::EscapeControl(path).c_str());
    rgba.resize(static_cast<size_t>(w) * h * 4);
    // Interleaves the two planes: pixel i's three bytes at i*3 go to i*4, and its alpha follows at
    // i*4+3. A 2 x 1 picture gives 8 bytes.
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
      std::memcpy(&rgba[i * 4], rgb + i * 3, 3);
      rgba[i * 4 + 3] = alpha ? alpha[i] : 0;
    }
  }
  // The texture is created even when loading failed, so *texture is always a valid name. It is
  // then 0 x 0 with no data.
  glGenTextures(1, texture);
  glBindTexture(GL_TEXTURE_2D, *texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.empty() ? nullptr : rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

namespace {
// A function-local static, so the storage exists whenever it is first asked for, whatever the
// order of static initialisation.
std::vector<uint8_t>& FontBytes() {
  static std::vector<uint8_t> bytes;
  return bytes;
}
}  // namespace

// The vector stays empty until the first GlLoadFont, so this is null until then.
const uint8_t* FontPicture() { return FontBytes().empty() ? nullptr : FontBytes().data(); }

void GlLoadFont(GLuint* texture) {
  wxImage image;
  std::string path;
  const bool loaded = LoadResourcePicture("tahoma.png", image, path);
  std::vector<uint8_t> rgba;
  dvrFontTables& tables = FontTables();
  // wxImage's data is 3 bytes per pixel; any alpha plane is not used for the font.
  BuildFontTables(loaded ? image.GetData() : nullptr, loaded ? image.GetWidth() : 0, loaded ? image.GetHeight() : 0,
                  3, rgba, tables.width);
  glGenTextures(1, texture);
  glBindTexture(GL_TEXTURE_2D, *texture);
  // Sets unpack alignment 1, which stays in effect for later uploads on this context.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The texture is always the full DVR_FONT_SIDE square, because BuildFontTables sizes rgba to it
  // even when no picture loaded.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, DVR_FONT_SIDE, DVR_FONT_SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  BuildCharacterMap(tables.map);
  // Same size every time: assigning keeps the storage, so views holding the pointer keep it.
  FontBytes().assign(rgba.begin(), rgba.end());
}

void GlDrawText(GLuint font, const char* text, int x, int y, float red, float green, float blue, float alpha,
                int size, int spacing, int lineHeight) {
  glBindTexture(GL_TEXTURE_2D, font);
  // Nearest filtering keeps glyph pixels sharp when they are drawn larger than the cell. It is set
  // on the font texture at every call.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(red, green, blue, alpha);
  // With null text the texture, blend and colour state are still set, but nothing is drawn.
  if (!text) return;
  // GUI thread only: one layout buffer serves every call.
  static std::vector<dvrGlyphQuad> quads;
  LayoutText(text, x, y, size, spacing, lineHeight, FontTables(), quads);
  glBegin(GL_QUADS);
  for (const dvrGlyphQuad& q : quads) {
    glTexCoord2f(q.u0, q.v0);
    glVertex2f(static_cast<float>(q.x0), static_cast<float>(q.y0));
    glTexCoord2f(q.u1, q.v0);
    glVertex2f(static_cast<float>(q.x1), static_cast<float>(q.y0));
    glTexCoord2f(q.u1, q.v1);
    glVertex2f(static_cast<float>(q.x1), static_cast<float>(q.y1));
    glTexCoord2f(q.u0, q.v1);
    glVertex2f(static_cast<float>(q.x0), static_cast<float>(q.y1));
  }
  glEnd();
}

void GlDrawTextUtf8(GLuint font, std::string_view text, int x, int y, float red, float green, float blue,
                    float alpha, int size, int spacing, int lineHeight) {
  // c_str ends the text at the first zero byte, since GlDrawText reads a NUL-terminated string.
  const std::string bytes = ToFontBytes(text);
  GlDrawText(font, bytes.c_str(), x, y, red, green, blue, alpha, size, spacing, lineHeight);
}
