// Quoted literals: escapes for quotes, controls, invalid UTF-8 and
// non-printable code points; printable text (Chinese included) unchanged.
#include "text/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantler::text {
namespace {

// Rows pair an input with the whole literal QuoteLiteral must return, surrounding double quotes
// included. QuoteRune is checked apart for single code points, and a last test quotes a long run
// of control bytes. Inputs are std::string so that a row can hold a NUL byte.
struct QuoteCase {
  std::string input;
  std::string expected;
};

TEST(QuoteLiteral, EscapesWhatCannotBeSeen) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"一只赛博朋克猫,霓虹灯光", "\"一只赛博朋克猫,霓虹灯光\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xff", R"("\xff")"},
      {"ab\xe4\xbd", R"("ab\xe4\xbd")"},              // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"全角\u3000空格", R"("全角\u3000空格")"},
      {"\u00a0\u2028\u200b\u00ad", R"("\u00a0\u2028\u200b\u00ad")"},
      {"\u0085", R"("\u0085")"},
      {"\U000E0001", R"("\U000e0001")"},  // format character above the BMP
      {"\U0010FFFD", R"("\U0010fffd")"},  // private use
      {"emoji 😀 é ́", "\"emoji 😀 é ́\""},
      {"'single'", R"("'single'")"},
      {"\uFFFD", "\"\uFFFD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteLiteral(c.input), c.expected) << c.input;
  }
}

// Of the two quote characters only the delimiter is escaped, so the double quote stays bare here.
// A surrogate such as 0xD800 cannot be encoded and becomes U+FFFD.
TEST(QuoteRune, QuotesOneCodePointInSingleQuotes) {
  EXPECT_EQ(QuoteRune(U'v'), "'v'");
  EXPECT_EQ(QuoteRune(U'\''), R"('\'')");
  EXPECT_EQ(QuoteRune(U'"'), R"('"')");
  EXPECT_EQ(QuoteRune(U'\\'), R"('\\')");
  EXPECT_EQ(QuoteRune(U'\n'), R"('\n')");
  EXPECT_EQ(QuoteRune(0x80), R"('\u0080')");
  EXPECT_EQ(QuoteRune(0xC3), "'\u00c3'");
  EXPECT_EQ(QuoteRune(0xD800), "'\uFFFD'");
}

TEST(QuoteLiteral, HugeInputIsQuotedWhole) {
  const std::string input(1 << 18, '\x01');
  const std::string quoted = QuoteLiteral(input);
  // Each 0x01 byte grows to the four characters \x01, and two quotes are added: 262144 * 4 + 2 =
  // 1048578.
  EXPECT_EQ(quoted.size(), input.size() * 4 + 2);
}

}  // namespace
}  // namespace vantler::text
