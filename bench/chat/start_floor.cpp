// The floor of the chat's start: what any program pays that reads a token
// from the Secret Service before it draws. It connects to the session bus
// of DBUS_SESSION_BUS_ADDRESS (a unix:path= address), authenticates as
// EXTERNAL, says Hello, makes ROUND_TRIPS - 1 more calls to the Secret
// Service's owner (Peer.Ping, which goes through the bus daemon to the
// keyring and back, as every call of a token read does), then prints
// "hello" and ends. It speaks to the socket directly, with none of the
// program's connection code, so that a cost of that code shows against it.
//
// Usage: startup_dbus_floor ROUND_TRIPS
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "dbus/message.hpp"

namespace {

using vantler::dbus::Message;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int Connect(const char* address) {
  constexpr std::string_view kPrefix = "unix:path=";
  if (address == nullptr || std::string_view(address).substr(0, kPrefix.size()) != kPrefix) {
    return -1;
  }
  std::string path(address + kPrefix.size());
  path = path.substr(0, path.find(','));
  sockaddr_un where = {};
  where.sun_family = AF_UNIX;
  if (path.size() >= sizeof where.sun_path) return -1;
  std::memcpy(where.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// EXTERNAL as our own uid: the NUL byte, AUTH, the server's OK, BEGIN.
bool Authenticate(int fd) {
  std::string uid = std::to_string(::getuid());
  std::string hex;
  for (const char c : uid) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  if (!WriteAll(fd, std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n")) return false;
  std::string line;
  char c = 0;
  while (line.size() < 512 && ::read(fd, &c, 1) == 1) {
    line += c;
    if (line.ends_with("\r\n")) break;
  }
  return line.starts_with("OK ") && WriteAll(fd, "BEGIN\r\n");
}

// Sends `call` and reads messages until the reply to it (signals between are
// skipped); false on any failure or an error reply.
bool RoundTrip(int fd, Message& call, uint32_t serial, std::string& buffer) {
  call.serial = serial;
  if (!WriteAll(fd, vantler::dbus::EncodeMessage(call))) return false;
  for (;;) {
    auto size = vantler::dbus::FrameSize(buffer);
    if (!size) return false;
    const std::optional<size_t> whole = *size;
    if (whole.has_value() && buffer.size() >= *whole) {
      auto message = vantler::dbus::ParseMessage(std::string_view(buffer).substr(0, *whole));
      buffer.erase(0, *whole);
      if (!message) return false;
      if (message->reply_serial == serial) {
        return message->type == vantler::dbus::MessageType::kMethodReturn;
      }
      continue;
    }
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

Message Call(const char* destination, const char* path, const char* interface, const char* member) {
  Message call;
  call.destination = destination;
  call.path = path;
  call.interface = interface;
  call.member = member;
  return call;
}

}  // namespace

int main(int argc, char** argv) {
  const int round_trips = argc == 2 ? std::atoi(argv[1]) : 0;
  if (round_trips < 1) {
    std::fprintf(stderr, "usage: %s ROUND_TRIPS\n", argv[0]);
    return 2;
  }
  const int fd = Connect(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  if (fd < 0 || !Authenticate(fd)) {
    std::fprintf(stderr, "%s: cannot reach the session bus\n", argv[0]);
    return 1;
  }
  std::string buffer;
  Message hello =
      Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
  bool ok = RoundTrip(fd, hello, 1, buffer);
  Message ping = Call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                      "org.freedesktop.DBus.Peer", "Ping");
  for (int i = 1; ok && i < round_trips; ++i) {
    ok = RoundTrip(fd, ping, static_cast<uint32_t>(i + 1), buffer);
  }
  ::close(fd);
  if (!ok) {
    std::fprintf(stderr, "%s: a call failed\n", argv[0]);
    return 1;
  }
  std::fputs("hello\n", stdout);
  return 0;
}
