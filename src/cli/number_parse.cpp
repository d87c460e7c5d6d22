// Number and boolean readers with their fault texts.
#include "cli/number_parse.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace vantler::cli {
namespace {

// `function` is the name shown to the user, not that of the C++ reader: ParseInt64 passes
// "ParseInt" and ParseDouble "ParseFloat". `text` is the whole input, sign included.
core::Error SyntaxError(std::string_view function, std::string_view text) {
  return core::Error("strconv." + std::string(function) + ": parsing " + text::QuoteLiteral(text) +
                     ": invalid syntax");
}

core::Error RangeError(std::string_view function, std::string_view text) {
  return core::Error("strconv." + std::string(function) + ": parsing " + text::QuoteLiteral(text) +
                     ": value out of range");
}

using text::AsciiLower;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may only stand between digits (a base prefix counts as a
// digit).
bool UnderscoresOk(std::string_view s) {
  // The kind of the last character: '^' for none yet, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. An underscore needs '0' before it and a digit after it:
  // "1_000" and "0x_f" pass, "_1", "1__0", "1_.5" and "1_" do not.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' || AsciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i]) || (hex && AsciiLower(s[i]) >= 'a' && AsciiLower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Keeps malformed text apart from a well-formed number that is too large, since the caller words
// the two differently.
enum class UnsignedFault { kNone, kSyntax, kRange };

// The magnitude of an unsigned integer with an optional base prefix.
UnsignedFault ParseMagnitude(std::string_view s, uint64_t* value) {
  // Takes no sign; ParseInt64 removes it first. *value is written only on success.
  if (s.empty()) return UnsignedFault::kSyntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && AsciiLower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A leading zero alone means octal: "010" gives 8 and "08" is a syntax fault. For "0"
      // nothing is left to read and the result is 0. A bare "0x" also lands here and fails on the
      // 'x'.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The smallest n for which n * base no longer fits in 64 bits. In base 10 it is
  // 1844674407370955162: times ten that passes the maximum of 18446744073709551615, while one less
  // still fits.
  const uint64_t cutoff = UINT64_MAX / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') {
      digit = static_cast<unsigned>(AsciiLower(c) - 'a' + 10);
    } else {
      return UnsignedFault::kSyntax;
    }
    // Letters count from 10 up, so this one test refuses 'g' in hexadecimal, 'a' in decimal and
    // '2' in binary alike.
    if (digit >= base) return UnsignedFault::kSyntax;
    if (n >= cutoff) return UnsignedFault::kRange;
    n *= base;
    const uint64_t next = n + digit;
    // The product fits, but adding the digit may still wrap: 18446744073709551610 plus 5 is the
    // maximum, plus 6 wraps to 0 and is caught here.
    if (next < n) return UnsignedFault::kRange;
    n = next;
  }
  // Checks the text with its prefix, because the underscore in "0x_f" is allowed only thanks to
  // the "0x" before it.
  if (underscores && !UnderscoresOk(whole)) return UnsignedFault::kSyntax;
  *value = n;
  return UnsignedFault::kNone;
}

// "inf", "infinity" (signed) and "nan", matched as the whole text.
bool ParseSpecialFloat(std::string_view s, double* value) {
  // False means "not a special value" and not a fault; ParseDouble then tries the text as a
  // literal. A signed "nan" is not matched here, nor does it pass the literal check.
  if (s.empty()) return false;
  double sign = 1;
  std::string_view rest = s;
  if (rest[0] == '+' || rest[0] == '-') {
    if (rest[0] == '-') sign = -1;
    rest.remove_prefix(1);
  } else if (AsciiLower(rest[0]) == 'n') {
    if (text::EqualsNoCase(rest, "nan")) {
      *value = std::nan("");
      return true;
    }
    return false;
  }
  if (text::EqualsNoCase(rest, "inf") || text::EqualsNoCase(rest, "infinity")) {
    *value = sign * HUGE_VAL;
    return true;
  }
  return false;
}

// Checks the shape of a decimal or hexadecimal float literal: digits with
// at most one point, underscores between digits, an optional exponent
// ('e' for decimal, 'p' and required for hexadecimal).
bool IsFloatLiteral(std::string_view s) {
  // Needed before std::strtod, which would also accept leading spaces or a hexadecimal number
  // without an exponent.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 2 <= s.size() && s[i] == '0' && AsciiLower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool digits = false, point = false, underscores = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      // A second point stops the scan, and the length test at the end then refuses the text, as
      // for "1.2.3".
      if (point) break;
      point = true;
    } else if (IsDigit(c) || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')) {
      digits = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  // In hexadecimal 'e' is a digit and was consumed above, so the exponent letter there is 'p':
  // "0x1p4" is 16, while "0x10" is refused.
  if (i < s.size() && AsciiLower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exponent_digits = false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        exponent_digits = true;
      }
    }
    if (!exponent_digits) return false;
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  return !underscores || UnderscoresOk(s);
}

}  // namespace

// Reads the sign apart from the magnitude and checks the signed range afterwards. A lone "-"
// leaves an empty magnitude, which is a syntax fault.
core::Result<int64_t> ParseInt64(std::string_view text) {
  if (text.empty()) return core::Fail(SyntaxError("ParseInt", text));
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  switch (ParseMagnitude(digits, &magnitude)) {
    case UnsignedFault::kSyntax:
      return core::Fail(SyntaxError("ParseInt", text));
    case UnsignedFault::kRange:
      return core::Fail(RangeError("ParseInt", text));
    case UnsignedFault::kNone:
      break;
  }
  // 2^63, or 9223372036854775808: one too large as a positive number, but exactly the magnitude of
  // the smallest int64_t, hence >= in one test and > in the other.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!negative && magnitude >= kLimit) return core::Fail(RangeError("ParseInt", text));
  if (negative && magnitude > kLimit) return core::Fail(RangeError("ParseInt", text));
  // Negates in unsigned arithmetic, where wrapping is defined; negating a signed 2^63 would
  // overflow. For 5 it gives 2^64 - 5, which converts to -5.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

core::Result<double> ParseDouble(std::string_view text) {
  double value = 0;
  // Comes first so that a written "inf" is returned as a value; an infinity found further down can
  // then only mean overflow.
  if (ParseSpecialFloat(text, &value)) return value;
  if (!IsFloatLiteral(text)) return core::Fail(SyntaxError("ParseFloat", text));
  // std::strtod needs a null-terminated string and does not know underscores, so it gets a copy
  // without them; IsFloatLiteral has already checked their places.
  std::string plain;
  plain.reserve(text.size());
  for (const char c : text) {
    if (c != '_') plain += c;
  }
  errno = 0;
  char* end = nullptr;
  value = std::strtod(plain.c_str(), &end);
  if (end != plain.c_str() + plain.size()) return core::Fail(SyntaxError("ParseFloat", text));
  // "1e999" overflows to infinity and is a range fault. A number too small, such as "1e-999",
  // comes back as zero and is accepted.
  if (std::isinf(value)) return core::Fail(RangeError("ParseFloat", text));
  return value;
}

// Only these exact spellings count; "yes", "tRUE" and an empty text are syntax faults.
core::Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return core::Fail(SyntaxError("ParseBool", text));
}

}  // namespace vantler::cli
