/*
 * Checks which strings are one complete D-Bus type and which are signatures, that is, runs of such
 * types, possibly empty.
 */
#include "dbus/signature.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantler::dbus {
namespace {

using namespace std::string_literals;

TEST(DbusSignature, CompleteTypesAndSignatures) {
  for (const char* ok : {"s", "ao", "a{sv}", "(oayays)", "v", "aa{s(ii)}"}) {
    EXPECT_TRUE(IsSingleCompleteType(ok)) << ok;
  }
  // 32 levels of arrays or of structs are the deepest accepted; the refused list below wraps one
  // more around each.
  const std::string arrays_32 = std::string(32, 'a') + "y";
  const std::string structs_32 = std::string(32, '(') + "y" + std::string(32, ')');
  EXPECT_TRUE(IsSingleCompleteType(arrays_32));
  EXPECT_TRUE(IsSingleCompleteType(structs_32));
  for (const std::string& bad : {""s, "ss"s, "a{s}"s, "a{(i)s}"s, "(i"s, "i)"s, "a"s, "{sv}"s,
                                 "({sv})"s, "()"s, "z"s, "a" + arrays_32, "(" + structs_32 + ")"}) {
    EXPECT_FALSE(IsSingleCompleteType(bad)) << bad;
  }
  EXPECT_TRUE(IsSignature(""));
  EXPECT_TRUE(IsSignature("sa{sv}(ii)"));
  EXPECT_TRUE(IsSignature(std::string(254, 'y')));
  EXPECT_FALSE(IsSignature(std::string(255, 'y')));
  // A dict entry may stand only as the element of an array.
  EXPECT_FALSE(IsSignature("s{sv}"));
}

}  // namespace
}  // namespace vantler::dbus
