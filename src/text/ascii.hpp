// ASCII digits and case: decimal and hexadecimal digits, the lower-case
// letter of a byte and the case-insensitive comparison used for protocol
// words (HTTP field names, header values, number prefixes). Bytes outside A–Z are compared as they
// are, so UTF-8 text never matches a different spelling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantler::text {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
constexpr int HexDigitValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with the letters A–Z lowered.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace vantler::text
