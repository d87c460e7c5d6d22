// A byte-at-a-time JSON scanner that finds the first syntax error of a body
// and names it the way the common JSON readers do. It runs only after the
// fast reader has failed, so it favours plainness over speed.
#include "client/json_syntax.hpp"

#include <string>
#include <vector>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace vantler::client::detail {

namespace {

// Just the four blanks that JSON allows; std::isspace would also let vertical tab and form feed
// through.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return text::IsAsciiDigit(static_cast<char>(c)); }
bool IsHex(unsigned char c) { return text::HexDigitValue(static_cast<char>(c)) >= 0; }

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

// kEnd means the top-level value is complete. The byte that showed it may be the closing bracket
// or, for a scalar, the first byte after the value.
enum class Step : unsigned char { kContinue, kEnd, kError };

// A state machine fed one byte at a time. stack_ has one entry for each open container, telling
// what the value now being read is to it, and state_ gives the position within that value. Feeding
// must stop after kError, since the state is then no longer meaningful.
class Scanner {
 public:
  Step Feed(unsigned char c) {
    switch (state_) {
      case State::kBeginValueOrEmpty:
        if (IsSpace(c)) return Step::kContinue;
        // Only the state right after '[' accepts ']'. After a comma the state is kBeginValue, so
        // "[1,]" fails at the bracket.
        if (c == ']') return EndValue(c);
        return BeginValue(c);
      case State::kBeginValue:
        return BeginValue(c);
      case State::kBeginStringOrEmpty:
        if (IsSpace(c)) return Step::kContinue;
        if (c == '}') {
          // The top entry is still kObjectKey, for which EndValue accepts only ':'. Switching it
          // lets the '}' of an empty object close it.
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
        // No digit may follow a leading zero: in "[01]" the 1 goes to EndValue and is reported as
        // an invalid character after array element.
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
        // A number has no closing mark of its own, so the byte that ends it is also judged as the
        // one following a value.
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

  // Exactly kMaxJsonDepth open containers are allowed; the bracket that opens one more is the
  // character named in the error.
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
    // A top-level string, literal or number is recognised as finished only here, on the byte after
    // it. That is why FirstSyntaxError feeds one more blank at the end of the body.
    if (stack_.empty()) {
      state_ = State::kEndTop;
      return Step::kEnd;
    }
    // Set before the blank check because numbers arrive here from their own states. In "[1 2]" the
    // blank must leave kOne, or the 2 would count as another digit of the 1.
    state_ = State::kEndValue;
    if (IsSpace(c)) return Step::kContinue;
    switch (stack_.back()) {
      case Expect::kObjectKey:
        if (c == ':') {
          // The string just finished was a key. Keys and string values share the same string
          // states, and only this entry tells them apart.
          stack_.back() = Expect::kObjectValue;
          return Go(State::kBeginValue);
        }
        return Error(c, "after object key");
      case Expect::kObjectValue:
        if (c == ',') {
          // The next state demands a key, so '}' straight after a comma is an error.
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
    // The closed container is itself a value of its parent, so the parent now expects a comma or
    // its own closing bracket.
    return Go(State::kEndValue);
  }

  Step InString(unsigned char c) {
    if (c == '"') return Go(State::kEndValue);
    if (c == '\\') return Go(State::kInStringEsc);
    // Raw control characters must be escaped inside strings. Bytes from 0x80 up pass without a
    // check that they form valid UTF-8.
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
    // An exponent needs at least one digit, with or without a sign, so "[1e]" fails at the
    // bracket.
    if (IsDigit(c)) return Go(State::kExp0);
    return Error(c, "in exponent of numeric literal");
  }

  Step BeginLiteral(std::string_view word) {
    literal_ = word;
    // The first letter was matched by BeginValue, so comparison starts at the second. For "nulx"
    // the message reads: invalid character 'x' in literal null (expecting 'l').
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
  // The byte is taken as the code point of the same number. 0xA0, the no-break space, and 0xAD,
  // the soft hyphen, are left out because they would be invisible in a message.
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c != 0xAD);
}

}  // namespace

// Returns nullopt as soon as one complete value has been read, whatever follows it. Otherwise the
// text describes the first offending byte or tells that the input ran out.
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
  // An error from the extra blank is not reported as such, since the body never contained that
  // byte: "-" gives "unexpected EOF". An empty or all-blank body gives plain "EOF".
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
    // Encoded, not copied: the byte 0xE9 becomes the two bytes C3 A9, so the message stays valid
    // UTF-8.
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

}  // namespace vantler::client::detail
