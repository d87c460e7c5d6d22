// The slow path of the JSON reader. The fast path hands a body to
// nlohmann-json; when that fails, these functions say why in the wording
// users know from the common JSON readers, and repair the few inputs that
// those readers accept but nlohmann-json refuses (invalid UTF-8 and unpaired
// surrogate escapes inside strings, numbers too large for a double).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantler::client::detail {

// Nesting depth beyond which a body is refused.
inline constexpr size_t kMaxJsonDepth = 10000;

// Scans the first JSON value of `body` byte by byte. Returns the text of its
// first syntax error ("EOF" for a body of white space only, "unexpected EOF"
// for a value cut short, "invalid character 'x' ..."), or nullopt when the
// first value is well-formed.
std::optional<std::string> FirstSyntaxError(std::string_view body);

// The text that the error texts use for the byte `c`, quotes included:
// 'x', '\'', '"', '\x01', '\u0080', 'é' (bytes above 0x7F read as Latin-1).
std::string QuoteChar(unsigned char c);

// A well-formed body rewritten so that nlohmann-json reads it the way the
// common readers do: inside strings each byte of invalid UTF-8 becomes
// U+FFFD and an unpaired surrogate escape becomes \ufffd; a number too large
// for a double becomes `kNumberStandIn`, its text appended to
// `number_texts` (a genuine `kNumberStandIn` is recorded too, so the texts
// line up with the stand-ins in order).
inline constexpr std::string_view kNumberStandIn = "1e308";
std::string RepairForReader(std::string_view body, std::vector<std::string>& number_texts);

}  // namespace vantler::client::detail
