// Quoted literals, with printability taken from the Unicode general category
// of each code point.
#include "text/quote.hpp"

#include <utf8proc.h>

#include "text/runes.hpp"

namespace vantler::text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first and zero-padded: 0x1b with 4 digits gives "001b".
// Bits above that width are dropped, so the caller must pick a width that holds the value.
void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

void AppendUTF8(std::string& out, char32_t rune) {
  utf8proc_uint8_t buffer[4];
  const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(rune), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

// Appends one valid code point, escaped as needed; `quote` is the delimiter.
void AppendEscapedRune(std::string& out, char32_t rune, char quote) {
  // This test comes before the printable one because both characters are printable and would
  // otherwise go out bare, ending the literal early or starting a false escape. The other kind of
  // quote mark needs no backslash.
  if (rune == static_cast<char32_t>(quote) || rune == U'\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (IsPrintable(rune)) {
    AppendUTF8(out, rune);
    return;
  }
  switch (rune) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < U' ' || rune == 0x7F) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
}

}  // namespace

// The plain space is the one separator accepted; others, such as U+00A0, fall to the default case
// and are escaped, as are controls, format characters and unassigned code points.
bool IsPrintable(char32_t rune) {
  if (rune == U' ') return true;
  if (rune > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string QuoteLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t rune = 0;
    const int length = DecodeRuneAt(text, pos, &rune);
    // No code point decodes here, so one byte is written as hex (0xFF gives \xff) and decoding
    // resumes at the next byte, which keeps the valid text after it readable.
    if (length == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[pos]), 2);
      ++pos;
      continue;
    }
    AppendEscapedRune(out, rune, '"');
    pos += static_cast<size_t>(length);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t rune) {
  // Surrogates and values beyond Unicode stand for the replacement character.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  std::string out = "'";
  // With the single quote as delimiter, a double quote stays bare. U+FFFD is a printable symbol,
  // so a replaced value shows as that character, not as an escape.
  AppendEscapedRune(out, rune, '\'');
  out += '\'';
  return out;
}

}  // namespace vantler::text
