// OpenGL 1.1 drawing in pixel coordinates (origin top left, y down), PNG textures from
// "resources/images/" and the bitmap font. Every function acts on the current context.
#pragma once
#include <GL/gl.h>

#include <cstdint>
#include <string_view>

void GlSetup2D(int width, int height);
// One quad with texture corners (0,0) at (x0,y0) to (1,1) at (x1,y1) in the current state.
void GlDrawTexturedRect(int x0, int y0, int x1, int y1);
void GlDrawLine(int x0, int y0, int x1, int y1);
void GlDrawRectOutline(int x0, int y0, int x1, int y1);

// Loads "resources/images/<name>" as a new RGBA texture with linear filters; a picture without
// alpha gets alpha 0. A picture that does not load gives a texture of size 0 x 0 (logged).
void GlLoadTexture(const char* name, GLuint* texture);
// Loads "resources/images/tahoma.png" as the font texture and rebuilds the font tables; a picture
// that does not load gives an all-transparent font with every glyph width 0 (logged).
void GlLoadFont(GLuint* texture);
// The 256 x 256 RGBA font of the last GlLoadFont, for text drawn without the GL; null before the
// first. The bytes stay where they are across later loads.
const uint8_t* FontPicture();
// Draws NUL-terminated font bytes (see ToFontBytes) with (x, y) the top left of the first glyph.
void GlDrawText(GLuint font, const char* text, int x, int y, float red, float green, float blue, float alpha,
                int size, int spacing, int lineHeight);
// The same for UTF-8 text: converted to the font's bytes first.
void GlDrawTextUtf8(GLuint font, std::string_view text, int x, int y, float red, float green, float blue,
                    float alpha, int size, int spacing, int lineHeight);
