// Code-point counting and padding.
#include "text/runes.hpp"

#include "text/utf8.hpp"

namespace vantler::text {

int DecodeRuneAt(std::string_view text, size_t pos, char32_t* rune) {
  // DecodeUTF8 reads its first byte unchecked, so an empty remainder must stop here.
  if (pos >= text.size()) return 0;
  return DecodeUTF8(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos,
                    rune);
}

size_t CountRunes(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t rune = 0;
    const int length = DecodeRuneAt(text, pos, &rune);
    // A zero length still moves one byte, or the loop would never end.
    pos += length > 0 ? static_cast<size_t>(length) : 1;
    ++count;
  }
  return count;
}

std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  const size_t runes = CountRunes(text);
  // Comparing first keeps the unsigned subtraction from wrapping; "é" at width 3 gets two blanks.
  if (runes < width) out.append(width - runes, ' ');
  return out;
}

}  // namespace vantler::text
