// Counting and padding by code points, for fixed layouts that count every
// character as one (not bytes, not terminal cells).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantler::text {

// The code point that starts at text[pos]: its length in bytes (1 to 4), or
// 0 when the bytes there are not valid UTF-8 (overlong forms, surrogates and
// values above U+10FFFF included).
int DecodeRuneAt(std::string_view text, size_t pos, char32_t* rune);

// Code points of UTF-8 text; every byte that is not valid UTF-8 counts one.
size_t CountRunes(std::string_view text);

// `text` followed by blanks up to `width` code points (never cut).
std::string PadRight(std::string_view text, size_t width);

}  // namespace vantler::text
