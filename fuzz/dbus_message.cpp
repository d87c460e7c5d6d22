// Fuzz target for the D-Bus message reader: any bytes a bus or a peer sends
// must be framed and parsed without a crash or a read past the end; every
// value of a parsed body is walked by its signature; and a parsed method
// call, written again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dbus/wire.hpp"

namespace {

using vantler::dbus::IsSingleCompleteType;
using vantler::dbus::Message;
using vantler::dbus::MessageType;

// Walks the body one complete type at a time.
void WalkBody(const Message& message) {
  auto r = message.BodyReader();
  std::string_view rest = message.signature;
  while (!rest.empty() && r.ok()) {
    size_t length = 1;
    while (length <= rest.size() && !IsSingleCompleteType(rest.substr(0, length))) ++length;
    if (length > rest.size()) return;
    r.Skip(rest.substr(0, length));
    rest.remove_prefix(length);
  }
}

void CheckRewrite(const Message& message) {
  if (message.type != MessageType::kMethodCall || message.big_endian) return;
  auto again = vantler::dbus::ParseMessage(vantler::dbus::EncodeMethodCall(message));
  if (!again || again->path != message.path || again->member != message.member ||
      again->interface != message.interface || again->destination != message.destination ||
      again->signature != message.signature || again->body != message.body ||
      again->serial != message.serial) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto frame = vantler::dbus::FrameSize(input);
  const size_t frame_size = frame ? frame->value_or(0) : 0;
  if (frame_size == 0 || frame_size > input.size()) return 0;
  auto message = vantler::dbus::ParseMessage(input.substr(0, frame_size));
  if (!message) return 0;
  WalkBody(*message);
  CheckRewrite(*message);
  return 0;
}
