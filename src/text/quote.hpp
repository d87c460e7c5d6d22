// Quoted literals: a text written between double quotes with every byte that
// a reader could not see (controls, invalid UTF-8, non-printable code points)
// spelled as an escape, so that any input shows as one safe line.
#pragma once

#include <string>
#include <string_view>

namespace vantler::text {

// `"` + the text + `"`. Double quotes and backslashes get a backslash;
// \a \b \f \n \r \t \v for those controls; other bytes below 0x20, 0x7F and
// bytes that are not valid UTF-8 as \xNN; code points that are not printable
// as \uNNNN or \UNNNNNNNN; printable ones (letters, marks, numbers,
// punctuation, symbols and the ASCII blank) unchanged.
std::string QuoteLiteral(std::string_view text);

// The same for one code point, between single quotes (a single quote gets a
// backslash, a double quote does not).
std::string QuoteRune(char32_t rune);

// True for letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrintable(char32_t rune);

}  // namespace vantler::text
