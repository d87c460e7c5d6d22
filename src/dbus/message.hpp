// D-Bus messages: framed from a stream's first bytes, parsed as strictly as
// the protocol allows, and encoded. Pure, as the values they carry are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "dbus/values.hpp"

namespace vantler::dbus {

enum class MessageType : uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };

// One message. Its body may hold what a caller keeps private (a password,
// a key), so it is wiped when the message goes; a message is moved, never
// copied.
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

  ValueReader BodyReader() const { return ValueReader(body, big_endian); }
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
// (left there by an erase or a shrink), before it is freed or reused; or
// only its first `held` bytes (at least its size), when the caller knows
// that nothing was ever written past them.
void Wipe(std::string& bytes, size_t held = std::string::npos);

}  // namespace vantler::dbus
