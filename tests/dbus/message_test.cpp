// D-Bus messages, judged by what the bytes mean: what we write,
// libsystemd's sd-bus reads as the same fields and values; what we refuse,
// sd-bus refuses too, but for the few rules of the protocol that it does
// not check (named in fuzz/dbus_message.cpp); and malformed values stop
// the reader instead of overrunning it.
#include "dbus/message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/sd_bus_reader.hpp"

namespace vantler::dbus {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using vantler::testing::SdBusReader;

// Sets no type, so the message keeps Message's default. CallWithBody overwrites the serial and the
// member and keeps the rest.
Message HelloCall() {
  Message hello;
  hello.serial = 1;
  hello.path = "/org/freedesktop/DBus";
  hello.interface = "org.freedesktop.DBus";
  hello.member = "Hello";
  hello.destination = "org.freedesktop.DBus";
  return hello;
}

// Holds one SdBusReader for the cases of a test. If it cannot be started, the fatal assert in
// SetUp keeps the test body from running with a null reader.
class SdBus : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    reader_ = SdBusReader::Start(&error);
    ASSERT_NE(reader_, nullptr) << error;
  }
  // Returns what sd-bus made of the bytes, or nothing. A reader that reports itself broken is
  // replaced at once, so the next case starts with a new one.
  std::optional<SdBusReader::Parsed> Read(std::string_view bytes) {
    bool broken = false;
    auto parsed = reader_->Read(bytes, &broken);
    if (broken) {
      std::string error;
      reader_ = SdBusReader::Start(&error);
    }
    return parsed;
  }
  std::unique_ptr<SdBusReader> reader_;
};

// ---- writing ----

Message CallWithBody() {
  // The writes must follow the signature set below, type by type: ao, a{ss}, the struct (oayay),
  // b. Message carries the body as plain bytes, so nothing but this order ties the two together.
  ValueWriter body;
  const std::vector<std::string> paths = {"/a", "/org/b"};
  body.ObjectPaths(paths);
  const std::pair<std::string, std::string> pairs[] = {{"service", "vantler-cli"},
                                                       {"username", "default"}};
  body.StringPairs(pairs);
  // A struct has a start but no end on the wire; the signature tells which of the following values
  // belong to it.
  body.StructStart();
  body.ObjectPath("/s/1");
  body.Bytes("");
  // The s suffix keeps the NUL, so three bytes are written and sd-bus reads a[116,0,107]. The
  // empty array before it reads as a[].
  body.Bytes("t\0k"s);
  body.Bool(true);
  Message call = HelloCall();
  call.serial = 7;
  call.member = "Example";
  call.signature = "aoa{ss}(oayay)b";
  call.body = std::move(body.bytes());
  return call;
}

// Builds a return or an error, as `type` says, with one string as its body. A return passes an
// empty error_name.
Message Reply(MessageType type, std::string error_name, const std::string& text) {
  Message reply;
  reply.type = type;
  reply.serial = 9;
  reply.reply_serial = 4;
  reply.sender = ":1.42";
  reply.destination = ":1.7";
  reply.error_name = std::move(error_name);
  ValueWriter body;
  body.String(text);
  reply.signature = "s";
  reply.body = std::move(body.bytes());
  return reply;
}

Message Signal() {
  Message signal;
  signal.type = MessageType::kSignal;
  signal.serial = 3;
  signal.path = "/org/freedesktop/secrets/prompt/p1";
  signal.interface = "org.freedesktop.Secret.Prompt";
  signal.member = "Completed";
  signal.sender = ":1.42";
  ValueWriter body;
  body.Bool(false);
  // A variant is the signature of its content followed by the content, so this write and the next
  // make up the single v of "bv".
  body.Signature("ao");
  const std::vector<std::string> paths = {"/x"};
  body.ObjectPaths(paths);
  signal.signature = "bv";
  signal.body = std::move(body.bytes());
  return signal;
}

TEST_F(SdBus, ReadsWhatWeWriteAsTheSameFieldsAndValues) {
  struct Case {
    const char* what;
    Message message;
    const char* values;  // the body as sd-bus reads it: r[] a struct, e[] a dict entry
  };
  Case cases[] = {
      {"Hello", HelloCall(), ""},
      {"call with a body", CallWithBody(),
       R"(a["/a","/org/b"],a[e["service","vantler-cli"],e["username","default"]],)"
       R"(r["/s/1",a[],a[116,0,107]],true)"},
      {"return", Reply(MessageType::kMethodReturn, "", "ok"), R"("ok")"},
      {"error", Reply(MessageType::kError, "org.freedesktop.DBus.Error.Failed", "no"), R"("no")"},
      {"signal", Signal(), R"(false,v<ao>[a["/x"]])"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto theirs = Read(EncodeMessage(c.message));
    // Fatal, because the lines below dereference the result; the remaining cases are then not run.
    ASSERT_TRUE(theirs);
    const Message& m = c.message;
    EXPECT_EQ(theirs->type, static_cast<uint8_t>(m.type));
    EXPECT_EQ(theirs->serial, m.serial);
    EXPECT_EQ(theirs->reply_serial, m.reply_serial);
    EXPECT_EQ(theirs->path, m.path);
    EXPECT_EQ(theirs->interface, m.interface);
    EXPECT_EQ(theirs->member, m.member);
    EXPECT_EQ(theirs->error_name, m.error_name);
    EXPECT_EQ(theirs->destination, m.destination);
    EXPECT_EQ(theirs->sender, m.sender);
    EXPECT_EQ(theirs->signature, m.signature);
    EXPECT_TRUE(theirs->body_ok);
    std::string values = c.values;
    // Lets an expected value be spaced out for reading. It would also strip a space inside a
    // string, so the messages above hold none in their bodies.
    std::erase(values, ' ');
    EXPECT_EQ(theirs->body, values);
  }
}

TEST(DbusEncode, WhatWeWriteReadsBack) {
  Message messages[] = {CallWithBody(), Reply(MessageType::kError, "a.b.Failed", "x"), Signal()};
  for (const Message& m : messages) {
    auto parsed = ParseMessage(EncodeMessage(m));
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->type, m.type);
    EXPECT_EQ(parsed->serial, m.serial);
    EXPECT_EQ(parsed->reply_serial, m.reply_serial);
    EXPECT_EQ(parsed->path, m.path);
    EXPECT_EQ(parsed->member, m.member);
    EXPECT_EQ(parsed->error_name, m.error_name);
    EXPECT_EQ(parsed->sender, m.sender);
    EXPECT_EQ(parsed->signature, m.signature);
    // Compared as raw bytes: parsing hands the body on as it was sent, and values are decoded
    // later, through BodyReader.
    EXPECT_EQ(parsed->body, m.body);
  }
}

// ---- reading ----

// A message built field by field, with nothing checked, to break one rule
// at a time.
struct Raw {
  // Sets the flag byte alone: the numbers stay in ValueWriter's order whatever is put here.
  char order = 'l';
  uint8_t type = 2;
  uint32_t serial = 5;
  // Each field is its code, its type and its value as text; a "u" is given in decimal. The
  // default, code 5 with "1", is the reply serial that a method return must carry.
  std::vector<std::pair<uint8_t, std::pair<std::string, std::string>>> fields = {{5, {"u", "1"}}};
  std::string body;
  char padding = '\0';  // between the fields and the body

  // Writes the fixed header, the field array, the padding and the body in wire order. The body is
  // appended as it is, so it may disagree with the signature field or have none.
  std::string Bytes() const {
    ValueWriter w;
    w.Byte(static_cast<uint8_t>(order));
    w.Byte(type);
    w.Byte(0);
    w.Byte(1);
    w.Uint32(static_cast<uint32_t>(body.size()));
    w.Uint32(serial);
    // Twelve bytes are out by now and the array's length takes four, so the first field starts at
    // byte 16, already aligned to 8.
    const ValueWriter::OpenArray array = w.ArrayStart(8);
    for (const auto& [code, typed] : fields) {
      const auto& [type_code, value] = typed;
      w.StructStart();
      w.Byte(code);
      w.Signature(type_code);
      if (type_code.empty()) continue;  // a field of no type: no value
      if (type_code == "u") {
        w.Uint32(static_cast<uint32_t>(std::stoul(value)));
      } else if (type_code == "g") {
        w.Signature(value);
      } else {
        // "s" and "o" look the same on the wire, a length, the text and a NUL, so a malformed path
        // can be written here as a plain string.
        w.String(value);
      }
    }
    // Closed before the padding, which the array's length must not count. With a reply serial (8
    // bytes) and a one-letter signature (7), the length is 15 and one byte of padding follows.
    w.ArrayClose(array);
    while (w.bytes().size() % 8 != 0) w.Byte(static_cast<uint8_t>(padding));
    return w.bytes() + body;
  }
};

// Adds fields to an otherwise valid message. Calls (1) and signals (4) drop the default reply
// serial and so start with no fields: the caller must give the path and member.
Raw With(std::vector<std::pair<uint8_t, std::pair<std::string, std::string>>> extra,
         std::string body = "", uint8_t type = 2) {
  Raw raw;
  raw.type = type;
  if (type == 1 || type == 4) raw.fields.clear();
  raw.fields.insert(raw.fields.end(), extra.begin(), extra.end());
  raw.body = std::move(body);
  return raw;
}

TEST_F(SdBus, RefusesWhatWeRefuseAndAcceptsWhatWeAccept) {
  const std::pair<std::string, std::string> call_head[] = {{"o", "/a"}, {"s", "M"}};
  const auto call = [&](std::vector<std::pair<uint8_t, std::pair<std::string, std::string>>> f,
                        std::string body = "") {
    // Path and member go in front, so a case built with `call` names just the field it is about.
    f.insert(f.begin(), {{1, call_head[0]}, {3, call_head[1]}});
    return With(f, std::move(body), 1);
  };
  struct Case {
    const char* what;
    Raw raw;
    const char* fault;  // empty: accepted
  };
  // Bodies are little-endian bytes: "\1\0\0\0x\0" is length 1, the text x and a NUL that the
  // length leaves out. In "\3\0\0\0a\0b\0" the length covers a NUL, which a string may not hold.
  const Case cases[] = {
      {"a plain return", With({}), ""},
      {"an unknown field code is skipped", With({{10, {"s", "x"}}}), ""},
      {"a string body", With({{8, {"g", "s"}}}, "\1\0\0\0x\0"s), ""},
      {"field code 0", With({{0, {"s", "x"}}}), "header field code 0"},
      {"a field twice", With({{6, {"s", ":1.1"}}, {6, {"s", ":1.2"}}}), "given twice"},
      {"reply serial 0", Raw{.fields = {{5, {"u", "0"}}}, .body = ""}, "reply serial 0"},
      {"a field of the wrong type", With({{6, {"o", "/x"}}}), "wrong type"},
      {"a malformed destination", With({{6, {"s", "no_dots"}}}), "malformed destination"},
      {"a sender that is not UTF-8", With({{7, {"s", "a.\xff"}}}), "not valid UTF-8"},
      {"a malformed path", With({{1, {"o", "/a//b"}}, {3, {"s", "M"}}}, "", 1),
       "malformed object path"},
      {"a path with a trailing slash", With({{1, {"o", "/a/"}}, {3, {"s", "M"}}}, "", 1),
       "malformed object path"},
      {"a member with a dot", With({{1, {"o", "/a"}}, {3, {"s", "a.b"}}}, "", 1),
       "malformed member"},
      {"an interface of one element", call({{2, {"s", "nodots"}}}), "malformed interface"},
      {"a signal without an interface", With({{1, {"o", "/a"}}, {3, {"s", "M"}}}, "", 4),
       "a signal without"},
      {"a call with a reply serial", call({{5, {"u", "3"}}}), "a method call with a reply serial"},
      {"a path reserved for local use",
       With({{1, {"o", "/org/freedesktop/DBus/Local"}}, {3, {"s", "M"}}}, "", 1), "reserved"},
      {"a local interface", call({{2, {"s", "org.freedesktop.DBus.Local"}}}), "reserved"},
      {"file descriptors announced", With({{9, {"u", "1"}}}), "file descriptors"},
      {"a dict entry outside an array", With({{8, {"g", "{sv}"}}}), "malformed signature"},
      {"a string with a NUL", With({{8, {"g", "s"}}}, "\3\0\0\0a\0b\0"s), "not terminated"},
      {"a string that is not UTF-8", With({{8, {"g", "s"}}}, "\2\0\0\0\xc3\x28\0"s), "UTF-8"},
      {"a noncharacter", With({{8, {"g", "s"}}}, "\3\0\0\0\xef\xbf\xbe\0"s), "UTF-8"},
      {"a file descriptor value", With({{8, {"g", "h"}}}, "\0\0\0\0"s), "file descriptor"},
      {"a body shorter than its signature", With({{8, {"g", "u"}}}, "\1\0"s), "past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = c.raw.Bytes();
    auto ours = ParseMessage(bytes);
    auto theirs = Read(bytes);
    // sd-bus may take the header and still fail on the values, so accepting means both.
    const bool they_accept = theirs && theirs->body_ok;
    if (*c.fault == '\0') {
      EXPECT_TRUE(ours) << ours.error().text();
    } else {
      ASSERT_FALSE(ours);
      EXPECT_THAT(ours.error().text(), HasSubstr(c.fault));
    }
    // Holds for accepted and refused cases alike. A message on which the two sides differ belongs
    // in DeliberateDifferences.
    EXPECT_EQ(ours.has_value(), they_accept);
  }
}

// The rules of the protocol that sd-bus leaves unchecked: we refuse, it
// accepts.
TEST_F(SdBus, DeliberateDifferences) {
  std::string deep_variant;
  // Each "\1v\0" is the signature of a variant that holds another variant. The 71st holds the byte
  // 7, so the value is well formed and merely deeper than the protocol's limit of 64.
  for (int i = 0; i < 70; ++i) deep_variant += "\1v\0"s;
  deep_variant += "\1y\0\7"s;
  // The first member names the case and is also the text looked for in our error.
  const std::pair<const char*, Raw> cases[] = {
      {"a body without a signature", With({}, "\0\0\0\0"s)},
      {"body longer than its signature says", With({{8, {"g", "y"}}}, "\1\0"s)},
      {"boolean is neither 0 nor 1", With({{8, {"g", "b"}}}, "\2\0\0\0"s)},
      {"header padding is not zero",
       [] {
         Raw raw = With({{8, {"g", "y"}}}, "\7"s);
         // The fields end at byte 31 (16 + 8 + 7), so exactly one padding byte is written and
         // carries this value.
         raw.padding = '\1';
         return raw;
       }()},
      {"value nested deeper than the protocol allows", With({{8, {"g", "v"}}}, deep_variant)},
  };
  for (const auto& [fault, raw] : cases) {
    SCOPED_TRACE(fault);
    const std::string bytes = raw.Bytes();
    auto ours = ParseMessage(bytes);
    ASSERT_FALSE(ours);
    EXPECT_THAT(ours.error().text(), HasSubstr(fault));
    auto theirs = Read(bytes);
    // Pins sd-bus's side too: if it comes to refuse one of these, the case fails here and can move
    // to the test above.
    EXPECT_TRUE(theirs && theirs->body_ok);
  }
}

// A reply in big-endian order, as a peer on another machine type sends it:
// method return, serial 2, reply to 5, signature "s", body "ok".
TEST(DbusParse, BigEndianReply) {
  // The field array is 0x0f = 15 bytes long: 8 for the reply serial and 7 for the signature. The
  // last "\0" pads the header from 31 to 32 bytes.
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
  // The reader takes its byte order from the message. Read as little-endian, the length 2 would
  // become 0x02000000 and run past the end.
  ValueReader r = parsed->BodyReader();
  EXPECT_EQ(r.String(), "ok");
  EXPECT_TRUE(r.ok());
}

TEST(DbusParse, FramingFaults) {
  const std::string hello = EncodeMessage(HelloCall());
  // Each case spoils one thing in a good message. Byte 0 is the order, byte 1 the type and byte 3
  // the version; "\0"s needs its suffix, as a plain "\0" would add nothing.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", hello.substr(0, hello.size() - 1)},
      {"longer than its frame", hello + "x"},
      {"unknown byte order", "x" + hello.substr(1)},
      {"protocol version 2", hello.substr(0, 3) + "\2" + hello.substr(4)},
      {"type 0", hello.substr(0, 1) + "\0"s + hello.substr(2)},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(ParseMessage(bytes)) << what;
  }
}

// A message larger than the limit is refused from its first 16 bytes,
// before its body has come.
TEST(DbusParse, FrameSizeNeedsSixteenBytesAndKeepsTheLimit) {
  const std::string hello = EncodeMessage(HelloCall());
  // Too few bytes is no fault: the result is a success without a size, meaning that more must be
  // read first.
  EXPECT_EQ(FrameSize(hello.substr(0, 15)).value(), std::nullopt);
  EXPECT_EQ(FrameSize(hello.substr(0, 16)).value(), hello.size());
  const std::string secret_of_120_mb =
      "l\2\0\1"s
      "\0\x0e\x27\x07"s  // 120,000,000 bytes of body
      "\1\0\0\0"s
      "\0\0\0\0"s;
  EXPECT_TRUE(FrameSize(secret_of_120_mb));  // within the protocol's 128 MiB
  auto refused = FrameSize(secret_of_120_mb, size_t{1} << 20);
  ASSERT_FALSE(refused);
  // The size is the whole frame: 16 bytes of header, no fields and 120,000,000 of body.
  EXPECT_EQ(refused.error().text(), "D-Bus message larger than 1 MiB (120000016 bytes announced)");
  // A body of 0x7fffffff bytes is over the default limit as well.
  EXPECT_FALSE(FrameSize("l\2\0\1\xff\xff\xff\x7f\1\0\0\0\0\0\0\0"s));
}

}  // namespace
}  // namespace vantler::dbus
