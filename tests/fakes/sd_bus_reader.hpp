// What libsystemd's sd-bus makes of a message's bytes: the second, independent
// reader that our D-Bus reader is compared with (tests/dbus, the
// dbus_message fuzz target). sd-bus has no call that parses a buffer, so the
// bytes go through a socket to an sd-bus connection in server mode that has
// authenticated us anonymously; each message is followed by a marker call,
// and a message that sd-bus drops as invalid is one that never arrives before
// the marker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantler::testing {

class SdBusReader {
 public:
  // What sd-bus read: the header fields, and whether the whole body could be
  // read by its signature.
  struct Parsed {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint64_t serial = 0;
    uint64_t reply_serial = 0;
    std::string path, interface, member, error_name, destination, sender, signature;
    bool body_ok = false;
    std::string body;  // the body's values as text, one complete type after another
  };

  // nullptr, with `error` set, when the connection cannot be set up.
  static std::unique_ptr<SdBusReader> Start(std::string* error);
  ~SdBusReader();
  SdBusReader(const SdBusReader&) = delete;
  SdBusReader& operator=(const SdBusReader&) = delete;

  // The message sd-bus makes of `bytes` (one whole message); nullopt when it
  // drops the message as invalid. `broken` is set when sd-bus gave up on the
  // connection (a reader that no longer works: start a new one).
  std::optional<Parsed> Read(std::string_view bytes, bool* broken);

 private:
  SdBusReader() = default;
  struct Bus;
  std::unique_ptr<Bus> bus_;
  int peer_ = -1;  // our end of the socket
};

}  // namespace vantler::testing
