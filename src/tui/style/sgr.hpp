// SGR sequences of a style: the inline buffer they are built in, colours
// reduced to the terminal's profile, and the reset rules of SGR in text.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "tui/style/style.hpp"

namespace vantler::tui::detail {

constexpr std::string_view kReset = "\x1b[0m";

// A short byte string kept inline (SGR sequences and their parameters).
class Small {
 public:
  void Add(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(buf_.data() + len_, s.data(), s.size());
    len_ += s.size();
  }
  void AddInt(int v) {
    char digits[4];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (n > 0) buf_[len_++] = digits[--n];
  }
  bool empty() const { return len_ == 0; }
  std::string_view view() const { return {buf_.data(), len_}; }

 private:
  std::array<char, 96> buf_{};
  size_t len_ = 0;
};

// Appends the SGR parameters of a colour ("38;2;r;g;b", "48;5;n", "91"...)
// as the profile allows (nothing without colour).
void AddColor(Small& params, ColorProfile profile, Color c, bool background);

// ESC [ params m, or nothing for no parameters.
Small Sequence(std::string_view params);

// Position just past the last parameter of an SGR that resets all
// attributes (an empty or zero parameter), or npos. Colour arguments
// (38;5;n, 38;2;r;g;b) are skipped so that a zero component is no reset.
size_t AfterLastReset(std::string_view params);

// The SGR that ends bold and the foreground but keeps the background.
inline std::string_view FgOff(bool bold, bool fg) {
  if (bold && fg) return "\x1b[22;39m";
  if (bold) return "\x1b[22m";
  if (fg) return "\x1b[39m";
  return "";
}

}  // namespace vantler::tui::detail
