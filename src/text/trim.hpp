// Trimming: of Unicode white space (the White_Space property: blanks, tabs,
// line breaks, NEL, no-break spaces, the typographic spaces, line and
// paragraph separators, the ideographic space) from both ends of a text, and
// of a chosen set of bytes from either end.
#pragma once

#include <string_view>

namespace vantler::text {

// True for a code point with the Unicode White_Space property.
bool IsUnicodeSpace(char32_t rune);

// `text` without the white space at its start and end. Bytes that are not
// valid UTF-8 are never white space.
std::string_view TrimUnicodeSpace(std::string_view text);

// The C library's white space in the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the bytes of `set` at its start, or at its end.
std::string_view TrimStart(std::string_view text, std::string_view set);
std::string_view TrimEnd(std::string_view text, std::string_view set);

}  // namespace vantler::text
