/*
 * Converts between Message objects and the bytes of the D-Bus wire format. EncodeMessage writes
 * the fixed header, the header fields and the body through one ValueWriter. In the other direction
 * FrameSize works out a message's length from its first 16 bytes, and ParseMessage calls it again
 * before it walks the header fields with one ValueReader and the body with a second. Both readers
 * keep their first fault, so the helpers only record faults and ParseMessage checks for them
 * between stages.
 */
#include "dbus/message.hpp"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <bitset>
#include <string>

#include "dbus/names.hpp"
#include "dbus/signature.hpp"

namespace vantler::dbus {

namespace {

enum HeaderField : uint8_t {
  kPath = 1,
  kInterface = 2,
  kMember = 3,
  kErrorName = 4,
  kReplySerial = 5,
  kDestination = 6,
  kSender = 7,
  kSignature = 8,
  kUnixFds = 9,
};

}  // namespace

Message::Message(Message&& other) noexcept { *this = std::move(other); }

Message& Message::operator=(Message&& other) noexcept {
  if (this == &other) return *this;
  // The old body is wiped before anything else, because the move assignment further down may free
  // its buffer or hand it to `other`.
  Wipe(body);
  type = other.type;
  flags = other.flags;
  serial = other.serial;
  reply_serial = other.reply_serial;
  path = std::move(other.path);
  interface = std::move(other.interface);
  member = std::move(other.member);
  error_name = std::move(other.error_name);
  destination = std::move(other.destination);
  sender = std::move(other.sender);
  signature = std::move(other.signature);
  big_endian = other.big_endian;
  body = std::move(other.body);
  return *this;
}

Message::~Message() { Wipe(body); }

void Wipe(std::string& bytes, size_t held) {
  const size_t size = bytes.size();
  // Growing within the capacity does not reallocate, so the bytes past the end can be overwritten
  // in place. With size 10 and capacity 30, the default `held` clears 30 bytes, `held` 20 clears
  // 20 and `held` 4 still clears 10.
  bytes.resize(std::max(size, std::min(held, bytes.capacity())));
  // An ordinary memset just before the buffer is freed may be optimized away; explicit_bzero is
  // not.
  explicit_bzero(bytes.data(), bytes.size());
  bytes.resize(size);
}

namespace {

void WriteField(ValueWriter& w, HeaderField code, std::string_view type, std::string_view value) {
  // Each field is a struct of a code and a variant, and a variant is a signature followed by its
  // value. Only the value's length prefix differs: one byte for "g", an aligned 32-bit number for
  // the rest.
  w.StructStart();
  w.Byte(code);
  w.Signature(type);
  if (type == "g") {
    w.Signature(value);
  } else {
    w.String(value);
  }
}

}  // namespace

std::string EncodeMessage(const Message& message) {
  ValueWriter w;
  w.Byte('l');
  w.Byte(static_cast<uint8_t>(message.type));
  w.Byte(message.flags);
  w.Byte(1);  // protocol version
  w.Uint32(static_cast<uint32_t>(message.body.size()));
  w.Uint32(message.serial);
  const ValueWriter::OpenArray fields = w.ArrayStart(8);
  if (!message.path.empty()) WriteField(w, kPath, "o", message.path);
  if (!message.interface.empty()) WriteField(w, kInterface, "s", message.interface);
  if (!message.member.empty()) WriteField(w, kMember, "s", message.member);
  if (!message.error_name.empty()) WriteField(w, kErrorName, "s", message.error_name);
  if (message.reply_serial != 0) {
    w.StructStart();
    w.Byte(kReplySerial);
    w.Signature("u");
    w.Uint32(message.reply_serial);
  }
  if (!message.destination.empty()) WriteField(w, kDestination, "s", message.destination);
  if (!message.sender.empty()) WriteField(w, kSender, "s", message.sender);
  if (!message.signature.empty()) WriteField(w, kSignature, "g", message.signature);
  // The array is closed before the padding, as its length must not count it. FrameSize adds the
  // same padding when it rounds the header up to a multiple of 8.
  w.ArrayClose(fields);
  w.Align(8);
  w.bytes().append(message.body);
  return std::move(w.bytes());
}

namespace {

std::string SizeText(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

core::Result<std::optional<size_t>> FrameSize(std::string_view prefix, size_t max_bytes) {
  if (prefix.size() < kFixedHeaderBytes) return std::nullopt;
  const char endian = prefix[0];
  if (endian != 'l' && endian != 'B') return core::Fail("D-Bus message with an unknown byte order");
  if (prefix[3] != 1) return core::Fail("D-Bus message of an unknown protocol version");
  const bool big = endian == 'B';
  const size_t body = DecodeUint32(prefix.substr(4, 4), big);
  const size_t fields = DecodeUint32(prefix.substr(12, 4), big);
  const size_t limit = std::min(max_bytes, kMaxMessageBytes);
  // Each part is checked on its own first, so that the sum cannot wrap.
  const size_t header = (kFixedHeaderBytes + std::min<size_t>(fields, limit) + 7) / 8 * 8;
  // With 21 bytes of fields and a body of 5, the header is (16 + 21 + 7) / 8 * 8 = 40 and the
  // message 45. Capping `fields` at the limit lets nothing through, since a capped header already
  // exceeds the limit by itself.
  if (fields > kMaxArrayBytes || body > limit || header + body > limit) {
    return core::Fail("D-Bus message larger than " + SizeText(limit) + " (" +
                      std::to_string(header + body) + " bytes announced)");
  }
  return header + body;
}

namespace {

// The header fields read so far, to refuse one that comes twice.
using SeenFields = std::bitset<kUnixFds + 1>;

// Reads a string-valued field and checks its syntax.
void ReadName(ValueReader& r, std::string& out, bool (*valid)(std::string_view), const char* what) {
  out = r.String();
  // The validators passed here refuse an empty name, so a field that was read without a fault is
  // never empty; MissingField relies on that.
  if (r.ok() && !valid(out)) r.Fault(std::string("malformed ") + what + " in the header");
}

// Reads one header field into `message`. Code 0, a known field of the
// wrong type or given twice is a fault; codes above 9 are skipped.
void ReadField(ValueReader& r, Message& message, SeenFields& seen) {
  r.StructStart();
  const uint8_t code = r.Byte();
  const std::string_view type = r.Signature();
  if (!r.ok()) return;
  // Leaving here for larger codes keeps the rest at 9 or below, inside the 10 bits of `seen` and
  // the 10 entries of `kTypes`.
  if (code > kUnixFds) {
    if (!IsSingleCompleteType(type)) return r.Fault("unknown header field of no single type");
    return r.Skip(type);
  }
  if (code == 0) return r.Fault("header field code 0");
  if (seen.test(code)) return r.Fault("header field " + std::to_string(code) + " given twice");
  seen.set(code);
  static constexpr std::string_view kTypes[] = {"", "o", "s", "s", "s", "u", "s", "s", "g", "u"};
  if (type != kTypes[code]) {
    return r.Fault("header field " + std::to_string(code) + " has the wrong type");
  }
  switch (code) {
    case kPath:
      message.path = r.ObjectPath();
      break;
    case kInterface:
      ReadName(r, message.interface, IsInterfaceName, "interface");
      break;
    case kMember:
      ReadName(r, message.member, IsMemberName, "member");
      break;
    case kErrorName:
      ReadName(r, message.error_name, IsInterfaceName, "error name");
      break;
    case kReplySerial:
      message.reply_serial = r.Uint32();
      if (r.ok() && message.reply_serial == 0) r.Fault("reply serial 0");
      break;
    case kDestination:
      ReadName(r, message.destination, IsBusName, "destination");
      break;
    case kSender:
      ReadName(r, message.sender, IsBusName, "sender");
      break;
    case kSignature:
      message.signature = r.Signature();
      break;
    case kUnixFds:
      if (r.Uint32() != 0 && r.ok()) r.Fault("file descriptors announced; this client takes none");
      break;
  }
}

// The fields each type of message must carry, and those it must not.
const char* MissingField(const Message& m, const SeenFields& seen) {
  const bool replies = seen.test(kReplySerial);
  switch (m.type) {
    case MessageType::kMethodCall:
      if (m.path.empty() || m.member.empty()) return "a method call without a path or member";
      return replies ? "a method call with a reply serial" : nullptr;
    case MessageType::kMethodReturn:
      return replies ? nullptr : "a return without a reply serial";
    case MessageType::kError:
      return replies && !m.error_name.empty() ? nullptr : "an error without a reply serial or name";
    case MessageType::kSignal:
      if (m.path.empty() || m.interface.empty() || m.member.empty()) {
        return "a signal without a path, interface or member";
      }
      return replies ? "a signal with a reply serial" : nullptr;
  }
  return nullptr;  // a type this client does not know: ignored by the caller
}

// Names that only a library's own connection may use for itself.
bool ClaimsToBeLocal(const Message& m) {
  return m.path == "/org/freedesktop/DBus/Local" || m.interface == "org.freedesktop.DBus.Local" ||
         m.sender == "org.freedesktop.DBus.Local";
}

core::Error Malformed(const std::string& why) {
  return core::Error("malformed D-Bus message: " + why);
}

}  // namespace

core::Result<Message> ParseMessage(std::string_view bytes) {
  auto size = FrameSize(bytes);
  if (!size) return core::Fail(size.error());
  if (size->value_or(0) != bytes.size()) return core::Fail("D-Bus message of the wrong length");
  Message message;
  message.big_endian = bytes[0] == 'B';
  message.type = static_cast<MessageType>(bytes[1]);
  message.flags = static_cast<uint8_t>(bytes[2]);
  if (bytes[1] == 0) return core::Fail(Malformed("message type 0"));
  ValueReader header(bytes, message.big_endian);
  // These four bytes were already examined directly. Stepping over them, rather than starting a
  // reader at offset 4, keeps alignment counted from the start of the message.
  header.Byte();
  header.Byte();
  header.Byte();
  header.Byte();
  const uint32_t body_size = header.Uint32();
  message.serial = header.Uint32();
  const size_t end = header.ArrayStart(8);
  SeenFields seen;
  while (header.More(end)) ReadField(header, message, seen);
  // More() looks only at where a field starts, so the last one can end beyond `end`: with `end` at
  // 36, a field from 32 to 40 is caught here.
  if (header.ok() && header.position() != end) header.Fault("header field runs past the fields");
  if (!header.ok()) return core::Fail(Malformed(header.fault()));
  header.Align(8);
  if (!header.ok()) return core::Fail(Malformed("header padding is not zero"));
  if (message.serial == 0) return core::Fail(Malformed("serial 0"));
  if (const char* missing = MissingField(message, seen)) return core::Fail(Malformed(missing));
  if (ClaimsToBeLocal(message)) return core::Fail(Malformed("a name reserved for local use"));
  // The reverse, a signature with no body, fails in SkipAll below, because a value of any type
  // takes at least one byte.
  if (body_size != 0 && message.signature.empty()) {
    return core::Fail(Malformed("a body without a signature"));
  }
  // The body is the last `body_size` bytes and starts on a multiple of 8, so a reader that counts
  // from its own zero aligns values as the whole message does.
  const std::string_view body = bytes.substr(bytes.size() - body_size);
  ValueReader values(body, message.big_endian);
  // Walks every value without storing it, so later reads through BodyReader with the same
  // signature meet data already checked.
  values.SkipAll(message.signature);
  if (values.ok() && !values.AtEnd()) values.Fault("body longer than its signature says");
  if (!values.ok()) return core::Fail(Malformed(values.fault()));
  message.body.assign(body);
  return message;
}

}  // namespace vantler::dbus
