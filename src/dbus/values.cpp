/*
 * Writes D-Bus values into a growing string and reads them back from a byte view that the reader
 * does not own. The writer pads values to their alignment and fills in an array's length once its
 * elements are written. On the read side Take alone moves the position, and a fault recorded
 * anywhere makes it return nothing from then on. The typed reads build on it, and SkipType calls
 * them recursively to check a value against its signature without keeping it.
 */
#include "dbus/values.hpp"

#include <string>

#include "dbus/names.hpp"
#include "dbus/signature.hpp"
#include "text/utf8.hpp"

namespace vantler::dbus {

namespace {

// True when every byte is valid UTF-8 and no code point is a noncharacter
// (U+FDD0..U+FDEF, U+xFFFE, U+xFFFF), which the reference library refuses.
bool IsStrictUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    char32_t code_point = 0;
    const int length = text::DecodeUTF8(p + at, text.size() - at, &code_point);
    if (length == 0) return false;
    // The mask drops the plane and the lowest bit, so one test covers the last two code points of
    // every plane: 0x1FFFF & 0xFFFE is 0xFFFE, while 0xFFFD gives 0xFFFC.
    if ((code_point >= 0xFDD0 && code_point <= 0xFDEF) || (code_point & 0xFFFE) == 0xFFFE) {
      return false;
    }
    at += static_cast<size_t>(length);
  }
  return true;
}

void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

uint32_t DecodeUint32(std::string_view four, bool big_endian) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended. The bytes 01 00
    // 00 00 give 1 in little-endian order and 16777216 in big-endian.
    const auto byte = static_cast<uint8_t>(four[big_endian ? i : 3 - i]);
    value = (value << 8) | byte;
  }
  return value;
}

// ---- ValueWriter ----

void ValueWriter::Align(size_t alignment) {
  while (bytes_.size() % alignment != 0) bytes_.push_back('\0');
}

void ValueWriter::Uint32(uint32_t value) {
  Align(4);
  const size_t at = bytes_.size();
  bytes_.resize(at + 4);
  Put32(bytes_, at, value);
}

void ValueWriter::String(std::string_view value) {
  Uint32(static_cast<uint32_t>(value.size()));
  bytes_.append(value);
  bytes_.push_back('\0');
}

void ValueWriter::Signature(std::string_view value) {
  // The length is a single byte, so nothing is aligned and `value` may hold at most 255 bytes.
  Byte(static_cast<uint8_t>(value.size()));
  bytes_.append(value);
  bytes_.push_back('\0');
}

void ValueWriter::Bytes(std::string_view value) {
  const OpenArray array = ArrayStart(1);
  bytes_.append(value);
  ArrayClose(array);
}

void ValueWriter::ObjectPaths(std::span<const std::string> paths) {
  const OpenArray array = ArrayStart(4);
  for (const std::string& path : paths) ObjectPath(path);
  ArrayClose(array);
}

void ValueWriter::StringPairs(std::span<const std::pair<std::string, std::string>> pairs) {
  const OpenArray array = ArrayStart(8);
  for (const auto& [key, value] : pairs) {
    StructStart();
    String(key);
    String(value);
  }
  ArrayClose(array);
}

ValueWriter::OpenArray ValueWriter::ArrayStart(size_t element_alignment) {
  Uint32(0);
  // The position is taken after Uint32, which may have padded first. In an empty writer with
  // alignment 8 this returns {0, 8}; if the elements then end at 13, ArrayClose stores 5, leaving
  // out the padding. Offsets stay valid when the string reallocates, as pointers would not.
  const size_t length_at = bytes_.size() - 4;
  Align(element_alignment);
  return {length_at, bytes_.size()};
}

void ValueWriter::ArrayClose(OpenArray array) {
  Put32(bytes_, array.length_at, static_cast<uint32_t>(bytes_.size() - array.first_element));
}

// ---- ValueReader ----

void ValueReader::Fault(std::string what) {
  // An empty `what` would leave ok() true, so callers must pass a text.
  if (fault_.empty()) fault_ = std::move(what);
}

std::string_view ValueReader::Take(size_t count) {
  if (!ok()) return {};
  // `position_` never passes the size, so the subtraction cannot wrap whatever `count` is.
  if (count > bytes_.size() - position_) {
    Fault("value runs past the end of the message");
    return {};
  }
  const std::string_view taken = bytes_.substr(position_, count);
  position_ += count;
  return taken;
}

void ValueReader::Align(size_t alignment) {
  // At position 5 with alignment 4 this is (4 - 1) % 4 = 3; the outer remainder turns 4 into 0
  // when the position is already aligned.
  const size_t padding = (alignment - position_ % alignment) % alignment;
  for (char c : Take(padding)) {
    if (c != '\0') Fault("padding is not zero");
  }
}

uint8_t ValueReader::Byte() {
  const std::string_view one = Take(1);
  return one.empty() ? 0 : static_cast<uint8_t>(one[0]);
}

bool ValueReader::Bool() {
  const uint32_t value = Uint32();
  if (value > 1) Fault("boolean is neither 0 nor 1");
  return value == 1;
}

uint32_t ValueReader::Uint32() {
  Align(4);
  const std::string_view four = Take(4);
  return four.size() == 4 ? DecodeUint32(four, big_endian_) : 0;
}

// `length` bytes and their terminator, with no NUL inside.
std::string_view ValueReader::RawString(uint32_t length) {
  const std::string_view text = Take(length);
  const std::string_view terminator = Take(1);
  // After a failed Take the terminator is an empty view, so this must come before terminator[0].
  if (!ok()) return {};
  if (terminator[0] != '\0' || text.find('\0') != std::string_view::npos) {
    Fault("string is not terminated as it should be");
    return {};
  }
  return text;
}

std::string_view ValueReader::Checked(std::string_view text, bool (*valid)(std::string_view),
                                      const char* fault) {
  if (ok() && !valid(text)) {
    Fault(fault);
    return {};
  }
  return text;
}

std::string_view ValueReader::String() {
  return Checked(RawString(Uint32()), IsStrictUtf8, "string is not valid UTF-8");
}

std::string_view ValueReader::ObjectPath() {
  return Checked(RawString(Uint32()), IsObjectPath, "malformed object path");
}

std::string_view ValueReader::Signature() {
  return Checked(RawString(Byte()), IsSignature, "malformed signature");
}

size_t ValueReader::ArrayStart(size_t element_alignment) {
  const uint32_t length = Uint32();
  if (length > kMaxArrayBytes) Fault("array is longer than the protocol allows");
  // Padding comes before the elements and outside `length`, even for an empty array, so the end is
  // worked out only after it.
  Align(element_alignment);
  if (!ok()) return 0;
  if (length > bytes_.size() - position_) {
    Fault("array runs past the end of the message");
    return 0;
  }
  return position_ + length;
}

std::string_view ValueReader::Bytes() {
  const size_t end = ArrayStart(1);
  return ok() ? Take(end - position_) : std::string_view();
}

std::vector<std::string> ValueReader::ObjectPaths() {
  std::vector<std::string> paths;
  const size_t end = ArrayStart(4);
  while (More(end)) paths.emplace_back(ObjectPath());
  if (ok() && position_ != end) Fault("array element runs past the array");
  if (!ok()) paths.clear();
  return paths;
}

void ValueReader::Skip(std::string_view signature) {
  if (!IsSingleCompleteType(signature)) {
    Fault("not a single complete type: " + std::string(signature));
    return;
  }
  SkipType(signature, 0);
}

void ValueReader::SkipAll(std::string_view signature) {
  if (!IsSignature(signature)) {
    Fault("malformed signature");
    return;
  }
  while (ok() && !signature.empty()) SkipType(signature, 0);
}

// Skips one value of the complete type that `signature` starts with and
// removes that type from `signature`. `depth` counts the containers
// around the value, variants included.
bool ValueReader::SkipType(std::string_view& signature, int depth) {
  // This form of the length check accepts a dict entry, since the recursion for an array's
  // elements arrives here with one.
  const size_t length = LeadingElementTypeLength(signature);
  if (length == 0) {
    Fault("bad signature");
    return false;
  }
  // Each variant carries a new signature whose nesting count starts afresh, so this limit is what
  // bounds the recursion. Depth 64 passes and 65 does not.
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
        // SkipType consumes the signature it is given, so each element gets a new view of the
        // element type.
        std::string_view element = type.substr(1);
        if (!SkipType(element, depth + 1)) break;
      }
      if (ok() && position_ != end) Fault("array element runs past the array");
      break;
    }
    case '(':
    case '{': {
      Align(8);
      // Strips the brackets: "(su)" leaves "su" and "{sv}" leaves "sv".
      std::string_view members = type.substr(1, type.size() - 2);
      while (ok() && !members.empty()) SkipType(members, depth + 1);
      break;
    }
    default: {  // fixed-size numbers
      // For these types the size equals the alignment: 2 for "n", 4 for "u", 8 for "x".
      const size_t size = AlignmentOf(type[0]);
      Align(size);
      Take(size);
    }
  }
  return ok();
}

}  // namespace vantler::dbus
