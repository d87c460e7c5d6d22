// The D-Bus wire format: the few types the Secret Service conversation
// uses, written in little-endian order and read in either order, and whole
// messages framed and parsed. Pure: no sockets here, so that every byte a
// peer can send goes through code that a fuzzer drives.
//
// Values are aligned to their natural boundary counted from the start of
// the message; a message body starts on an 8-byte boundary, so a body read
// or written on its own keeps the same alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vantler::dbus {

// Writes values into a growing body.
class Writer {
 public:
  void Byte(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void Bool(bool value) { Uint32(value ? 1 : 0); }
  void Uint32(uint32_t value);
  void String(std::string_view value);
  void ObjectPath(std::string_view value) { String(value); }
  void Signature(std::string_view value);
  void Bytes(std::string_view value);                                            // "ay"
  void ObjectPaths(std::span<const std::string> paths);                          // "ao"
  void StringPairs(std::span<const std::pair<std::string, std::string>> pairs);  // "a{ss}"
  void StructStart() { Align(8); }

  // An array of anything: Close writes its length once the elements are in.
  struct OpenArray {
    size_t length_at;
    size_t first_element;
  };
  OpenArray ArrayStart(size_t element_alignment);
  void ArrayClose(OpenArray array);

  void Align(size_t alignment);
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Reads values from a body. The first fault (a value past the end, a bad
// boolean, a string without its terminator or not UTF-8, a malformed object
// path or signature, ...) is kept and every later read yields an empty
// value, so a caller checks ok() once at the end.
class Reader {
 public:
  Reader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}
  Reader(std::string&&, bool) = delete;  // would read a string that is gone

  uint8_t Byte();
  bool Bool();
  uint32_t Uint32();
  std::string_view String();
  std::string_view ObjectPath();
  std::string_view Signature();
  std::string_view Bytes();                // "ay"
  std::vector<std::string> ObjectPaths();  // "ao"
  void StructStart() { Align(8); }

  // Array framing: the offset where the array ends (0 after a fault);
  // read elements while More(end).
  size_t ArrayStart(size_t element_alignment);
  bool More(size_t end) const { return ok() && position_ < end; }

  // Skips one value of the single complete type `signature`.
  void Skip(std::string_view signature);
  // Skips one value of each complete type in `signature`, in order.
  void SkipAll(std::string_view signature);

  void Align(size_t alignment);
  // Records a fault found by the caller (a value of the wrong type, say).
  void Fault(std::string what);
  bool ok() const { return fault_.empty(); }
  const std::string& fault() const { return fault_; }
  size_t position() const { return position_; }
  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  std::string_view Take(size_t count);
  std::string_view RawString(uint32_t length);
  bool SkipType(std::string_view& signature, int depth);

  std::string_view bytes_;
  bool big_endian_;
  size_t position_ = 0;
  std::string fault_;
};

// True when `signature` is exactly one complete type.
bool IsSingleCompleteType(std::string_view signature);

// True when `signature` is a sequence of complete types (empty included) of
// at most 254 bytes, with arrays and structs each nested at most 32 deep.
bool IsSignature(std::string_view signature);

// The alignment of a value of the type whose signature starts with `type`.
size_t AlignmentOf(char type);

enum class MessageType : uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };

// One message. Its body may hold a secret, so it is wiped when the message
// goes; a message is moved, never copied.
struct Message {
  MessageType type = MessageType::kMethodCall;
  uint8_t flags = 0;
  uint32_t serial = 0;
  uint32_t reply_serial = 0;
  std::string path;
  std::string interface;
  std::string member;
  std::string error_name;
  std::string destination;
  std::string sender;
  std::string signature;  // of the body
  bool big_endian = false;
  std::string body;

  Message() = default;
  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message();

  Reader BodyReader() const { return Reader(body, big_endian); }
};

// The largest message the protocol allows.
constexpr size_t kMaxMessageBytes = size_t{1} << 27;
// Fixed header: byte order, type, flags, version, body size, serial and
// the header fields' length.
constexpr size_t kFixedHeaderBytes = 16;

// The encoded message (little-endian, protocol version 1): the fields that
// are set, in the order of their codes, and the body as it is (written in
// little-endian order).
std::string EncodeMessage(const Message& message);

// The size of the message that `prefix` starts, once its first 16 bytes
// are there; nullopt while fewer have arrived, an error when they cannot
// start a valid message or announce one larger than `max_bytes`.
core::Result<std::optional<size_t>> FrameSize(std::string_view prefix,
                                              size_t max_bytes = kMaxMessageBytes);

// One whole message (exactly FrameSize bytes), checked as strictly as the
// protocol allows: the header fields (known codes with their types, none
// twice, those its type requires, names of the right syntax) and the body,
// which holds exactly the values its signature names. Header fields of
// codes above 9 are skipped, as the protocol asks.
core::Result<Message> ParseMessage(std::string_view bytes);

// Overwrites a string's whole allocation, the bytes past its end included
// (left there by an erase or a shrink), before it is freed or reused.
void Wipe(std::string& bytes);

}  // namespace vantler::dbus
