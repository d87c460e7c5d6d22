// D-Bus values: the few types this client's callers send and receive
// (bytes, booleans, 32-bit numbers, strings, object paths, signatures,
// arrays and structs of them), written in little-endian order and read in
// either order. Pure: no sockets here, so that every byte a peer can send
// goes through code that a fuzzer drives.
//
// Values are aligned to their natural boundary counted from the start of
// the message; a message body starts on an 8-byte boundary, so a body read
// or written on its own keeps the same alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantler::dbus {

// The longest array the protocol allows, in bytes.
constexpr uint32_t kMaxArrayBytes = uint32_t{1} << 26;

// Writes values into a growing body.
class ValueWriter {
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
class ValueReader {
 public:
  ValueReader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}
  ValueReader(std::string&&, bool) = delete;  // would read a string that is gone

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
  // `text` when `valid` takes it; else the fault `fault`, and nothing.
  std::string_view Checked(std::string_view text, bool (*valid)(std::string_view),
                           const char* fault);
  bool SkipType(std::string_view& signature, int depth);

  std::string_view bytes_;
  bool big_endian_;
  size_t position_ = 0;
  std::string fault_;
};

// The 32-bit number in the first four bytes of `four`, in the byte order given.
uint32_t DecodeUint32(std::string_view four, bool big_endian);

}  // namespace vantler::dbus
