// Percent-decoding (%XX escapes), as URL query components and D-Bus
// addresses write their values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantler::text {

enum class Plus { kLiteral, kSpace };  // what "+" stands for

// `text` with its escapes undone; nothing when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text, Plus plus = Plus::kLiteral);

}  // namespace vantler::text
