// White-space trimming: every White_Space code point at either end goes,
// inner space and non-space stay, invalid bytes are never space.
#include "text/trim.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantler::text {
namespace {

// Checks trimming at two levels: TrimUnicodeSpace decodes code points and strips both ends, while
// TrimStart and TrimEnd strip one end each and look only for bytes of a given set. IsUnicodeSpace
// is then checked on its own, one code point at a time.
TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\rhello\r\n", "hello"},
      {"\u3000你好\u3000", "你好"},
      {"\u0085\u00a0\u1680x\u2000\u200a\u2028\u2029\u202f\u205f", "x"},
      {"a b\u3000c", "a b\u3000c"},
      {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not White_Space
      {" \xff ", "\xff"},
      {"\xe3\x80", "\xe3\x80"},  // a cut ideographic space is no space
      {"x\xc2\xa0", "x"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(TrimUnicodeSpace(input), expected) << input;
  }
}

TEST(TrimBytes, RemovesOnlyTheGivenBytesAtOneEnd) {
  // Both results are taken from the untouched text, not one after the other: "start" is what
  // TrimStart leaves and "end" what TrimEnd leaves.
  struct Case {
    std::string text;
    std::string_view set;
    std::string start, end;
  };
  // The ideographic space stays because none of its UTF-8 bytes is in kAsciiSpace, and an empty
  // set removes nothing.
  const Case cases[] = {
      {"", kAsciiSpace, "", ""},
      {" \t\n\v\f\r", kAsciiSpace, "", ""},
      {" a b \n", kAsciiSpace, "a b \n", " a b"},
      {"\u3000x\u3000", kAsciiSpace, "\u3000x\u3000", "\u3000x\u3000"},
      {"\t value\r\n", " \t", "value\r\n", "\t value\r\n"},
      {"\r\nvalue \r\n", " \t\r\n", "value \r\n", "\r\nvalue"},
      {"xx", "", "xx", "xx"},
  };
  for (const Case& c : cases) {
    // PrintToString shows tabs and line ends as escapes, so a failing row can be told from the
    // others.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(TrimStart(c.text, c.set), c.start);
    EXPECT_EQ(TrimEnd(c.text, c.set), c.end);
  }
}

TEST(IsUnicodeSpace, MatchesTheWhiteSpaceProperty) {
  for (char32_t rune :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
        char32_t{0x2000}, char32_t{0x2005}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029},
        char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(IsUnicodeSpace(rune)) << static_cast<uint32_t>(rune);
  }
  // Zero-width characters such as U+200B and U+FEFF are invisible but lack the White_Space
  // property, so trimming must leave them.
  for (char32_t rune : {U'a', char32_t{0x200B}, char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x1F},
                        char32_t{0x2060}}) {
    EXPECT_FALSE(IsUnicodeSpace(rune)) << static_cast<uint32_t>(rune);
  }
}

}  // namespace
}  // namespace vantler::text
