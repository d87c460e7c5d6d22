// Reading D-Bus values: a malformed value stops the reader instead of
// overrunning it.
#include "dbus/values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vantler::dbus {
namespace {

using namespace std::string_literals;

TEST(DbusReader, FaultsStopReadingInsteadOfOverrunning) {
  const std::pair<const char*, std::string> strings[] = {
      {"length past the end", "\x10\0\0\0abc\0"s},
      {"no terminator", "\3\0\0\0abcd"s},
      {"NUL inside", "\3\0\0\0a\0c\0"s},
  };
  for (const auto& [what, bytes] : strings) {
    ValueReader r(bytes, false);
    EXPECT_EQ(r.String(), "") << what;
    EXPECT_FALSE(r.ok()) << what;
  }
  const std::string too_long = "\xff\0\0\0/a"s;
  ValueReader array(too_long, false);
  EXPECT_TRUE(array.ObjectPaths().empty());
  EXPECT_FALSE(array.ok());
  // An element that runs over the array's own length.
  const std::string crossing_bytes = "\6\0\0\0\3\0\0\0/ab\0"s;
  ValueReader crossing(crossing_bytes, false);
  EXPECT_TRUE(crossing.ObjectPaths().empty());
  EXPECT_FALSE(crossing.ok());
}

}  // namespace
}  // namespace vantler::dbus
