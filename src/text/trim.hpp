// Trimming of Unicode white space (the White_Space property: blanks, tabs,
// line breaks, NEL, no-break spaces, the typographic spaces, line and
// paragraph separators, the ideographic space) from both ends of a text.
#pragma once

#include <string_view>

namespace vantler::text {

// True for a code point with the Unicode White_Space property.
bool IsUnicodeSpace(char32_t rune);

// `text` without the white space at its start and end. Bytes that are not
// valid UTF-8 are never white space.
std::string_view TrimUnicodeSpace(std::string_view text);

}  // namespace vantler::text
