/*
 * Decodes in one left-to-right pass, where any bad escape discards the whole result instead of
 * passing through as text.
 */
#include "text/percent.hpp"

#include "text/ascii.hpp"

namespace vantler::text {

std::optional<std::string> PercentDecode(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus == Plus::kSpace) {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      // Both digits must lie inside the text: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65,
      // "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
  }
  return out;
}

}  // namespace vantler::text
