// The syntax of names in a message, case by case.
#include "dbus/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantler::dbus {
namespace {

TEST(DbusNames, Table) {
  struct Case {
    // A plain function pointer, so that one table and one loop serve all four checks.
    bool (*check)(std::string_view);
    const char* name;
    bool valid;
  };
  // 256 characters, one more than the 255 a D-Bus name may have. It must outlive the table, which
  // keeps its c_str().
  const std::string long_name = "a." + std::string(254, 'b');
  // The kinds differ in small ways: a hyphen is valid in a bus name but not in an interface, and
  // an element may start with a digit in a unique name such as ":1.42" but not in "1a.b".
  const Case cases[] = {
      {IsObjectPath, "/", true},
      {IsObjectPath, "/org/freedesktop/secrets/collection/login", true},
      {IsObjectPath, "/a_1/B", true},
      {IsObjectPath, "", false},
      {IsObjectPath, "a/b", false},
      {IsObjectPath, "/a/", false},
      {IsObjectPath, "/a//b", false},
      {IsObjectPath, "/a-b", false},
      {IsObjectPath, "/a.b", false},
      {IsInterfaceName, "org.freedesktop.Secret.Service", true},
      {IsInterfaceName, "a._b1", true},
      {IsInterfaceName, "nodots", false},
      {IsInterfaceName, "a..b", false},
      {IsInterfaceName, ".a.b", false},
      {IsInterfaceName, "a.b.", false},
      {IsInterfaceName, "a.1b", false},
      {IsInterfaceName, "a.b-c", false},
      {IsInterfaceName, long_name.c_str(), false},
      {IsMemberName, "GetSecret", true},
      {IsMemberName, "_x1", true},
      {IsMemberName, "", false},
      {IsMemberName, "1x", false},
      {IsMemberName, "a.b", false},
      {IsBusName, "org.freedesktop.secrets", true},
      {IsBusName, "a-b.c", true},
      {IsBusName, ":1.42", true},
      {IsBusName, ":1.4-2", true},
      {IsBusName, ":1", false},
      {IsBusName, "1a.b", false},
      {IsBusName, "a", false},
      {IsBusName, "a.b c", false},
  };
  for (const Case& c : cases) {
    // The name becomes a string_view up to its first NUL, so a name with a NUL inside cannot be
    // tested from this table.
    EXPECT_EQ(c.check(c.name), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace vantler::dbus
