// The reason on the idle picture is broken into lines that fit the view.
#include "gui/draw/idle_reason.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every glyph 6 pixels wide, spacing 2: a letter takes 8 pixels and a space 4.
dvrFontTables EvenFont() {
  dvrFontTables t;
  BuildCharacterMap(t.map);
  for (int& w : t.width) w = 6;
  return t;
}

TEST(IdleReason, LinesFitTheWidthAndKeepWordsWhole) {
  const dvrFontTables font = EvenFont();
  struct Case {
    const char* reason;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"No picture: no connection.", 400, {"No picture: no connection."}},
      // "No picture:" is 10 letters and a space: 84 pixels; "no" 16 more and a space.
      {"No picture: no connection.", 104, {"No picture: no", "connection."}},
      {"No picture: no connection.", 84, {"No picture:", "no", "connection."}},
      {"No picture: no connection.", 83, {"No", "picture:", "no", "connection."}},
      // A word wider than the view keeps a line of its own rather than vanishing.
      {"a verylongwordindeed b", 40, {"a", "verylongwordindeed", "b"}},
      {"", 400, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IdleReasonLines(c.reason, c.width, 2, font), c.lines) << c.reason << " " << c.width;
}

}  // namespace
