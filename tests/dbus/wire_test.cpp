// The D-Bus wire format: method calls as the bus expects them, messages
// from a peer read in either byte order, and malformed ones refused with a
// clear fault instead of a read past the end.
#include "dbus/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vantler::dbus {
namespace {

using namespace std::string_literals;

Message HelloCall() {
  Message hello;
  hello.serial = 1;
  hello.path = "/org/freedesktop/DBus";
  hello.interface = "org.freedesktop.DBus";
  hello.member = "Hello";
  hello.destination = "org.freedesktop.DBus";
  return hello;
}

// The bytes libsystemd's sd-bus sends for Hello (taken from the socket):
// every field aligned to 8, strings padded to 4, the header ending on an
// 8-byte boundary.
TEST(DbusEncode, HelloIsByteForByteWhatTheBusExpects) {
  // clang-format off
  const std::string want =
      "l\1\0\1"s "\0\0\0\0"s "\1\0\0\0"s "\x6d\0\0\0"s                    // fixed header
      "\1\1o\0"s "\x15\0\0\0"s "/org/freedesktop/DBus\0"s "\0\0"s        // path
      "\3\1s\0"s "\5\0\0\0"s "Hello\0"s "\0\0"s                          // member
      "\2\1s\0"s "\x14\0\0\0"s "org.freedesktop.DBus\0"s "\0\0\0"s      // interface
      "\6\1s\0"s "\x14\0\0\0"s "org.freedesktop.DBus\0"s "\0\0\0"s;     // destination
  // clang-format on
  EXPECT_EQ(EncodeMethodCall(HelloCall()), want);
}

TEST(DbusEncode, CallWithBodyReadsBack) {
  Writer body;
  const std::vector<std::string> paths = {"/a", "/org/b"};
  body.ObjectPaths(paths);
  const std::pair<std::string, std::string> pairs[] = {{"service", "vantler-cli"},
                                                       {"username", "default"}};
  body.StringPairs(pairs);
  body.StructStart();
  body.ObjectPath("/s/1");
  body.Bytes("");
  body.Bytes("tok\0en"s);
  body.Bool(true);
  Message call = HelloCall();
  call.serial = 7;
  call.member = "Example";
  call.signature = "aoa{ss}(oayay)b";
  call.body = body.bytes();

  auto parsed = ParseMessage(EncodeMethodCall(call));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->serial, 7u);
  EXPECT_EQ(parsed->member, "Example");
  EXPECT_EQ(parsed->destination, "org.freedesktop.DBus");
  EXPECT_EQ(parsed->signature, "aoa{ss}(oayay)b");
  Reader r = parsed->BodyReader();
  EXPECT_EQ(r.ObjectPaths(), paths);
  r.Skip("a{ss}");
  r.StructStart();
  EXPECT_EQ(r.ObjectPath(), "/s/1");
  EXPECT_EQ(r.Bytes(), "");
  EXPECT_EQ(r.Bytes(), "tok\0en"s);
  EXPECT_TRUE(r.Bool());
  EXPECT_TRUE(r.ok()) << r.fault();
  EXPECT_TRUE(r.AtEnd());
}

// A reply in big-endian order, as a peer on another machine type sends it:
// method return, serial 2, reply to 5, signature "s", body "ok".
TEST(DbusParse, BigEndianReply) {
  const std::string header =
      "B\2\0\1"s
      "\0\0\0\7"s
      "\0\0\0\2"s
      "\0\0\0\x0f"s
      "\5\1u\0"s
      "\0\0\0\5"s
      "\x08\1g\0"s
      "\1s\0"s
      "\0"s;
  const std::string body = "\0\0\0\2ok\0"s;
  auto parsed = ParseMessage(header + body);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->type, MessageType::kMethodReturn);
  EXPECT_EQ(parsed->reply_serial, 5u);
  Reader r = parsed->BodyReader();
  EXPECT_EQ(r.String(), "ok");
  EXPECT_TRUE(r.ok());
}

TEST(DbusParse, MalformedMessagesAreRefused) {
  const std::string hello = EncodeMethodCall(HelloCall());
  std::string wrong_type = hello;
  wrong_type[16 + 2] = 's';  // the path field claims a string
  std::string nonzero_padding = hello;
  nonzero_padding[16 + 8 + 22] = 'x';
  std::string no_member = EncodeMethodCall([] {
    Message m = HelloCall();
    m.member.clear();
    return m;
  }());
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", hello.substr(0, hello.size() - 1)},
      {"longer than its frame", hello + "x"},
      {"unknown byte order", "x" + hello.substr(1)},
      {"protocol version 2", hello.substr(0, 3) + "\2" + hello.substr(4)},
      {"field of the wrong type", wrong_type},
      {"padding not zero", nonzero_padding},
      {"method call without a member", no_member},
      {"return without a reply serial",
       "l\2\0\1"s
       "\0\0\0\0"s
       "\1\0\0\0"s
       "\0\0\0\0"s},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(ParseMessage(bytes)) << what;
  }
}

TEST(DbusParse, FrameSizeNeedsSixteenBytesAndRefusesHugeMessages) {
  const std::string hello = EncodeMethodCall(HelloCall());
  EXPECT_EQ(FrameSize(hello.substr(0, 15)).value(), std::nullopt);
  EXPECT_EQ(FrameSize(hello.substr(0, 16)).value(), hello.size());
  EXPECT_FALSE(
      FrameSize("l\2\0\1"s
                "\xff\xff\xff\x7f"s
                "\1\0\0\0"s
                "\0\0\0\0"s));
}

TEST(DbusReader, FaultsStopReadingInsteadOfOverrunning) {
  const std::pair<const char*, std::string> strings[] = {
      {"length past the end", "\x10\0\0\0abc\0"s},
      {"no terminator", "\3\0\0\0abcd"s},
      {"NUL inside", "\3\0\0\0a\0c\0"s},
  };
  for (const auto& [what, bytes] : strings) {
    Reader r(bytes, false);
    EXPECT_EQ(r.String(), "") << what;
    EXPECT_FALSE(r.ok()) << what;
  }
  const std::string two = "\2\0\0\0"s;
  Reader boolean(two, false);
  boolean.Bool();
  EXPECT_FALSE(boolean.ok());
  const std::string too_long = "\xff\0\0\0/a"s;
  Reader array(too_long, false);
  EXPECT_TRUE(array.ObjectPaths().empty());
  EXPECT_FALSE(array.ok());
  // An element that runs over the array's own length.
  const std::string crossing_bytes = "\6\0\0\0\3\0\0\0/ab\0"s;
  Reader crossing(crossing_bytes, false);
  EXPECT_TRUE(crossing.ObjectPaths().empty());
  EXPECT_FALSE(crossing.ok());
}

TEST(DbusReader, SkipRefusesBadSignaturesAndDeepNesting) {
  const std::vector<std::string> signatures = {
      "", "ss", "a", "(", "()", "{ss", "{vs}", "z", std::string(70, 'a') + "y"};
  for (const std::string& signature : signatures) {
    const std::string zeros(8, '\0');
    Reader r(zeros, false);
    r.Skip(signature);
    EXPECT_FALSE(r.ok()) << signature;
  }
  // A variant that claims to hold a variant, nested deeper than allowed.
  std::string nested;
  for (int i = 0; i < 100; ++i) nested += "\1v\0"s;
  Reader deep(nested, false);
  deep.Skip("v");
  EXPECT_FALSE(deep.ok());
}

TEST(DbusSignature, SingleCompleteTypes) {
  for (const char* ok : {"s", "ao", "a{sv}", "(oayays)", "v", "aa{s(ii)}"}) {
    EXPECT_TRUE(IsSingleCompleteType(ok)) << ok;
  }
  for (const char* bad : {"", "ss", "a{s}", "a{(i)s}", "(i", "i)", "a"}) {
    EXPECT_FALSE(IsSingleCompleteType(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantler::dbus
