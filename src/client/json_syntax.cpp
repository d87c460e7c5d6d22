// A byte-at-a-time JSON scanner that finds the first syntax error of a body
// and names it the way the common JSON readers do, and the repair of inputs
// that those readers accept but nlohmann-json refuses. Both run only after
// the fast reader has failed, so they favour plainness over speed.
#include "client/json_syntax.hpp"

#include <cmath>
#include <cstdlib>

#include "json/writer.hpp"
#include "text/utf8.hpp"

namespace vantler::client::detail {

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What the enclosing container expects next.
enum class Expect : unsigned char { kObjectKey, kObjectValue, kArrayValue };

enum class State : unsigned char {
  kBeginValue,
  kBeginValueOrEmpty,
  kBeginStringOrEmpty,
  kBeginString,
  kEndValue,
  kEndTop,
  kInString,
  kInStringEsc,
  kEscU,
  kEscU1,
  kEscU12,
  kEscU123,
  kNeg,
  kOne,
  kZero,
  kDot,
  kDot0,
  kExp,
  kExpSign,
  kExp0,
  kLiteral,  // inside true, false or null
};

enum class Step : unsigned char { kContinue, kEnd, kError };

class Scanner {
 public:
  Step Feed(unsigned char c) {
    switch (state_) {
      case State::kBeginValueOrEmpty:
        if (IsSpace(c)) return Step::kContinue;
        if (c == ']') return EndValue(c);
        return BeginValue(c);
      case State::kBeginValue:
        return BeginValue(c);
      case State::kBeginStringOrEmpty:
        if (IsSpace(c)) return Step::kContinue;
        if (c == '}') {
          stack_.back() = Expect::kObjectValue;
          return EndValue(c);
        }
        return BeginString(c);
      case State::kBeginString:
        return BeginString(c);
      case State::kEndValue:
        return EndValue(c);
      case State::kEndTop:
        return Step::kEnd;
      case State::kInString:
        return InString(c);
      case State::kInStringEsc:
        return InStringEscape(c);
      case State::kEscU:
      case State::kEscU1:
      case State::kEscU12:
      case State::kEscU123:
        return InUnicodeEscape(c);
      case State::kNeg:
        if (c == '0') return Go(State::kZero);
        if (c >= '1' && c <= '9') return Go(State::kOne);
        return Error(c, "in numeric literal");
      case State::kOne:
        if (IsDigit(c)) return Step::kContinue;
        return AfterZero(c);
      case State::kZero:
        return AfterZero(c);
      case State::kDot:
        if (IsDigit(c)) return Go(State::kDot0);
        return Error(c, "after decimal point in numeric literal");
      case State::kDot0:
        if (IsDigit(c)) return Step::kContinue;
        if (c == 'e' || c == 'E') return Go(State::kExp);
        return EndValue(c);
      case State::kExp:
        if (c == '+' || c == '-') return Go(State::kExpSign);
        return ExpSign(c);
      case State::kExpSign:
        return ExpSign(c);
      case State::kExp0:
        if (IsDigit(c)) return Step::kContinue;
        return EndValue(c);
      case State::kLiteral:
        return InLiteral(c);
    }
    return Step::kError;
  }

  const std::string& error() const { return error_; }

 private:
  Step Go(State next) {
    state_ = next;
    return Step::kContinue;
  }

  Step Error(unsigned char c, std::string_view context) {
    error_ = "invalid character " + QuoteChar(c) + " " + std::string(context);
    return Step::kError;
  }

  Step Push(unsigned char c, Expect expect, State next) {
    stack_.push_back(expect);
    state_ = next;
    if (stack_.size() > kMaxJsonDepth) return Error(c, "exceeded max depth");
    return Step::kContinue;
  }

  Step BeginValue(unsigned char c) {
    if (IsSpace(c)) return Step::kContinue;
    switch (c) {
      case '{':
        return Push(c, Expect::kObjectKey, State::kBeginStringOrEmpty);
      case '[':
        return Push(c, Expect::kArrayValue, State::kBeginValueOrEmpty);
      case '"':
        return Go(State::kInString);
      case '-':
        return Go(State::kNeg);
      case '0':
        return Go(State::kZero);
      case 't':
        return BeginLiteral("true");
      case 'f':
        return BeginLiteral("false");
      case 'n':
        return BeginLiteral("null");
      default:
        if (c >= '1' && c <= '9') return Go(State::kOne);
        return Error(c, "looking for beginning of value");
    }
  }

  Step BeginString(unsigned char c) {
    if (IsSpace(c)) return Step::kContinue;
    if (c == '"') return Go(State::kInString);
    return Error(c, "looking for beginning of object key string");
  }

  Step EndValue(unsigned char c) {
    if (stack_.empty()) {
      state_ = State::kEndTop;
      return Step::kEnd;
    }
    state_ = State::kEndValue;
    if (IsSpace(c)) return Step::kContinue;
    switch (stack_.back()) {
      case Expect::kObjectKey:
        if (c == ':') {
          stack_.back() = Expect::kObjectValue;
          return Go(State::kBeginValue);
        }
        return Error(c, "after object key");
      case Expect::kObjectValue:
        if (c == ',') {
          stack_.back() = Expect::kObjectKey;
          return Go(State::kBeginString);
        }
        if (c == '}') return Pop();
        return Error(c, "after object key:value pair");
      case Expect::kArrayValue:
        if (c == ',') return Go(State::kBeginValue);
        if (c == ']') return Pop();
        return Error(c, "after array element");
    }
    return Step::kError;
  }

  // Closing the outermost container ends the value at once: nothing after
  // it is read.
  Step Pop() {
    stack_.pop_back();
    if (stack_.empty()) {
      state_ = State::kEndTop;
      return Step::kEnd;
    }
    return Go(State::kEndValue);
  }

  Step InString(unsigned char c) {
    if (c == '"') return Go(State::kEndValue);
    if (c == '\\') return Go(State::kInStringEsc);
    if (c < 0x20) return Error(c, "in string literal");
    return Step::kContinue;
  }

  Step InStringEscape(unsigned char c) {
    switch (c) {
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
      case '\\':
      case '/':
      case '"':
        return Go(State::kInString);
      case 'u':
        return Go(State::kEscU);
      default:
        return Error(c, "in string escape code");
    }
  }

  Step InUnicodeEscape(unsigned char c) {
    if (!IsHex(c)) return Error(c, "in \\u hexadecimal character escape");
    switch (state_) {
      case State::kEscU:
        return Go(State::kEscU1);
      case State::kEscU1:
        return Go(State::kEscU12);
      case State::kEscU12:
        return Go(State::kEscU123);
      default:
        return Go(State::kInString);
    }
  }

  Step AfterZero(unsigned char c) {
    if (c == '.') return Go(State::kDot);
    if (c == 'e' || c == 'E') return Go(State::kExp);
    return EndValue(c);
  }

  Step ExpSign(unsigned char c) {
    if (IsDigit(c)) return Go(State::kExp0);
    return Error(c, "in exponent of numeric literal");
  }

  Step BeginLiteral(std::string_view word) {
    literal_ = word;
    literal_pos_ = 1;
    return Go(State::kLiteral);
  }

  Step InLiteral(unsigned char c) {
    const char want = literal_[literal_pos_];
    if (c != static_cast<unsigned char>(want)) {
      return Error(c, "in literal " + std::string(literal_) + " (expecting '" + want + "')");
    }
    if (++literal_pos_ == literal_.size()) return Go(State::kEndValue);
    return Step::kContinue;
  }

  State state_ = State::kBeginValue;
  std::vector<Expect> stack_;
  std::string_view literal_;
  size_t literal_pos_ = 0;
  std::string error_;
};

bool IsPrintableLatin1(unsigned char c) {
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c != 0xAD);
}

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// The code unit of the \uXXXX escape at s[i], or -1 when there is none.
long EscapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  unsigned value = 0;
  for (size_t k = 2; k < 6; ++k) {
    if (!IsHex(static_cast<unsigned char>(s[i + k]))) return -1;
    value = value * 16 + HexValue(s[i + k]);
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
  return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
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

std::optional<std::string> FirstSyntaxError(std::string_view body) {
  Scanner scanner;
  for (const char byte : body) {
    switch (scanner.Feed(static_cast<unsigned char>(byte))) {
      case Step::kContinue:
        break;
      case Step::kEnd:
        return std::nullopt;
      case Step::kError:
        return scanner.error();
    }
  }
  // At the end of input a top-level number may end; anything else is cut short.
  if (scanner.Feed(' ') == Step::kEnd) return std::nullopt;
  for (const char byte : body) {
    if (!IsSpace(static_cast<unsigned char>(byte))) return "unexpected EOF";
  }
  return "EOF";
}

std::string QuoteChar(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c == '\\') return "'\\\\'";
  std::string out = "'";
  if (IsPrintableLatin1(c)) {
    text::AppendUTF8(out, c);
  } else {
    switch (c) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
        } else {
          out += "\\u00";
        }
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('\'');
  return out;
}

std::string RepairForReader(std::string_view body, std::vector<std::string>& number_texts) {
  std::string out;
  out.reserve(body.size() + 16);
  size_t i = 0;
  while (i < body.size()) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c == '"') {
      i = RepairString(body, i, out);
    } else if (c == '-' || IsDigit(c)) {
      i = RepairNumber(body, i, out, number_texts);
    } else {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

}  // namespace vantler::client::detail
