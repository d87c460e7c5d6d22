// Layout of styled text: its lines, and each line wrapped at a width into
// output lines, by the toolkit's cell widths.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "tui/style/style.hpp"

namespace vantler::tui::detail {

// Calls f(line) for every '\n'-separated line (one empty line for "").
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  size_t start = 0;
  while (true) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    if (!nl) {
      f(text.substr(start));
      return;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - text.data());
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

// Wraps every line of `text` at `limit` cells into `lines`. Returns false
// when the text holds control characters, escape sequences other than SGR
// or invalid UTF-8 (it must be made visible first); *escapes tells whether
// it holds SGR. With `keep_room`, while the terminal's widths are not known
// (text::WidthsKnown), every line fits even with each cluster at its widest.
bool Layout(std::string_view text, int limit, std::vector<LaidLine>& lines, bool* escapes,
            bool keep_room = false);

}  // namespace vantler::tui::detail
