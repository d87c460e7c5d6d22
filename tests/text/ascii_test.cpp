// ASCII case-insensitive comparison: only A–Z fold, every other byte must
// match exactly.
#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <tuple>

namespace vantler::text {
namespace {

TEST(EqualsNoCase, FoldsOnlyAsciiLetters) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"X-COST-CENTS", "x-cost-cents", true},
      {"navigate", "navigat", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by the case bit only
      {"@", "`", false},
      {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä: not ASCII
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(EqualsNoCase(a, b), equal) << a << " vs " << b;
    EXPECT_EQ(EqualsNoCase(b, a), equal) << b << " vs " << a;
  }
}

}  // namespace
}  // namespace vantler::text
