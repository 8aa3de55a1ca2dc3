/*
 * Byte-level helpers for UTF-8 text and locale-independent numbers. They cut a string at a
 * character boundary, read one code point with a one-byte fallback, fill fixed char fields, format
 * and parse integers and doubles through std::to_chars and std::from_chars, and compare ASCII text
 * without regard to case. CopyField relies on CutUtf8, so a NUL-terminated field never ends in
 * half a character, and ParseSetInt is a thin wrapper over ParseInt32Prefix.
 */
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace dvr {

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[maxBytes] exists here because size > maxBytes, and it is the first byte dropped. For
  // example, "aé" (61 C3 A9) with maxBytes 2 has text[2] = A9, a continuation byte, so n steps
  // back to 1 and the result is "a".
  size_t n = maxBytes;
  // Step back over continuation bytes to the start of the character that would be split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

char32_t NextCharacter(std::string_view text, size_t at, size_t* length) {
  *length = 1;
  // length is set to 1 first, so every failing path reports one byte consumed; reading past the
  // end yields 0.
  if (at >= text.size()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(at);
  // The lead byte decides the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
  // 11110xxx gives 4. A stray continuation byte or 0xF8 and above gives 0, which the next line
  // returns as one Latin-1 byte.
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n <= 1 || at + n > text.size()) return b;
  // 0x7F >> n keeps only the payload bits of the lead byte: 0x1F for n=2, 0x0F for n=3, 0x07 for
  // n=4.
  char32_t c = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return b;
    c = (c << 6) | (byte(at + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past the last character are not characters.
  static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, C0 80 decodes to 0, which is below kLeast[2] = 0x80, so the C0 is returned alone
  // with length 1.
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return b;
  *length = n;
  return c;
}

void CopyField(char* field, size_t size, std::string_view text) {
  // A size of 0 leaves no room even for the terminator. Otherwise at most size-1 bytes are copied,
  // so the NUL at field[cut.size()] stays inside the field.
  if (size == 0) return;
  std::string_view cut = CutUtf8(text, size - 1);
  std::memcpy(field, cut.data(), cut.size());
  field[cut.size()] = '\0';
}

std::string FormatInt(long long value) {
  char buf[32];
  // 32 bytes holds any 64-bit value with its sign.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FormatFixed(double value, int decimals) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // Any to_chars error, such as the value and decimals not fitting in 512 bytes, gives "0".
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

static size_t SkipBlanks(std::string_view t) {
  size_t i = 0;
  // Only these six ASCII blanks are skipped, whatever the locale.
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\v' || t[i] == '\f'))
    ++i;
  return i;
}

std::optional<int32_t> ParseInt32Prefix(std::string_view text) {
  size_t i = SkipBlanks(text);
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  size_t start = i;
  long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    // Scanning stops once the magnitude passes 2147483648, so v cannot overflow however many
    // digits follow. "2147483648" itself gets through here and is refused below, while
    // "-2147483648" is accepted.
    if (v > 2147483648LL) return std::nullopt;
    ++i;
  }
  // A lone sign, or text with no digit after the blanks, gives nullopt.
  if (i == start) return std::nullopt;
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(v);
}

bool ParseSetInt(std::string_view text, int32_t& out) {
  auto v = ParseInt32Prefix(text);
  if (!v) return false;
  out = *v;
  return true;
}

std::optional<double> ParseDoublePrefix(std::string_view text) {
  size_t i = SkipBlanks(text);
  // from_chars accepts a leading '-' but not '+', and it does not skip blanks, hence both steps
  // before it. Text after the number is ignored.
  if (i < text.size() && text[i] == '+') ++i;
  double v = 0;
  auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  // An empty needle reports false, where std::search alone would match at the start.
  if (needle.empty()) return false;
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
  return it != haystack.end();
}

bool HasControlChar(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

}  // namespace dvr
