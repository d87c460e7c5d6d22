/*
 * Turns D-Bus messages into bytes and back. Writer appends little-endian values to one string;
 * Reader walks a view of received bytes and remembers its first fault, so later reads come back
 * empty and a caller can test ok() at the end. CompleteTypeLength holds the grammar of type
 * signatures, on which the signature checks and SkipType rest. A receiver calls FrameSize until it
 * yields a length, then gives that many bytes to ParseMessage, which reads the header fields,
 * checks them against the message type and walks the body by its signature before copying it.
 */
#include "dbus/wire.hpp"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <bitset>
#include <cstring>
#include <string>

#include "dbus/names.hpp"
#include "text/utf8.hpp"

namespace vantler::dbus {

namespace {

// Arrays and structs may each nest 32 deep in a signature; with variants
// a value nests at most 64 containers deep.
constexpr int kMaxSignatureNesting = 32;
constexpr int kMaxValueNesting = 64;
// The protocol allows 255; libsystemd's sd-bus reads at most 254 (the
// terminator must fit a byte's count), and a peer that sends what sd-bus
// refuses is no peer of ours.
constexpr size_t kMaxSignatureBytes = 254;
constexpr uint32_t kMaxArrayBytes = uint32_t{1} << 26;

// The codes run from 1 to 9 without a gap because they index the table of types and the bitset in
// ReadField. kUnixFds must stay the highest: it sets the bitset's size and marks where unknown
// codes begin.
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

// strchr also matches the string's own terminator, so without the first test a NUL byte in a
// signature would pass as a basic type.
bool IsBasic(char type) { return type != '\0' && std::strchr("ybnqiuxtdhsog", type) != nullptr; }

// How deep the containers around a type reach.
struct Nesting {
  int arrays = 0;
  int structs = 0;
};

// The length of the complete type that `signature` starts with; 0 when it
// starts with none. A dict entry is complete only as an array's element.
size_t CompleteTypeLength(std::string_view signature, Nesting nesting, bool dict_allowed = false) {
  if (signature.empty()) return 0;
  const char type = signature[0];
  if (IsBasic(type) || type == 'v') return 1;
  if (type == 'a') {
    if (++nesting.arrays > kMaxSignatureNesting) return 0;
    // A dict entry is allowed as the element. For "a{sv}" the call on "{sv}" returns 4, so the
    // array's length is 5.
    const size_t element = CompleteTypeLength(signature.substr(1), nesting, true);
    return element == 0 ? 0 : element + 1;
  }
  if (type == '{') {
    // A dict entry counts against the struct limit. The two limits together bound this recursion
    // at 64 levels, however long the signature is.
    if (!dict_allowed || ++nesting.structs > kMaxSignatureNesting) return 0;
    if (signature.size() < 2 || !IsBasic(signature[1])) return 0;
    const size_t value = CompleteTypeLength(signature.substr(2), nesting);
    const size_t close = 2 + value;
    if (value == 0 || close >= signature.size() || signature[close] != '}') return 0;
    return close + 1;
  }
  if (type == '(') {
    if (++nesting.structs > kMaxSignatureNesting) return 0;
    size_t at = 1;
    while (at < signature.size() && signature[at] != ')') {
      const size_t member = CompleteTypeLength(signature.substr(at), nesting);
      if (member == 0) return 0;
      at += member;
    }
    // An empty struct "()" leaves the index at 1 and is refused. So a value of a complete type
    // takes at least one byte, which is what makes the array loop in SkipType advance.
    if (at == 1 || at >= signature.size()) return 0;
    return at + 1;
  }
  return 0;
}

// True when every byte is valid UTF-8 and no code point is a noncharacter
// (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF), which the reference library refuses.
bool IsStrictUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    char32_t code_point = 0;
    const int length = text::DecodeUTF8(p + at, text.size() - at, &code_point);
    if (length == 0) return false;
    // The mask drops the plane and the lowest bit, so one comparison catches the last two code
    // points of every plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
    if ((code_point >= 0xFDD0 && code_point <= 0xFDEF) || (code_point & 0xFFFE) == 0xFFFE) {
      return false;
    }
    at += static_cast<size_t>(length);
  }
  return true;
}

// Folds in the most significant byte first, which sits at index 0 in big-endian order and at index
// 3 in little-endian. The bytes 01 00 00 00 give 1 as little-endian and 0x01000000 as big-endian.
// The view must hold at least four bytes.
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

// Strings, object paths and arrays align as the 32-bit length in front of them; structs and dict
// entries take 8 whatever they hold. Bytes, signatures and variants fall to the default, since a
// signature's length is one byte and a variant opens with a signature.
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

// Writes a zero length for ArrayClose to replace, then pads to the first element, even when the
// array stays empty. The result holds offsets and not pointers, because the buffer may move as it
// grows.
Writer::OpenArray Writer::ArrayStart(size_t element_alignment) {
  Uint32(0);
  const size_t length_at = bytes_.size() - 4;
  Align(element_alignment);
  return {length_at, bytes_.size()};
}

// Counts from the first element, so the padding after the length is left out. An array of structs
// opened at offset 0 has its length at 0 and its first element at 8; when the elements end at 28,
// the length written is 20.
void Writer::ArrayClose(OpenArray array) {
  Put32(bytes_, array.length_at, static_cast<uint32_t>(bytes_.size() - array.first_element));
}

// ---- Reader ----

void Reader::Fault(std::string what) {
  // ok() tests whether fault_ is empty, so the text passed in must not be empty.
  if (fault_.empty()) fault_ = std::move(what);
}

std::string_view Reader::Take(size_t count) {
  if (!ok()) return {};
  // position_ never passes the end, so this subtraction cannot wrap, whereas position_ + count
  // could where size_t has 32 bits.
  if (count > bytes_.size() - position_) {
    Fault("value runs past the end of the message");
    return {};
  }
  const std::string_view taken = bytes_.substr(position_, count);
  position_ += count;
  return taken;
}

void Reader::Align(size_t alignment) {
  // At offset 13 with alignment 8 this is (8 - 5) % 8 = 3; at offset 16 the outer remainder turns
  // 8 into 0.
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

// `length` bytes and their terminator, with no NUL inside.
std::string_view Reader::RawString(uint32_t length) {
  const std::string_view text = Take(length);
  // Read apart from the text because length + 1 would wrap to 0 in 32 bits for the largest length.
  const std::string_view terminator = Take(1);
  if (!ok()) return {};
  if (terminator[0] != '\0' || text.find('\0') != std::string_view::npos) {
    Fault("string is not terminated as it should be");
    return {};
  }
  return text;
}

std::string_view Reader::String() {
  const std::string_view text = RawString(Uint32());
  if (ok() && !IsStrictUtf8(text)) {
    Fault("string is not valid UTF-8");
    return {};
  }
  return text;
}

std::string_view Reader::ObjectPath() {
  const std::string_view path = RawString(Uint32());
  if (ok() && !IsObjectPath(path)) {
    Fault("malformed object path");
    return {};
  }
  return path;
}

std::string_view Reader::Signature() {
  const std::string_view text = RawString(Byte());
  if (ok() && !IsSignature(text)) {
    Fault("malformed signature");
    return {};
  }
  return text;
}

size_t Reader::ArrayStart(size_t element_alignment) {
  const uint32_t length = Uint32();
  if (length > kMaxArrayBytes) Fault("array is longer than the protocol allows");
  // The padding is not part of the array's length, so the end is worked out after it.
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
  // After a fault the end is 0, and subtracting position_ from it could wrap to a huge count.
  return ok() ? Take(end - position_) : std::string_view();
}

std::vector<std::string> Reader::ObjectPaths() {
  std::vector<std::string> paths;
  const size_t end = ArrayStart(4);
  while (More(end)) paths.emplace_back(ObjectPath());
  // Elements are bounded by the message and not by the array, so the last one can overshoot the
  // end, which the loop alone would not notice.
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

void Reader::SkipAll(std::string_view signature) {
  if (!IsSignature(signature)) {
    Fault("malformed signature");
    return;
  }
  while (ok() && !signature.empty()) SkipType(signature, 0);
}

// Skips one value of the complete type that `signature` starts with and
// removes that type from `signature`. `depth` counts the containers
// around the value, variants included.
bool Reader::SkipType(std::string_view& signature, int depth) {
  // Dict entries are allowed because the array case calls back with its bare element type. Skip
  // and SkipAll check the signature first, so a dict entry cannot be the outermost type.
  const size_t length = CompleteTypeLength(signature, {}, true);
  if (length == 0) {
    Fault("bad signature");
    return false;
  }
  // A signature alone cannot nest past 64, but a variant brings a new signature whose nesting is
  // counted from zero. This depth is what bounds the recursion across variants.
  if (depth > kMaxValueNesting) {
    Fault("value nested deeper than the protocol allows");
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
      String();
      break;
    case 'o':
      ObjectPath();
      break;
    case 'g':
      Signature();
      break;
    case 'h':
      Uint32();
      // The type is valid in a signature, so it is refused here, once a value of it turns up; an
      // empty array of them passes.
      Fault("file descriptor in a message; this client takes none");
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
        // Each element needs a new copy, as SkipType removes the type it is given.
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
      // For these types the size equals the alignment: 2 for 'n' and 'q', 4 for 'i' and 'u', 8 for
      // 'x', 't' and 'd'.
      const size_t size = AlignmentOf(type[0]);
      Align(size);
      Take(size);
    }
  }
  return ok();
}

bool IsSingleCompleteType(std::string_view signature) {
  const size_t length = CompleteTypeLength(signature, {});
  return length != 0 && length == signature.size();
}

bool IsSignature(std::string_view signature) {
  if (signature.size() > kMaxSignatureBytes) return false;
  while (!signature.empty()) {
    const size_t length = CompleteTypeLength(signature, {});
    if (length == 0) return false;
    signature.remove_prefix(length);
  }
  return true;
}

// ---- messages ----

Message::Message(Message&& other) noexcept { *this = std::move(other); }

// The move constructor comes through here too, with the members at their defaults. The source may
// keep bytes in its body's buffer after the move; its own destructor wipes them.
Message& Message::operator=(Message&& other) noexcept {
  // Without this test a self-move would wipe the body it is meant to keep.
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

// Growing to the capacity needs no new allocation and brings the bytes behind the end into reach.
// The length is restored afterwards, so the string keeps its size but holds zeros.
void Wipe(std::string& bytes) {
  const size_t size = bytes.size();
  bytes.resize(bytes.capacity());
  // A compiler may drop a plain memset on memory that is not read again; explicit_bzero is kept.
  explicit_bzero(bytes.data(), bytes.size());
  bytes.resize(size);
}

namespace {

// A header field is a struct of a code and a variant, which is a signature followed by its value.
// With a one-letter type the code, length, letter and terminator fill offsets 0 to 3, so a
// string's length follows at 4 without padding.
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

std::string EncodeMessage(const Message& message) {
  Writer w;
  w.Byte('l');
  w.Byte(static_cast<uint8_t>(message.type));
  w.Byte(message.flags);
  w.Byte(1);  // protocol version
  w.Uint32(static_cast<uint32_t>(message.body.size()));
  w.Uint32(message.serial);
  const Writer::OpenArray fields = w.ArrayStart(8);
  if (!message.path.empty()) WriteField(w, kPath, "o", message.path);
  if (!message.interface.empty()) WriteField(w, kInterface, "s", message.interface);
  if (!message.member.empty()) WriteField(w, kMember, "s", message.member);
  if (!message.error_name.empty()) WriteField(w, kErrorName, "s", message.error_name);
  // Written out here because the value is a number and WriteField handles strings. Serial 0 is not
  // valid, so it stands for an unset field.
  if (message.reply_serial != 0) {
    w.StructStart();
    w.Byte(kReplySerial);
    w.Signature("u");
    w.Uint32(message.reply_serial);
  }
  if (!message.destination.empty()) WriteField(w, kDestination, "s", message.destination);
  if (!message.sender.empty()) WriteField(w, kSender, "s", message.sender);
  if (!message.signature.empty()) WriteField(w, kSignature, "g", message.signature);
  w.ArrayClose(fields);
  // Comes after ArrayClose, since this padding is not part of the fields' length. It is needed
  // even with an empty body, because FrameSize rounds the header up to 8.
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
  const size_t body = Decode32(prefix.substr(4, 4), big);
  const size_t fields = Decode32(prefix.substr(12, 4), big);
  const size_t limit = std::min(max_bytes, kMaxMessageBytes);
  // Each part is checked on its own first, so that the sum cannot wrap.
  const size_t header = (kFixedHeaderBytes + std::min<size_t>(fields, limit) + 7) / 8 * 8;
  // The header is rounded up to 8 bytes: with 109 bytes of fields, 16 + 109 = 125 becomes 128. A
  // fields length cut down to the limit still ends up above it through the 16 added, so it is
  // refused.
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
void ReadName(Reader& r, std::string& out, bool (*valid)(std::string_view), const char* what) {
  out = r.String();
  if (r.ok() && !valid(out)) r.Fault(std::string("malformed ") + what + " in the header");
}

// Reads one header field into `message`. Code 0, a known field of the
// wrong type or given twice is a fault; codes above 9 are skipped.
void ReadField(Reader& r, Message& message, SeenFields& seen) {
  r.StructStart();
  const uint8_t code = r.Byte();
  const std::string_view type = r.Signature();
  if (!r.ok()) return;
  // Must come before the bitset and the type table are indexed, as both end at code 9.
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
  Reader header(bytes, message.big_endian);
  // Steps over the four bytes already taken above, so that positions, and with them the alignment,
  // count from the start of the message.
  header.Byte();
  header.Byte();
  header.Byte();
  header.Byte();
  const uint32_t body_size = header.Uint32();
  message.serial = header.Uint32();
  const size_t end = header.ArrayStart(8);
  SeenFields seen;
  while (header.More(end)) ReadField(header, message, seen);
  if (header.ok() && header.position() != end) header.Fault("header field runs past the fields");
  if (!header.ok()) return core::Fail(Malformed(header.fault()));
  header.Align(8);
  if (!header.ok()) return core::Fail(Malformed("header padding is not zero"));
  if (message.serial == 0) return core::Fail(Malformed("serial 0"));
  if (const char* missing = MissingField(message, seen)) return core::Fail(Malformed(missing));
  if (ClaimsToBeLocal(message)) return core::Fail(Malformed("a name reserved for local use"));
  if (body_size != 0 && message.signature.empty()) {
    return core::Fail(Malformed("a body without a signature"));
  }
  // FrameSize has matched the total length, so the last body_size bytes begin right after the
  // header padding, on a multiple of 8. A reader that starts again at 0 therefore sees the same
  // alignment.
  const std::string_view body = bytes.substr(bytes.size() - body_size);
  Reader values(body, message.big_endian);
  values.SkipAll(message.signature);
  // A body that is too short fails inside SkipAll; bytes left over are caught here.
  if (values.ok() && !values.AtEnd()) values.Fault("body longer than its signature says");
  if (!values.ok()) return core::Fail(Malformed(values.fault()));
  message.body.assign(body);
  return message;
}

}  // namespace vantler::dbus
