// Code-point counting and padding.
#include "text/runes.hpp"

#include <utf8proc.h>

namespace vantler::text {

int DecodeRuneAt(std::string_view text, size_t pos, char32_t* rune) {
  utf8proc_int32_t value = 0;
  const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + pos,
                                       static_cast<utf8proc_ssize_t>(text.size() - pos), &value);
  if (length <= 0) return 0;
  *rune = static_cast<char32_t>(value);
  return static_cast<int>(length);
}

size_t CountRunes(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t rune = 0;
    const int length = DecodeRuneAt(text, pos, &rune);
    pos += length > 0 ? static_cast<size_t>(length) : 1;
    ++count;
  }
  return count;
}

std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  const size_t runes = CountRunes(text);
  if (runes < width) out.append(width - runes, ' ');
  return out;
}

}  // namespace vantler::text
