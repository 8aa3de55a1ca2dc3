// The reason a camera gives no picture, written on its idle picture.
#pragma once
#include <GL/gl.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/draw/gl_font.h"

// The reason broken into lines of at most width pixels in the bitmap font (words kept whole
// unless one alone is wider), for glyphs of the given spacing.
std::vector<std::string> IdleReasonLines(std::string_view reason, int width, int spacing, const dvrFontTables& tables);

// Draws the reason over the idle picture of a width x height view, in the current context.
void GlDrawIdleReason(GLuint font, std::string_view reason, int width, int height);
