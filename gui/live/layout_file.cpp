/*
 * Writes and reads window-layout text: a first line with the window count, then one line per
 * window with camera id, left, top, width, height and state, separated by blanks. Tops are written
 * less twice the toolbar height, and reading adds it back. Reading is forgiving line by line: a
 * bad window line is recorded as skipped and the others still load. An unreadable count, or no
 * good line at all, fails the whole file.
 */
#include "gui/live/layout_file.h"

#include <charconv>
#include <cstdint>

#include "platform/text.h"

namespace {

// Window coordinates and sizes end up in 16-bit X fields.
constexpr int kMaxCoordinate = 32767;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits on spaces and tabs only, and runs of blanks give no empty tokens; for example, " a\t b "
// gives "a" and "b".
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole token as a decimal int32 (optional '-'), nothing else.
std::optional<int> WholeInt(std::string_view token) {
  // from_chars takes no '+' and no leading blank, and a value out of int32's range is an error, so
  // "+5" and "2147483648" are both refused.
  int32_t v = 0;
  const char* end = token.data() + token.size();
  auto [p, ec] = std::from_chars(token.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// An id containing a blank or a line end would split or break its line on reading, so such ids are
// refused, together with other control bytes and ids over kLayoutMaxIdBytes.
bool IsReadableId(std::string_view id) {
  if (id.empty() || id.size() > kLayoutMaxIdBytes) return false;
  for (char c : id)
    if (IsBlank(c) || c == '\r' || c == '\n' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// -1 keeps the window's own value; anything else must be a place on an X screen.
bool KeepOrCoordinate(int fileValue, int shift, std::optional<int>& out) {
  if (fileValue == -1) {
    out.reset();
    return true;
  }
  // The sum is taken in long long so the file value plus the shift cannot overflow int. For
  // example, a top of 32700 with a toolbar height of 40 gives 32780, past the limit, so the line
  // is refused.
  const long long v = static_cast<long long>(fileValue) + shift;
  if (v < -kMaxCoordinate || v > kMaxCoordinate) return false;
  out = static_cast<int>(v);
  return true;
}

bool KeepOrSize(int fileValue, std::optional<int>& out) {
  if (fileValue == -1) {
    out.reset();
    return true;
  }
  // Sizes run from 1 to 32767; 0, or any negative other than -1, refuses the line.
  if (fileValue < 1 || fileValue > kMaxCoordinate) return false;
  out = fileValue;
  return true;
}

std::optional<dvrLayoutPlacement> ParseWindowLine(std::string_view line, int toolbarHeight) {
  const std::vector<std::string_view> t = Tokens(line);
  // Exactly six tokens are required, so a missing or extra field refuses the line.
  if (t.size() != 6 || !IsReadableId(t[0])) return std::nullopt;
  int v[5];
  for (int i = 0; i < 5; ++i) {
    const std::optional<int> n = WholeInt(t[i + 1]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  dvrLayoutPlacement p;
  p.cameraId = std::string(t[0]);
  if (!KeepOrCoordinate(v[0], 0, p.left) || !KeepOrCoordinate(v[1], 2 * toolbarHeight, p.top) ||
      !KeepOrSize(v[2], p.width) || !KeepOrSize(v[3], p.height))
    return std::nullopt;
  if (v[4] < kLayoutNormal || v[4] > kLayoutIconized) return std::nullopt;
  p.state = v[4];
  return p;
}

}  // namespace

// Windows with unreadable ids are left out and not counted, so the first line's count always
// equals the number of lines written. Values go through long long so that top minus twice the
// toolbar height cannot overflow.
std::string FormatLayout(const std::vector<dvrLayoutWindow>& windows, int toolbarHeight) {
  std::string body;
  int count = 0;
  for (const dvrLayoutWindow& w : windows) {
    if (!IsReadableId(w.cameraId)) continue;
    body += w.cameraId;
    for (long long v : {static_cast<long long>(w.left), static_cast<long long>(w.top) - 2LL * toolbarHeight,
                        static_cast<long long>(w.width), static_cast<long long>(w.height),
                        static_cast<long long>(w.state)}) {
      body += ' ';
      body += dvr::FormatInt(v);
    }
    body += '\n';
    ++count;
  }
  return dvr::FormatInt(count) + "\n" + body;
}

dvrLayoutRead ParseLayout(std::string_view text, int toolbarHeight) {
  dvrLayoutRead r;
  if (text.size() > kLayoutMaxFileBytes) {
    r.error = "the file is too big";
    return r;
  }
  size_t pos = 0;
  int lineNo = 0;
  // The next line without its line end; false at the end of the text.
  auto next = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNo;
    return true;
  };
  std::string_view line;
  if (!next(line)) {
    r.error = "the file is empty";
    return r;
  }
  const std::vector<std::string_view> first = Tokens(line);
  const std::optional<int> n = first.size() == 1 ? WholeInt(first[0]) : std::nullopt;
  if (!n) {
    r.error = "the first line is not a window count";
    return r;
  }
  if (*n < 1 || *n > kLayoutMaxWindows) {
    r.error = "the window count " + dvr::FormatInt(*n) + " is not between 1 and 256";
    return r;
  }
  r.count = *n;
  // Reading stops at the end of the file, as for a short file.
  for (int i = 0; i < r.count && next(line); ++i) {
    std::optional<dvrLayoutPlacement> p = ParseWindowLine(line, toolbarHeight);
    if (!p) {
      r.skippedLines.push_back(lineNo);
      continue;
    }
    p->line = lineNo;
    r.windows.push_back(std::move(*p));
  }
  if (r.windows.empty()) {
    r.error = "no line names a window";
    return r;
  }
  r.ok = true;
  return r;
}

// Accepts a single file name of 1 to 255 bytes: no separator, no leading dot (which also rules out
// "." and hidden files), no ".." anywhere and no control bytes.
bool IsLayoutName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}
