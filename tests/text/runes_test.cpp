// Counting and padding by code points.
#include "text/runes.hpp"

#include <gtest/gtest.h>

namespace vantler::text {
namespace {

TEST(CountRunes, CountsCodePointsAndInvalidBytes) {
  EXPECT_EQ(CountRunes(""), 0u);
  EXPECT_EQ(CountRunes("你好"), 2u);
  EXPECT_EQ(CountRunes("¥299/月"), 6u);
  EXPECT_EQ(CountRunes("😀a"), 2u);
  EXPECT_EQ(CountRunes("\xff\xfe"), 2u);
  EXPECT_EQ(CountRunes("\xe4\xbd"), 2u);  // a cut character: each byte counts
}

TEST(PadRight, FillsToCodePointsNeverCuts) {
  EXPECT_EQ(PadRight("专业版", 7), "专业版    ");
  EXPECT_EQ(PadRight("¥99/月", 7), "¥99/月  ");
  EXPECT_EQ(PadRight("toolongtext", 7), "toolongtext");
}

}  // namespace
}  // namespace vantler::text
