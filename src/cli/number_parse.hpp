// Readers for flag values of number and boolean type. They accept the forms
// that users of command-line tools of this family expect (0x/0o/0b prefixes,
// a leading 0 for octal, underscores between digits, "inf" and "nan", the
// usual boolean spellings) and fail with texts such as
//   strconv.ParseInt: parsing "abc": invalid syntax
// which the "invalid argument" fault quotes as its reason.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace vantler::cli {

// A signed 64-bit integer; the base follows from the prefix.
core::Result<int64_t> ParseInt64(std::string_view text);

// A double: decimal or hexadecimal (with a 'p' exponent) notation, "inf",
// "infinity" and "nan" in any case. Too large a magnitude fails as out of
// range.
core::Result<double> ParseDouble(std::string_view text);

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
core::Result<bool> ParseBool(std::string_view text);

}  // namespace vantler::cli
