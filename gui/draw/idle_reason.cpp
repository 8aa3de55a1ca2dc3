/*
 * Wraps a camera's idle reason into lines that fit the view in the bitmap font and draws them
 * centred, measuring with the same advances the text layout uses.
 */
#include "gui/draw/idle_reason.h"

#include "gui/draw/gl_draw.h"

namespace {

constexpr int kGlyph = 16, kSpacing = 2, kLineHeight = 14, kMargin = 6;

// A space adds spacing + 2, any other byte its cell's width plus spacing, the rule LayoutText
// advances by.
int TextWidth(std::string_view bytes, int spacing, const dvrFontTables& tables) {
  int w = 0;
  for (unsigned char c : bytes) w += c == ' ' ? spacing + 2 : tables.width[tables.map[c]] + spacing;
  return w;
}

}  // namespace

std::vector<std::string> IdleReasonLines(std::string_view reason, int width, int spacing, const dvrFontTables& tables) {
  const std::string bytes = ToFontBytes(reason);
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  // Greedy wrap: a word joins the line unless the joined text is wider than width, and a word on
  // an empty line is kept however wide; runs of spaces give empty words, which keep the extra
  // spaces inside a line.
  while (i < bytes.size()) {
    size_t end = bytes.find(' ', i);
    if (end == std::string::npos) end = bytes.size();
    const std::string word = bytes.substr(i, end - i);
    const std::string joined = line.empty() ? word : line + " " + word;
    if (!line.empty() && TextWidth(joined, spacing, tables) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    i = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void GlDrawIdleReason(GLuint font, std::string_view reason, int width, int height) {
  if (reason.empty() || width < 1 || height < 1) return;
  const std::vector<std::string> lines = IdleReasonLines(reason, width - 2 * kMargin, kSpacing, FontTables());
  GlSetup2D(width, height);
  // Centred, from the middle of the view down, over the turning logo.
  const int top = height / 2 - static_cast<int>(lines.size()) * kLineHeight / 2;
  // The lines, 14 pixels apart, are centred on the middle: height 240 with 3 lines gives top = 120
  // - 21 = 99.
  for (size_t n = 0; n < lines.size(); ++n) {
    // A line wider than the view would start left of the margin, so x is held at kMargin.
    const int x = (width - TextWidth(lines[n], kSpacing, FontTables())) / 2;
    GlDrawText(font, lines[n].c_str(), x > kMargin ? x : kMargin, top + static_cast<int>(n) * kLineHeight, 1.0f, 0.85f,
               0.3f, 1.0f, kGlyph, kSpacing, kLineHeight);
  }
}
