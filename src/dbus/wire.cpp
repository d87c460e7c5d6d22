#include "dbus/wire.hpp"

#include <string.h>  // explicit_bzero

#include <cstring>
#include <string>

namespace vantler::dbus {

namespace {

// Containers may nest 32 arrays and 32 structs deep.
constexpr int kMaxDepth = 64;
constexpr uint32_t kMaxArrayBytes = uint32_t{1} << 26;
constexpr size_t kFixedHeaderBytes = 16;

enum HeaderField : uint8_t {
  kPath = 1,
  kInterface = 2,
  kMember = 3,
  kErrorName = 4,
  kReplySerial = 5,
  kDestination = 6,
  kSender = 7,
  kSignature = 8,
};

size_t AlignmentOf(char type) {
  switch (type) {
    case 'n':
    case 'q':
      return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
      return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
      return 8;
    default:
      return 1;
  }
}

bool IsBasic(char type) { return std::strchr("ybnqiuxtdhsog", type) != nullptr && type != '\0'; }

// The length of the complete type that `signature` starts with; 0 when it
// starts with none.
size_t CompleteTypeLength(std::string_view signature, int depth) {
  if (signature.empty() || depth > kMaxDepth) return 0;
  const char type = signature[0];
  if (IsBasic(type) || type == 'v') return 1;
  if (type == 'a') {
    const size_t element = CompleteTypeLength(signature.substr(1), depth + 1);
    return element == 0 ? 0 : element + 1;
  }
  if (type == '{') {
    if (signature.size() < 2 || !IsBasic(signature[1])) return 0;
    const size_t value = CompleteTypeLength(signature.substr(2), depth + 1);
    const size_t close = 2 + value;
    if (value == 0 || close >= signature.size() || signature[close] != '}') return 0;
    return close + 1;
  }
  if (type == '(') {
    size_t at = 1;
    while (at < signature.size() && signature[at] != ')') {
      const size_t member = CompleteTypeLength(signature.substr(at), depth + 1);
      if (member == 0) return 0;
      at += member;
    }
    if (at == 1 || at >= signature.size()) return 0;
    return at + 1;
  }
  return 0;
}

uint32_t Decode32(std::string_view four, bool big_endian) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<uint8_t>(four[big_endian ? i : 3 - i]);
    value = (value << 8) | byte;
  }
  return value;
}

void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

// ---- Writer ----

void Writer::Align(size_t alignment) {
  while (bytes_.size() % alignment != 0) bytes_.push_back('\0');
}

void Writer::Uint32(uint32_t value) {
  Align(4);
  const size_t at = bytes_.size();
  bytes_.resize(at + 4);
  Put32(bytes_, at, value);
}

void Writer::String(std::string_view value) {
  Uint32(static_cast<uint32_t>(value.size()));
  bytes_.append(value);
  bytes_.push_back('\0');
}

void Writer::Signature(std::string_view value) {
  Byte(static_cast<uint8_t>(value.size()));
  bytes_.append(value);
  bytes_.push_back('\0');
}

void Writer::Bytes(std::string_view value) {
  const OpenArray array = ArrayStart(1);
  bytes_.append(value);
  ArrayClose(array);
}

void Writer::ObjectPaths(std::span<const std::string> paths) {
  const OpenArray array = ArrayStart(4);
  for (const std::string& path : paths) ObjectPath(path);
  ArrayClose(array);
}

void Writer::StringPairs(std::span<const std::pair<std::string, std::string>> pairs) {
  const OpenArray array = ArrayStart(8);
  for (const auto& [key, value] : pairs) {
    StructStart();
    String(key);
    String(value);
  }
  ArrayClose(array);
}

Writer::OpenArray Writer::ArrayStart(size_t element_alignment) {
  Uint32(0);
  const size_t length_at = bytes_.size() - 4;
  Align(element_alignment);
  return {length_at, bytes_.size()};
}

void Writer::ArrayClose(OpenArray array) {
  Put32(bytes_, array.length_at, static_cast<uint32_t>(bytes_.size() - array.first_element));
}

// ---- Reader ----

void Reader::Fault(std::string what) {
  if (fault_.empty()) fault_ = std::move(what);
}

std::string_view Reader::Take(size_t count) {
  if (!ok()) return {};
  if (count > bytes_.size() - position_) {
    Fault("value runs past the end of the message");
    return {};
  }
  const std::string_view taken = bytes_.substr(position_, count);
  position_ += count;
  return taken;
}

void Reader::Align(size_t alignment) {
  const size_t padding = (alignment - position_ % alignment) % alignment;
  for (char c : Take(padding)) {
    if (c != '\0') Fault("padding is not zero");
  }
}

uint8_t Reader::Byte() {
  const std::string_view one = Take(1);
  return one.empty() ? 0 : static_cast<uint8_t>(one[0]);
}

bool Reader::Bool() {
  const uint32_t value = Uint32();
  if (value > 1) Fault("boolean is neither 0 nor 1");
  return value == 1;
}

uint32_t Reader::Uint32() {
  Align(4);
  const std::string_view four = Take(4);
  return four.size() == 4 ? Decode32(four, big_endian_) : 0;
}

std::string_view Reader::String() {
  const uint32_t length = Uint32();
  const std::string_view text = Take(length);
  const std::string_view terminator = Take(1);
  if (!ok()) return {};
  if (terminator[0] != '\0' || text.find('\0') != std::string_view::npos) {
    Fault("string is not terminated as it should be");
    return {};
  }
  return text;
}

std::string_view Reader::Signature() {
  const uint8_t length = Byte();
  const std::string_view text = Take(length);
  const std::string_view terminator = Take(1);
  if (!ok()) return {};
  if (terminator[0] != '\0') {
    Fault("signature is not terminated");
    return {};
  }
  return text;
}

size_t Reader::ArrayStart(size_t element_alignment) {
  const uint32_t length = Uint32();
  if (length > kMaxArrayBytes) Fault("array is longer than the protocol allows");
  Align(element_alignment);
  if (!ok()) return 0;
  if (length > bytes_.size() - position_) {
    Fault("array runs past the end of the message");
    return 0;
  }
  return position_ + length;
}

std::string_view Reader::Bytes() {
  const size_t end = ArrayStart(1);
  return ok() ? Take(end - position_) : std::string_view();
}

std::vector<std::string> Reader::ObjectPaths() {
  std::vector<std::string> paths;
  const size_t end = ArrayStart(4);
  while (More(end)) paths.emplace_back(ObjectPath());
  if (ok() && position_ != end) Fault("array element runs past the array");
  if (!ok()) paths.clear();
  return paths;
}

void Reader::Skip(std::string_view signature) {
  if (!IsSingleCompleteType(signature)) {
    Fault("not a single complete type: " + std::string(signature));
    return;
  }
  SkipType(signature, 0);
}

// Skips one value of the complete type that `signature` starts with and
// removes that type from `signature`.
bool Reader::SkipType(std::string_view& signature, int depth) {
  const size_t length = CompleteTypeLength(signature, depth);
  if (length == 0) {
    Fault("bad signature");
    return false;
  }
  const std::string_view type = signature.substr(0, length);
  signature.remove_prefix(length);
  switch (type[0]) {
    case 'y':
      Byte();
      break;
    case 'b':
      Bool();
      break;
    case 's':
    case 'o':
      String();
      break;
    case 'g':
      Signature();
      break;
    case 'v': {
      std::string_view inner = Signature();
      if (ok() && !IsSingleCompleteType(inner)) Fault("variant holds no single complete type");
      if (ok()) SkipType(inner, depth + 1);
      break;
    }
    case 'a': {
      const size_t end = ArrayStart(AlignmentOf(type[1]));
      while (More(end)) {
        std::string_view element = type.substr(1);
        if (!SkipType(element, depth + 1)) break;
      }
      if (ok() && position_ != end) Fault("array element runs past the array");
      break;
    }
    case '(':
    case '{': {
      Align(8);
      std::string_view members = type.substr(1, type.size() - 2);
      while (ok() && !members.empty()) SkipType(members, depth + 1);
      break;
    }
    default: {  // fixed-size numbers
      const size_t size = AlignmentOf(type[0]);
      Align(size);
      Take(size);
    }
  }
  return ok();
}

bool IsSingleCompleteType(std::string_view signature) {
  const size_t length = CompleteTypeLength(signature, 0);
  return length != 0 && length == signature.size();
}

// ---- messages ----

Message::Message(Message&& other) noexcept { *this = std::move(other); }

Message& Message::operator=(Message&& other) noexcept {
  if (this == &other) return *this;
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

void Wipe(std::string& bytes) { explicit_bzero(bytes.data(), bytes.size()); }

namespace {

void WriteField(Writer& w, HeaderField code, std::string_view type, std::string_view value) {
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

std::string EncodeMethodCall(const Message& call) {
  Writer w;
  w.Byte('l');
  w.Byte(static_cast<uint8_t>(MessageType::kMethodCall));
  w.Byte(call.flags);
  w.Byte(1);  // protocol version
  w.Uint32(static_cast<uint32_t>(call.body.size()));
  w.Uint32(call.serial);
  const Writer::OpenArray fields = w.ArrayStart(8);
  // The fields in the order libsystemd's sd-bus writes them, so that the
  // bytes can be checked against another implementation.
  WriteField(w, kPath, "o", call.path);
  WriteField(w, kMember, "s", call.member);
  if (!call.interface.empty()) WriteField(w, kInterface, "s", call.interface);
  if (!call.destination.empty()) WriteField(w, kDestination, "s", call.destination);
  if (!call.signature.empty()) WriteField(w, kSignature, "g", call.signature);
  w.ArrayClose(fields);
  w.Align(8);
  w.bytes().append(call.body);
  return std::move(w.bytes());
}

core::Result<std::optional<size_t>> FrameSize(std::string_view prefix) {
  if (prefix.size() < kFixedHeaderBytes) return std::nullopt;
  const char endian = prefix[0];
  if (endian != 'l' && endian != 'B') return core::Fail("D-Bus message with an unknown byte order");
  if (prefix[3] != 1) return core::Fail("D-Bus message of an unknown protocol version");
  const bool big = endian == 'B';
  const size_t body = Decode32(prefix.substr(4, 4), big);
  const size_t fields = Decode32(prefix.substr(12, 4), big);
  if (fields > kMaxArrayBytes || body > kMaxMessageBytes) {
    return core::Fail("D-Bus message larger than the protocol allows");
  }
  const size_t header = (kFixedHeaderBytes + fields + 7) / 8 * 8;
  if (header + body > kMaxMessageBytes) {
    return core::Fail("D-Bus message larger than the protocol allows");
  }
  return header + body;
}

namespace {

// Reads one header field into `message`; a known field of the wrong type
// is a fault.
void ReadField(Reader& r, Message& message) {
  r.StructStart();
  const uint8_t code = r.Byte();
  const std::string_view type = r.Signature();
  if (!r.ok()) return;
  const auto expect = [&](std::string_view wanted) {
    if (type != wanted) r.Fault("header field " + std::to_string(code) + " has the wrong type");
    return r.ok();
  };
  switch (code) {
    case kPath:
      if (expect("o")) message.path = r.ObjectPath();
      break;
    case kInterface:
      if (expect("s")) message.interface = r.String();
      break;
    case kMember:
      if (expect("s")) message.member = r.String();
      break;
    case kErrorName:
      if (expect("s")) message.error_name = r.String();
      break;
    case kReplySerial:
      if (expect("u")) message.reply_serial = r.Uint32();
      break;
    case kDestination:
      if (expect("s")) message.destination = r.String();
      break;
    case kSender:
      if (expect("s")) message.sender = r.String();
      break;
    case kSignature:
      if (expect("g")) message.signature = r.Signature();
      break;
    default:
      r.Skip(type);
  }
}

// The fields each type of message must carry.
bool HasRequiredFields(const Message& m) {
  switch (m.type) {
    case MessageType::kMethodCall:
      return !m.path.empty() && !m.member.empty();
    case MessageType::kMethodReturn:
      return m.reply_serial != 0;
    case MessageType::kError:
      return m.reply_serial != 0 && !m.error_name.empty();
    case MessageType::kSignal:
      return !m.path.empty() && !m.interface.empty() && !m.member.empty();
  }
  return true;  // a type this client does not know: ignored by the caller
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
  Reader header(bytes, message.big_endian);
  header.Byte();
  header.Byte();
  header.Byte();
  header.Byte();
  const uint32_t body_size = header.Uint32();
  message.serial = header.Uint32();
  const size_t end = header.ArrayStart(8);
  while (header.More(end)) ReadField(header, message);
  if (header.ok() && header.position() != end) header.Fault("header field runs past the fields");
  header.Align(8);
  if (!header.ok()) return core::Fail("malformed D-Bus message: " + header.fault());
  if (message.serial == 0 || !HasRequiredFields(message)) {
    return core::Fail("malformed D-Bus message: a required header field is missing");
  }
  if (!message.signature.empty() && !body_size) {
    return core::Fail("malformed D-Bus message: a signature without a body");
  }
  message.body.assign(bytes.substr(bytes.size() - body_size));
  return message;
}

}  // namespace vantler::dbus
