// Scalar rules shared by the reader and the writer of the configuration file.
// Matching is done by hand (no std::regex: its recursive matcher can exhaust
// the stack on long texts).
#include "config/yaml_scalar.hpp"

#include <algorithm>
#include <cstdint>

#include "text/utf8.hpp"

namespace vantler::config::yaml {

namespace {

// Decides which kind of value an unquoted YAML text stands for, and which writing styles can carry
// a text unchanged. ResolvePlain classifies by spelling alone; CanWritePlain refuses whatever it
// does not call a string, plus further spellings that other readers would convert. NextCodePoint
// is the shared decoding step: its invalid bytes rule out the plain and literal styles, while
// ValidUtf8 and DoubleQuoted turn them into U+FFFD. No state is kept between calls.
constexpr char32_t kReplacement = 0xFFFD;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// One code point of UTF-8 starting at `pos`; an invalid or truncated sequence
// gives U+FFFD, consumes one byte and sets `valid` to false.
char32_t NextCodePoint(std::string_view text, size_t& pos, bool& valid) {
  char32_t cp = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const int length = text::DecodeUTF8(bytes, text.size() - pos, &cp);
  valid = length > 0;
  // Moving on by one byte even after a bad sequence keeps the callers' loops advancing and lets
  // decoding resume at the very next byte.
  pos += valid ? static_cast<size_t>(length) : 1;
  return valid ? cp : kReplacement;
}

// Characters that may stand unescaped in any scalar style: YAML's printable
// set without the Unicode line breaks (NEL, LS, PS) and the byte-order mark.
bool IsPlainPrintable(char32_t cp) {
  // Tab and line breaks are refused here, so a caller that can carry them, as CanWriteLiteral does
  // with the newline, has to handle them before asking.
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return true;
}

std::string_view WithoutSign(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return text;
}

// Empty text gives false; callers rely on this to read body[0] after a successful call.
bool AllOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Checks the shape only, so there is no range limit. A bare "0x" is too short for the prefix
// branch and fails below on the x, while "1_000" passes and "_1" stays a text.
bool IsInt(std::string_view text) {
  const std::string_view body = WithoutSign(text);
  if (body.size() > 2 && body[0] == '0') {
    const char base = body[1];
    const std::string_view digits = body.substr(2);
    if (base == 'x' || base == 'X') return AllOf(digits, "0123456789abcdefABCDEF_");
    if (base == 'o' || base == 'O') return AllOf(digits, "01234567_");
    if (base == 'b' || base == 'B') return AllOf(digits, "01_");
  }
  return !body.empty() && IsDigit(body[0]) && AllOf(body, "0123456789_");
}

// For "-1.5e+3" the sign goes first, then "3" is checked as the power and "1.5" as the mantissa.
// Whole numbers such as "12" pass too, so ResolvePlain has to try IsInt before this.
bool IsFloat(std::string_view text) {
  std::string_view body = WithoutSign(text);
  if (IsOneOf(body, {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"})) return true;
  const size_t exponent = body.find_first_of("eE");
  if (exponent != std::string_view::npos) {
    const std::string_view power = WithoutSign(body.substr(exponent + 1));
    if (!AllOf(power, "0123456789")) return false;
    body = body.substr(0, exponent);
  }
  if (!AllOf(body, "0123456789_.") || body[0] == '_') return false;
  if (std::count(body.begin(), body.end(), '.') > 1) return false;
  // Without a digit somewhere, a lone "." would count as a number.
  return std::any_of(body.begin(), body.end(), IsDigit);
}

// Texts that some YAML reader (1.1 or 1.2) takes for something other than a
// text: numbers in every base and with separators, sexagesimal numbers, the
// 1.1 booleans, dates, and the 1.1 merge and value keys.
bool ReadsAsNonText(std::string_view text) {
  if (ResolvePlain(text) != YamlValue::Kind::kString) return true;
  if (IsOneOf(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON",
                     "off", "Off", "OFF", "=", "<<"})) {
    return true;
  }
  const std::string_view body = WithoutSign(text);
  // Catches "12:30:45", which ResolvePlain calls a string. "1.2.3" has two dots and is let
  // through, so a version number can stay unquoted.
  const bool numberish =
      AllOf(body, "0123456789_.:") && std::count(body.begin(), body.end(), '.') <= 1 &&
      (std::any_of(body.begin(), body.end(), IsDigit) || (body[0] == '.' && body.size() > 1));
  if (numberish) return true;
  // The shortest match is six characters, as in "2024-1"; the size test comes first so that the
  // indexing stays within the text.
  const bool date_like = text.size() >= 6 && IsDigit(text[0]) && IsDigit(text[1]) &&
                         IsDigit(text[2]) && IsDigit(text[3]) && text[4] == '-' && IsDigit(text[5]);
  return date_like;
}

bool HasPlainBreakingSequence(std::string_view text) {
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@` \t";
  if (kIndicators.find(text.front()) != std::string_view::npos) return true;
  if (text.back() == ' ' || text.back() == ':') return true;
  return text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos;
}

bool AllPrintable(std::string_view text) {
  bool valid = true;
  for (size_t pos = 0; pos < text.size();) {
    // The flag is needed besides the printable test: a bad byte comes back as U+FFFD, which is
    // itself printable.
    if (!IsPlainPrintable(NextCodePoint(text, pos, valid)) || !valid) return false;
  }
  return true;
}

void AppendEscaped(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (cp) {
    case 0:
      out += "\\0";
      return;
    case 0x07:
      out += "\\a";
      return;
    case 0x08:
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case 0x0B:
      out += "\\v";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case 0x1B:
      out += "\\e";
      return;
    case 0x2028:
      out += "\\L";
      return;
    case 0x2029:
      out += "\\P";
      return;
    default:
      break;
  }
  // \N and \_ are avoided: some readers give a Latin-1 byte for them.
  if (cp < 0x80) {
    out += "\\x";
    out.push_back(kHex[cp >> 4]);
    out.push_back(kHex[cp & 0xF]);
    return;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

}  // namespace

YamlValue::Kind ResolvePlain(std::string_view text) {
  using Kind = YamlValue::Kind;
  if (IsOneOf(text, {"", "~", "null", "Null", "NULL"})) return Kind::kNull;
  if (IsOneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) return Kind::kBool;
  if (IsInt(text)) return Kind::kInt;
  if (IsFloat(text)) return Kind::kFloat;
  return Kind::kString;
}

bool CanWritePlain(std::string_view text) {
  if (text.empty() || ReadsAsNonText(text)) return false;
  return !HasPlainBreakingSequence(text) && AllPrintable(text);
}

// Newlines are allowed, but a text made only of spaces and newlines is refused, as its spaces
// could not be told from the block's indentation.
bool CanWriteLiteral(std::string_view text) {
  bool valid = true;
  bool has_content = false;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = NextCodePoint(text, pos, valid);
    if (cp == '\n') continue;
    if (!IsPlainPrintable(cp) || !valid) return false;
    if (cp != ' ') has_content = true;
  }
  return has_content;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool valid = true;
  for (size_t pos = 0; pos < text.size();) text::AppendUTF8(out, NextCodePoint(text, pos, valid));
  return out;
}

std::string DoubleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  bool valid = true;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = NextCodePoint(text, pos, valid);
    // Quote and backslash are printable, so they must be caught before the next branch, which
    // would copy them bare and end the string early or start an escape.
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (IsPlainPrintable(cp)) {
      text::AppendUTF8(out, cp);
    } else {
      AppendEscaped(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vantler::config::yaml
