// Locale-independent numbers and UTF-8-safe fixed fields.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dvr {

// The longest prefix of text of at most maxBytes bytes that does not split a UTF-8 character.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);
// The character at text[at] and the bytes it takes; a byte that does not begin a well-formed
// UTF-8 character is read as its own Latin-1 character (one byte).
char32_t NextCharacter(std::string_view text, size_t at, size_t* length);
// Copies CutUtf8(text, size - 1) into a fixed char field and NUL-terminates it.
void CopyField(char* field, size_t size, std::string_view text);
template <size_t N>
void CopyField(char (&field)[N], std::string_view text) {
  CopyField(field, N, text);
}

std::string FormatInt(long long value);
// Fixed notation with the given decimals, always '.' as the separator.
std::string FormatFixed(double value, int decimals);

// Leading blanks skipped, optional sign, digits; stops at the first other character.
// nullopt when there are no digits or the value leaves the int32 range.
std::optional<int32_t> ParseInt32Prefix(std::string_view text);
// The int value of a "set" line: as ParseInt32Prefix (digits up to the first other character).
// False (out untouched) when no digit comes first or the digits leave the int32 range, so such a
// value is refused, never read as 0 or wrapped.
bool ParseSetInt(std::string_view text, int32_t& out);
// Leading blanks skipped, a decimal number ('.' separator); nullopt when there is none.
std::optional<double> ParseDoublePrefix(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view haystack, std::string_view needle);
bool HasControlChar(std::string_view text);  // any control character other than tab

}  // namespace dvr
