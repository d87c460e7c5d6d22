// Trimming: white space over UTF-8, decoding from both ends; byte sets.
#include "text/trim.hpp"

#include "text/runes.hpp"

namespace vantler::text {
namespace {

// Length of the white-space code point that starts at text[pos], or 0.
size_t SpaceLengthAt(std::string_view text, size_t pos) {
  char32_t rune = 0;
  const int length = DecodeRuneAt(text, pos, &rune);
  return length > 0 && IsUnicodeSpace(rune) ? static_cast<size_t>(length) : 0;
}

// Length of the white-space code point that ends at text[end - 1], or 0.
size_t SpaceLengthBefore(std::string_view text, size_t end) {
  // White space is at most three bytes long in UTF-8.
  for (size_t length = 1; length <= 3 && length <= end; ++length) {
    const size_t start = end - length;
    if (SpaceLengthAt(text, start) == length) return length;
  }
  return 0;
}

}  // namespace

bool IsUnicodeSpace(char32_t rune) {
  switch (rune) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t length = SpaceLengthAt(text, start);
    if (length == 0) break;
    start += length;
  }
  size_t end = text.size();
  while (end > start) {
    const size_t length = SpaceLengthBefore(text, end);
    if (length == 0 || end - length < start) break;
    end -= length;
  }
  return text.substr(start, end - start);
}

std::string_view TrimStart(std::string_view text, std::string_view set) {
  const size_t start = text.find_first_not_of(set);
  return start == std::string_view::npos ? text.substr(text.size()) : text.substr(start);
}

std::string_view TrimEnd(std::string_view text, std::string_view set) {
  const size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last + 1);
}

}  // namespace vantler::text
