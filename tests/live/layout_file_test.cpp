// Layout files as text: what the writer puts down, what the reader takes from it, and the names
// a layout may have.
#include "gui/live/layout_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the layout text format in both directions through FormatLayout and ParseLayout, and
// checks which names IsLayoutName accepts. A layout file is a count line followed by one line per
// window with identifier, left, y, width, height and state. The y value is the top less twice the
// toolbar height T given to both calls. ParseLayout reports ok, an error text, the windows read
// with their line numbers, and the numbers of skipped lines. kT is that T.
constexpr int kT = 28;

TEST(LayoutFile, WritesTheTopLessTwiceTheToolbarHeight) {
  // A normal window at left 0, top 0, 470 x 380 with T = 28 is "x 0, y -56".
  EXPECT_EQ(FormatLayout({{"cam1", 0, 0, 470, 380, kLayoutNormal}}, kT), "1\ncam1 0 -56 470 380 0\n");
  // With T = 30, top 20 is written as 20 - 60 = -40 and top 70 as 10. States are written as
  // numbers: iconized is 2 and maximized is 1.
  EXPECT_EQ(FormatLayout({{"a", 10, 20, 400, 300, kLayoutIconized}, {"b", -5, 70, 1, 2, kLayoutMaximized}}, 30),
            "2\na 10 -40 400 300 2\nb -5 10 1 2 1\n");
  // A window whose identifier would not read back is left out, count included.
  EXPECT_EQ(FormatLayout({{"", 1, 2, 3, 4, 0}, {"x y", 1, 2, 3, 4, 0}, {"ok", 1, 2, 3, 4, 0}}, 0), "1\nok 1 2 3 4 0\n");
}

TEST(LayoutFile, WrittenAndReadAgainEveryWindowIsWhereItWas) {
  const std::vector<dvrLayoutWindow> in = {{"cam1", 0, 0, 470, 380, kLayoutNormal},
                                           {"cam2", 12, 400, 300, 200, kLayoutMaximized},
                                           {"cam3", 700, 5, 352, 300, kLayoutIconized}};
  // Writing subtracts 2T and reading adds it back, so with the same kT every field returns
  // unchanged.
  const dvrLayoutRead r = ParseLayout(FormatLayout(in, kT), kT);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.windows.size(), 3u);
  for (size_t i = 0; i < in.size(); ++i) {
    const dvrLayoutPlacement& p = r.windows[i];
    EXPECT_EQ(p.cameraId, in[i].cameraId);
    EXPECT_EQ(p.left, in[i].left);
    EXPECT_EQ(p.top, in[i].top);
    EXPECT_EQ(p.width, in[i].width);
    EXPECT_EQ(p.height, in[i].height);
    EXPECT_EQ(p.state, in[i].state);
    EXPECT_EQ(p.line, int(i) + 2);
  }
}

// The skipped field lists the 1-based line numbers of window lines that were refused. The windows
// field counts the placements kept when the read is ok.
struct ParseCase {
  const char* what;
  std::string text;
  bool ok;
  size_t windows;
  std::vector<int> skipped;
};

TEST(LayoutFile, ReaderTable) {
  const std::string id255(255, 'k'), id256(256, 'k');
  std::string nul = "2\nca?m 0 0 10 10 0\ncam2 0 0 10 10 0\n";
  // Index 4 is the character after "ca", so the first identifier carries an embedded NUL, which
  // std::string keeps.
  nul[4] = '\0';
  // The count must stand alone on its line: 0, 300, -1 and "2x" are refused. A file whose every
  // window line is refused is not ok, yet it still reports them. A file shorter than its count is
  // accepted, and lines past the count are not read.
  const ParseCase cases[] = {
      {"count 0", "0\n", false, 0, {}},
      {"count 300", "300\ncam1 0 0 1 1 0\n", false, 0, {}},
      {"count -1", "-1\n", false, 0, {}},
      {"empty file", "", false, 0, {}},
      {"no count", "cam1 0 0 10 10 0\n", false, 0, {}},
      {"count with text after it", "2x\ncam1 0 0 10 10 0\n", false, 0, {}},
      {"count only", "2\n", false, 0, {}},
      {"every line malformed", "2\ncam1 0 0\nbad\n", false, 0, {2, 3}},
      {"one window", "1\ncam1 0 -56 470 380 0\n", true, 1, {}},
      {"no line end at the end", "1\ncam1 0 -56 470 380 0", true, 1, {}},
      {"CRLF", "2\r\ncam1 0 -56 470 380 0\r\ncam2 1 2 3 4 2\r\n", true, 2, {}},
      {"tabs and runs of blanks", "1 \ncam1\t0  -56 470 380 0 \n", true, 1, {}},
      {"malformed line skipped", "3\ncam1 0 0 10 10 0\ncam2 0 0 10 x 0\ncam3 0 0 10 10 1\n", true, 2, {3}},
      {"short line", "2\ncam1 0 0 10 10\ncam2 0 0 10 10 0\n", true, 1, {2}},
      {"extra field", "2\ncam1 0 0 10 10 0 7\ncam2 0 0 10 10 0\n", true, 1, {2}},
      {"number with a tail", "2\ncam1 0 0 10 10 0x\ncam2 0 0 10 10 0\n", true, 1, {2}},
      {"empty line counts as a line", "2\n\ncam2 0 0 10 10 0\n", true, 1, {2}},
      {"state 3", "2\ncam1 0 0 10 10 3\ncam2 0 0 10 10 0\n", true, 1, {2}},
      {"width 0 and height -2", "3\ncam1 0 0 0 10 0\ncam2 0 0 10 -2 0\ncam3 0 0 10 10 0\n", true, 1, {2, 3}},
      {"beyond the int range", "2\ncam1 0 0 99999999999 10 0\ncam2 0 0 10 10 0\n", true, 1, {2}},
      {"off every screen", "2\ncam1 40000 0 10 10 0\ncam2 0 0 10 10 0\n", true, 1, {2}},
      {"short file", "5\ncam1 0 0 10 10 0\ncam2 0 0 10 10 0\n", true, 2, {}},
      {"lines beyond the count", "1\ncam1 0 0 10 10 0\ncam2 0 0 10 10 0\nrubbish\n", true, 1, {}},
      {"255-character identifier", "1\n" + id255 + " 0 0 10 10 0\n", true, 1, {}},
      {"256-character identifier", "2\n" + id256 + " 0 0 10 10 0\ncam2 0 0 10 10 0\n", true, 1, {2}},
      {"control character in the identifier", std::string("2\nca\x01m 0 0 10 10 0\ncam2 0 0 10 10 0\n"), true, 1, {2}},
      {"NUL in the identifier", nul, true, 1, {2}},
  };
  for (const ParseCase& c : cases) {
    const dvrLayoutRead r = ParseLayout(c.text, kT);
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error;
    // Windows are compared only for ok reads, so failed cases expect 0.
    EXPECT_EQ(r.ok ? r.windows.size() : 0u, c.windows) << c.what;
    // Skipped lines are compared even when the read fails.
    EXPECT_EQ(r.skippedLines, c.skipped) << c.what;
    // The error text is empty exactly when the read succeeds.
    EXPECT_EQ(r.ok, r.error.empty()) << c.what;
  }
}

TEST(LayoutFile, WholeIdentifiersAndKeptFields) {
  const std::string id255(255, 'k');
  dvrLayoutRead r = ParseLayout("1\n" + id255 + " 0 0 10 10 0\n", kT);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.windows[0].cameraId, id255);
  // Identifiers sharing a beginning stay apart.
  r = ParseLayout("2\ncam1 0 0 10 10 0\ncam12 0 0 10 10 0\n", kT);
  ASSERT_EQ(r.windows.size(), 2u);
  EXPECT_EQ(r.windows[0].cameraId, "cam1");
  EXPECT_EQ(r.windows[1].cameraId, "cam12");
  // -1 keeps the window's own value; any other value is placed (the top at y + 2T).
  r = ParseLayout("3\na -1 20 400 300 2\nb 10 -1 -1 300 0\nc -2 -56 400 -1 1\n", kT);
  ASSERT_EQ(r.windows.size(), 3u);
  EXPECT_FALSE(r.windows[0].left);
  EXPECT_EQ(r.windows[0].top, 20 + 2 * kT);
  EXPECT_EQ(r.windows[0].width, 400);
  EXPECT_EQ(r.windows[0].state, kLayoutIconized);
  EXPECT_EQ(r.windows[1].left, 10);
  EXPECT_FALSE(r.windows[1].top);
  EXPECT_FALSE(r.windows[1].width);
  EXPECT_EQ(r.windows[1].height, 300);
  EXPECT_EQ(r.windows[2].left, -2);
  EXPECT_EQ(r.windows[2].top, 0);
  EXPECT_FALSE(r.windows[2].height);
  EXPECT_EQ(r.windows[2].state, kLayoutMaximized);
  // A file bigger than any layout is not read at all.
  std::string big = "1\ncam1 0 0 10 10 0\n";
  // Blank padding past kLayoutMaxFileBytes leaves an otherwise readable one-window file, so the
  // refusal rests on size alone.
  big.resize(kLayoutMaxFileBytes + 1, ' ');
  EXPECT_FALSE(ParseLayout(big, kT).ok);
}

TEST(LayoutFile, Names) {
  struct {
    const char* name;
    bool ok;
  } const cases[] = {
      {"view", true},   {"Four cameras.txt", true}, {"a..b", false}, {"../x", false}, {"..", false},
      {"a/b", false},   {"a\\b", false},           {".h", false},   {".", false},    {"", false},
      {"tab\there", false}, {"ä-näkymä", true},
  };
  // Refused names are empty, start with a dot, contain "..", a slash, a backslash or a tab.
  // Non-ASCII letters are accepted.
  for (const auto& c : cases) EXPECT_EQ(IsLayoutName(c.name), c.ok) << c.name;
  EXPECT_TRUE(IsLayoutName(std::string(255, 'n')));
  // Length limit: 255 characters are accepted, 256 are not.
  EXPECT_FALSE(IsLayoutName(std::string(256, 'n')));
}

}  // namespace
