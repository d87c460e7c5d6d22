// Fuzz target for the D-Bus message reader. Any bytes a bus or a peer sends
// must be framed and parsed without a crash or a read past the end, and:
// - the frame size is the same whichever prefix of 16 bytes or more has
//   arrived, so a connection that reads in pieces frames as one that reads
//   at once;
// - an accepted message's body walks by its signature to exactly its end;
// - an accepted message, written again, reads back the same;
// - its twin in the other byte order reads the same;
// - libsystemd's sd-bus, reading the same bytes, accepts exactly what we
//   accept and reads the same header fields.
//
// Deliberate differences from sd-bus, excused below (each is a rule of the
// D-Bus specification that sd-bus does not check):
// - a non-empty body needs a signature (sd-bus reads such a body as empty);
// - the body ends where its signature's values end (sd-bus ignores bytes
//   left over);
// - values nest at most 64 containers deep, variants included (sd-bus
//   allows 128);
// - a boolean is 0 or 1 (sd-bus reads any other number as true);
// - the padding between the header fields and the body is zero (sd-bus
//   does not look at it);
// - a header field of an unknown code holds a value of one complete type
//   (sd-bus takes one of no type at all);
// - a member name does not begin with a digit (sd-bus takes "0ello");
// - the signature of a header field of an unknown code is a valid one
//   (sd-bus skips such a field whatever its signature, "{sav}" included).
// And one where sd-bus refuses what the protocol allows and we take: a
// header field of an unknown code holding structs or dict entries (sd-bus
// fails to skip them; we skip such fields, as the protocol asks).
// Method calls of org.freedesktop.DBus.Peer are not compared: sd-bus
// answers them itself instead of handing them over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "dbus/message.hpp"
#include "dbus/names.hpp"
#include "dbus/signature.hpp"
#include "fakes/sd_bus_reader.hpp"

namespace {

using vantler::dbus::Message;
using vantler::dbus::MessageType;
using vantler::fuzz::Check;
using vantler::testing::SdBusReader;
namespace dbus = vantler::dbus;

bool SameFields(const Message& a, const Message& b) {
  return a.type == b.type && a.flags == b.flags && a.serial == b.serial &&
         a.reply_serial == b.reply_serial && a.path == b.path && a.interface == b.interface &&
         a.member == b.member && a.error_name == b.error_name && a.destination == b.destination &&
         a.sender == b.sender && a.signature == b.signature;
}

// ---- frame size as bytes arrive ----

void CheckFrameSizeStable(std::string_view input) {
  const auto whole = dbus::FrameSize(input);
  for (size_t length = 0; length < input.size() && length < 64; ++length) {
    const auto part = dbus::FrameSize(input.substr(0, length));
    if (length < dbus::kFixedHeaderBytes) {
      Check(part && !part->has_value());
    } else {
      Check(part.has_value() == whole.has_value());
      if (part && whole) Check(*part == *whole);
    }
  }
}

// ---- byte order ----

// Rewrites values in place from one byte order to the other, walking them
// by their types. Only for bytes the reader has accepted.
class ByteOrderSwap {
 public:
  ByteOrderSwap(std::string& bytes, bool from_big) : bytes_(bytes), from_big_(from_big) {}

  void Message(size_t body_at, std::string_view signature) {
    bytes_[0] = from_big_ ? 'l' : 'B';
    Fixed(4, 4);  // body size
    Fixed(8, 4);  // serial
    Value(12, "a(yv)");
    size_t at = body_at;
    while (!signature.empty()) at = Next(at, signature);
  }

 private:
  static size_t Align(size_t at, size_t alignment) {
    return (at + alignment - 1) / alignment * alignment;
  }
  uint32_t Read32(size_t at) const {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<uint8_t>(bytes_[at + (from_big_ ? i : 3 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  void Fixed(size_t at, size_t size) {
    for (size_t i = 0; i < size / 2; ++i) std::swap(bytes_[at + i], bytes_[at + size - 1 - i]);
  }
  // The length of the complete type `signature` starts with.
  static size_t TypeLength(std::string_view signature) {
    if (signature[0] == 'a') return 1 + TypeLength(signature.substr(1));
    if (signature[0] != '(' && signature[0] != '{') return 1;
    size_t at = 1;
    while (signature[at] != ')' && signature[at] != '}') at += TypeLength(signature.substr(at));
    return at + 1;
  }
  // Swaps the value of the type `signature` starts with, at `at`; removes
  // the type and returns where the value ends.
  size_t Next(size_t at, std::string_view& signature) {
    const size_t length = TypeLength(signature);
    const std::string_view type = signature.substr(0, length);
    signature.remove_prefix(length);
    return Value(at, type);
  }
  size_t Value(size_t at, std::string_view type) {
    at = Align(at, dbus::AlignmentOf(type[0]));
    switch (type[0]) {
      case 'y':
        return at + 1;
      case 'g':
        return at + 1 + static_cast<uint8_t>(bytes_[at]) + 1;
      case 's':
      case 'o': {
        const uint32_t length = Read32(at);
        Fixed(at, 4);
        return at + 4 + length + 1;
      }
      case 'v': {
        const auto size = static_cast<uint8_t>(bytes_[at]);
        const std::string inner = bytes_.substr(at + 1, size);
        return Value(at + 1 + size + 1, inner);
      }
      case 'a': {
        const uint32_t length = Read32(at);
        Fixed(at, 4);
        size_t element = Align(at + 4, dbus::AlignmentOf(type[1]));
        const size_t end = element + length;
        while (element < end) element = Value(element, type.substr(1));
        return end;
      }
      case '(':
      case '{': {
        std::string_view members = type.substr(1, type.size() - 2);
        while (!members.empty()) at = Next(at, members);
        return at;
      }
      default: {
        const size_t size = dbus::AlignmentOf(type[0]);
        Fixed(at, size);
        return at + size;
      }
    }
  }

  std::string& bytes_;
  bool from_big_;
};

// The message's bytes in the other byte order.
std::string Twin(std::string_view bytes, const Message& message) {
  std::string twin(bytes);
  ByteOrderSwap(twin, message.big_endian)
      .Message(bytes.size() - message.body.size(), message.signature);
  return twin;
}

void CheckTwinAndRewrite(std::string_view bytes, const Message& message) {
  const std::string twin_bytes = Twin(bytes, message);
  auto twin = dbus::ParseMessage(twin_bytes);
  Check(twin.has_value() && SameFields(*twin, message) && twin->big_endian != message.big_endian);
  Check(Twin(twin_bytes, *twin) == bytes);  // the swap undoes itself

  // Written again (always little-endian), the message reads the same.
  const Message& little = message.big_endian ? *twin : message;
  auto again = dbus::ParseMessage(dbus::EncodeMessage(little));
  Check(again.has_value() && SameFields(*again, little) && again->body == little.body);
}

void CheckBodyWalks(const Message& message) {
  auto r = message.BodyReader();
  r.SkipAll(message.signature);
  Check(r.ok() && r.AtEnd());
}

// ---- sd-bus ----

// sd-bus answers a method call of this interface itself, whatever its
// member, and hands over none; a call of another interface, or of none, it
// hands over like any other.
bool IsPeerCall(const vantler::core::Result<Message>& ours) {
  return ours && ours->type == MessageType::kMethodCall &&
         ours->interface == "org.freedesktop.DBus.Peer";
}

// True when a header field of an unknown code holds a struct or a dict
// entry.
bool HasUnknownFieldOfStructs(std::string_view bytes, bool big_endian) {
  dbus::ValueReader r(bytes, big_endian);
  for (int i = 0; i < 3; ++i) r.Byte();
  r.Byte();
  r.Uint32();
  r.Uint32();
  const size_t end = r.ArrayStart(8);
  while (r.More(end)) {
    r.StructStart();
    const uint8_t code = r.Byte();
    const std::string_view type = r.Signature();
    if (!r.ok()) return false;
    if (code > 9 && type.find_first_of("({") != std::string_view::npos) return true;
    r.Skip(type);
  }
  return false;
}

bool IsExcused(const std::string& our_fault) {
  for (const char* rule :
       {"a body without a signature", "body longer than its signature says",
        "value nested deeper than the protocol allows", "boolean is neither 0 nor 1",
        "header padding is not zero", "unknown header field of no single type"}) {
    if (our_fault.find(rule) != std::string::npos) return true;
  }
  return false;
}

// We refused the member name only for its first byte: a digit, where the
// rest would make a valid name.
bool MemberBeginsWithDigit(const std::string& our_fault, const SdBusReader::Parsed& theirs) {
  const std::string_view member = theirs.member;
  return our_fault == "malformed D-Bus message: malformed member in the header" &&
         !member.empty() && member[0] >= '0' && member[0] <= '9' &&
         dbus::IsMemberName("a" + std::string(member.substr(1)));
}

// Known fields have fixed types and sd-bus refuses a bad body signature, so
// a malformed signature that sd-bus took was an unknown field's.
bool UnknownFieldSignatureRefused(const std::string& our_fault, const SdBusReader::Parsed& theirs) {
  return our_fault.ends_with("malformed signature") && dbus::IsSignature(theirs.signature);
}

// One sd-bus connection for the whole run, started anew when sd-bus has
// given up on it.
std::unique_ptr<SdBusReader>& SdBus() {
  static std::unique_ptr<SdBusReader> reader;
  if (!reader) {
    std::string error;
    reader = SdBusReader::Start(&error);
    Check(reader != nullptr);
  }
  return reader;
}

void CompareWithSdBus(std::string_view bytes, const vantler::core::Result<Message>& ours) {
  if (IsPeerCall(ours)) return;
  bool broken = false;
  auto theirs = SdBus()->Read(bytes, &broken);
  if (broken) {
    SdBus().reset();
    // sd-bus gave up on the framing itself: a message we must refuse too.
    Check(!ours.has_value());
    return;
  }
  const bool they_accept = theirs.has_value() && theirs->body_ok;
  if (!ours) {
    Check(!they_accept || IsExcused(ours.error().text()) ||
          MemberBeginsWithDigit(ours.error().text(), *theirs) ||
          UnknownFieldSignatureRefused(ours.error().text(), *theirs));
    return;
  }
  if (!theirs || !theirs->body_ok) return Check(HasUnknownFieldOfStructs(bytes, ours->big_endian));
  Check(theirs->type == static_cast<uint8_t>(ours->type) && theirs->serial == ours->serial &&
        theirs->reply_serial == ours->reply_serial && theirs->path == ours->path &&
        theirs->interface == ours->interface && theirs->member == ours->member &&
        theirs->error_name == ours->error_name && theirs->destination == ours->destination &&
        theirs->sender == ours->sender && theirs->signature == ours->signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckFrameSizeStable(input);
  auto frame = dbus::FrameSize(input);
  const size_t frame_size = frame ? frame->value_or(0) : 0;
  if (frame_size == 0 || frame_size > input.size()) return 0;
  const std::string_view bytes = input.substr(0, frame_size);
  auto message = dbus::ParseMessage(bytes);
  CompareWithSdBus(bytes, message);
  if (!message) return 0;
  CheckBodyWalks(*message);
  CheckTwinAndRewrite(bytes, *message);
  return 0;
}
