// Reading the callback's query parameters.
#include "auth/query.hpp"

#include <gtest/gtest.h>

namespace vantler::auth {
namespace {

// Runs QueryValue over a table of targets and keys, comparing the decoded result with the expected
// text. The first decodable pair whose decoded name matches wins, and an absent key gives the same
// empty string as an empty value.
TEST(QueryValue, Table) {
  struct Case {
    const char* target;
    const char* key;
    const char* want;
  };
  // A pair splits at its first "=", so "token=x=y" yields "x=y". The "%4" pair is dropped as
  // undecodable, which leaves nothing to return.
  const Case cases[] = {
      {"/callback?token=abc&email=a%40b.example", "token", "abc"},
      {"/callback?token=abc&email=a%40b.example", "email", "a@b.example"},
      {"/callback?email=dev.user%2Bci%40x.y", "email", "dev.user+ci@x.y"},
      {"/callback?token=a+b%20c", "token", "a b c"},
      {"/callback?token=first&token=second", "token", "first"},
      {"/callback?token=&token=second", "token", ""},           // the first value, empty
      {"/callback?token=%zz&token=second", "token", "second"},  // undecodable pair skipped
      {"/callback?token=%4", "token", ""},
      {"/callback?token=a;b&token=c", "token", "c"},  // ";" pairs skipped
      {"/callback?%74oken=escaped-key", "token", "escaped-key"},
      {"/callback?token", "token", ""},
      {"/callback", "token", ""},
      {"/callback?tokens=x&xtoken=y", "token", ""},
      {"/callback?a=1&&token=x=y", "token", "x=y"},
      {"/callback?token=%E2%9C%93", "token", "✓"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryValue(c.target, c.key), c.want) << c.target << " " << c.key;
  }
}

}  // namespace
}  // namespace vantler::auth
