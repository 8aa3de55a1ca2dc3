// Layout files of the camera parent frame ("Layouts/<name>"): the window count on the first line,
// then one line per window, "<camera identifier> <x> <y> <width> <height> <state>". x is the left
// edge, y the top edge minus twice the toolbar height, sizes are outer sizes, state 0 normal,
// 1 maximized, 2 iconized; -1 for a coordinate or a dimension keeps the window's own. Pure text
// in and out: the frame does the files and the windows.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kLayoutMaxWindows = 256;
// Camera identifiers are NUL-terminated fields of 256 bytes.
constexpr size_t kLayoutMaxIdBytes = 255;
// Far more than 256 lines of the longest identifier: anything bigger is not a layout.
constexpr size_t kLayoutMaxFileBytes = 1u << 20;

enum : int { kLayoutNormal = 0, kLayoutMaximized = 1, kLayoutIconized = 2 };

// One window as it is on screen when a layout is written: its rectangle in the normal state
// (the one it returns to when maximized or iconized), in the frame's area coordinates.
struct dvrLayoutWindow {
  std::string cameraId;
  int left = 0, top = 0, width = 0, height = 0;
  int state = kLayoutNormal;
};

// One window as a layout asks for it; an empty field keeps what the new window has.
struct dvrLayoutPlacement {
  std::string cameraId;
  std::optional<int> left, top, width, height;
  int state = kLayoutNormal;
  int line = 0;  // 1-based line of the file
};

struct dvrLayoutRead {
  // False: the file is not a layout (no count, a count outside 1 to 256, no window line that
  // reads); nothing of it may be used.
  bool ok = false;
  std::string error;
  int count = 0;
  std::vector<dvrLayoutPlacement> windows;
  // Lines among the counted ones that do not give an identifier and five numbers in range.
  std::vector<int> skippedLines;
};

// The file's text for these windows; toolbarHeight is T. Windows whose identifier could not be
// read back (empty, blanks or control characters, too long) are left out of line and count.
std::string FormatLayout(const std::vector<dvrLayoutWindow>& windows, int toolbarHeight);

// Reads a file's text: whole lines (LF or CRLF), whole identifiers. The top is placed at
// y + 2T, so a layout written and read again puts every window where it was.
dvrLayoutRead ParseLayout(std::string_view text, int toolbarHeight);

// A name a layout may have in its folder: one visible component (no separator, no "..", not
// starting with '.', no control characters), at most 255 bytes.
bool IsLayoutName(std::string_view name);
