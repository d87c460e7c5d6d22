// The repair of JSON bodies that the common readers accept but
// nlohmann-json refuses. It runs only after the fast reader has failed, so
// it favours plainness over speed.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/json_syntax.hpp"
#include "json/writer.hpp"
#include "text/ascii.hpp"

namespace vantler::client::detail {

namespace {

// The code unit of the \uXXXX escape at s[i], or -1 when there is none.
long EscapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  unsigned value = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int digit = text::HexDigitValue(s[i + k]);
    if (digit < 0) return -1;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit < 0xE000; }

// Copies the string literal starting at s[i] (its opening quote) to `out`,
// repaired, and returns the index after its closing quote.
size_t RepairString(std::string_view s, size_t i, std::string& out) {
  out.push_back(s[i++]);
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      out.push_back('"');
      return i + 1;
    }
    if (c == '\\') {
      const long unit = EscapedUnit(s, i);
      if (unit < 0) {  // a two-character escape
        out.append(s.substr(i, 2));
        i += 2;
        continue;
      }
      if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(s, i + 6))) {
        out.append(s.substr(i, 12));
        i += 12;
      } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        out.append("\\ufffd");
        i += 6;
      } else {
        out.append(s.substr(i, 6));
        i += 6;
      }
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const size_t length = json::ValidUtf8Length(s, i);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, length));
      i += length;
    }
  }
  return i;
}

bool IsNumberByte(unsigned char c) {
  return text::IsAsciiDigit(static_cast<char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' ||
         c == 'E';
}

// Copies the number literal at s[i] to `out` and returns the index after it.
size_t RepairNumber(std::string_view s, size_t i, std::string& out,
                    std::vector<std::string>& number_texts) {
  size_t end = i;
  while (end < s.size() && IsNumberByte(static_cast<unsigned char>(s[end]))) ++end;
  const std::string text(s.substr(i, end - i));
  if (text == kNumberStandIn) {
    number_texts.push_back(text);
  } else if (!std::isfinite(std::strtod(text.c_str(), nullptr))) {
    number_texts.push_back(text);
    out.append(kNumberStandIn);
    return end;
  }
  out.append(text);
  return end;
}

}  // namespace

std::string RepairForReader(std::string_view body, std::vector<std::string>& number_texts) {
  std::string out;
  out.reserve(body.size() + 16);
  size_t i = 0;
  while (i < body.size()) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c == '"') {
      i = RepairString(body, i, out);
    } else if (c == '-' || text::IsAsciiDigit(static_cast<char>(c))) {
      i = RepairNumber(body, i, out, number_texts);
    } else {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

}  // namespace vantler::client::detail
