/*
 * Feeds raw bytes to a real sd-bus connection and flattens the message that comes out into text
 * that can be compared. Start joins a socket pair to a server-mode bus and runs the handshake;
 * Read then sends the bytes and a marker call down the other end and pumps the bus until the
 * marker comes out. The first message before it goes to Describe, which fills the header fields
 * and has Dump walk the body. One thread works both ends of the socket, so nothing is read while a
 * write is under way.
 */
#include "fakes/sd_bus_reader.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vantler::testing {

namespace {

constexpr const char* kMarkerMember = "VantlerEndOfInput";

// A method call that sd-bus surely takes: the end of each input.
std::string MarkerCall() {
  // Lengths are given explicitly because the literals hold NUL bytes. These four bytes say
  // little-endian, method call, no flags, protocol version 1.
  std::string m("l\1\0\1", 4);
  const uint32_t sizes[] = {0, 0xfffffff0u, 0};  // body size, serial, fields (below)
  m.append(reinterpret_cast<const char*>(sizes), sizeof sizes);
  std::string fields;
  fields.append("\1\1o\0", 4);
  fields.append("\1\0\0\0/\0\0\0\0\0\0\0", 12);  // to the next 8-byte boundary
  fields.append("\3\1s\0", 4);
  const uint32_t length = static_cast<uint32_t>(std::strlen(kMarkerMember));
  fields.append(reinterpret_cast<const char*>(&length), 4);
  fields.append(kMarkerMember);
  fields.push_back('\0');
  // With the 17-letter member the fields take 16 + 4 + 4 + 18 = 42 bytes. That count goes to
  // offset 12, the third of the sizes, and leaves out the padding after it, which takes the 16 +
  // 42 = 58 bytes to 64, where a body would begin.
  const uint32_t fields_size = static_cast<uint32_t>(fields.size());
  std::memcpy(m.data() + 12, &fields_size, 4);
  m += fields;
  while (m.size() % 8 != 0) m.push_back('\0');
  return m;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Drops whatever sd-bus wrote back (its authentication answer, replies to
// calls it handles itself).
void Drain(int fd) {
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

void Append(std::string& out, const char* format, auto value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

// The values from the read position to the end of the current container.
int Dump(sd_bus_message* m, std::string& out, int depth) {
  if (depth > 200) return -ELOOP;
  bool first = true;
  while (true) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    // Zero is the end of the current container, or of the body at depth 0, and ends the walk as a
    // success; a negative value is sd-bus's error and goes up through the levels.
    if (r <= 0) return r;
    if (!first) out += ",";
    first = false;
    if (type == SD_BUS_TYPE_ARRAY || type == SD_BUS_TYPE_STRUCT || type == SD_BUS_TYPE_VARIANT ||
        type == SD_BUS_TYPE_DICT_ENTRY) {
      // A variant also shows its inner signature: an int32 5 in a variant gives v<i>[5], an array
      // of 1 and 2 gives a[1,2], an empty array a[].
      out +=
          type == SD_BUS_TYPE_VARIANT ? std::string("v<") + contents + ">" : std::string(1, type);
      out += "[";
      r = sd_bus_message_enter_container(m, type, contents);
      if (r >= 0) r = Dump(m, out, depth + 1);
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r < 0) return r;
      out += "]";
      continue;
    }
    union {
      uint8_t y;
      int b;
      int16_t n;
      uint16_t q;
      int32_t i;
      uint32_t u;
      int64_t x;
      uint64_t t;
      double d;
      const char* s;
    } v{};
    // sd-bus stores the value in the width of its type, a boolean as an int and a string as a
    // pointer into the message, so text must be copied before the message is released.
    r = sd_bus_message_read_basic(m, type, &v);
    if (r < 0) return r;
    switch (type) {
      case 'y':
        Append(out, "%u", unsigned{v.y});
        break;
      case 'b':
        out += v.b ? "true" : "false";
        break;
      case 'n':
        Append(out, "%d", int{v.n});
        break;
      case 'q':
        Append(out, "%u", unsigned{v.q});
        break;
      case 'i':
        Append(out, "%" PRId32, v.i);
        break;
      case 'u':
        Append(out, "%" PRIu32, v.u);
        break;
      case 'x':
        Append(out, "%" PRId64, v.x);
        break;
      case 't':
        Append(out, "%" PRIu64, v.t);
        break;
      case 'd':
        Append(out, "%a", v.d);
        break;
      case 'h':
        out += "fd";
        break;
      default:
        out += std::string("\"") + v.s + "\"";
    }
  }
}

std::string OrEmpty(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

SdBusReader::Parsed Describe(sd_bus_message* m) {
  SdBusReader::Parsed p;
  sd_bus_message_get_type(m, &p.type);
  sd_bus_message_get_cookie(m, &p.serial);
  sd_bus_message_get_reply_cookie(m, &p.reply_serial);
  // The first two getters say the opposite of the wire flag, hence their swapped values: no reply
  // expected gives 1, and with interactive authorization allowed as well 5.
  p.flags = static_cast<uint8_t>((sd_bus_message_get_expect_reply(m) ? 0 : 1) |
                                 (sd_bus_message_get_auto_start(m) ? 0 : 2) |
                                 (sd_bus_message_get_allow_interactive_authorization(m) ? 4 : 0));
  p.path = OrEmpty(sd_bus_message_get_path(m));
  p.interface = OrEmpty(sd_bus_message_get_interface(m));
  p.member = OrEmpty(sd_bus_message_get_member(m));
  p.destination = OrEmpty(sd_bus_message_get_destination(m));
  p.sender = OrEmpty(sd_bus_message_get_sender(m));
  p.signature = OrEmpty(sd_bus_message_get_signature(m, 1));
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) p.error_name = OrEmpty(e->name);
  // When Dump fails midway, the text up to that point stays in body; body_ok tells that it is
  // incomplete.
  p.body_ok = sd_bus_message_rewind(m, 1) >= 0 && Dump(m, p.body, 0) >= 0;
  return p;
}

}  // namespace

struct SdBusReader::Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

std::unique_ptr<SdBusReader> SdBusReader::Start(std::string* error) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    *error = "socketpair failed";
    return nullptr;
  }
  // Asks for 4 MiB of send room: Read writes everything before it lets the bus take any of it, so
  // a full buffer would block the thread.
  const int room = 4 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  std::unique_ptr<SdBusReader> reader(new SdBusReader());
  reader->peer_ = fds[1];
  reader->bus_ = std::make_unique<Bus>();
  sd_id128_t id{};
  sd_id128_randomize(&id);
  sd_bus*& bus = reader->bus_->bus;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fds[0], fds[0]) < 0 ||
      sd_bus_set_server(bus, 1, id) < 0 || sd_bus_set_anonymous(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    *error = "sd-bus server set-up failed";
    return nullptr;
  }
  // 24 bytes, with the leading NUL that opens D-Bus authentication. BEGIN goes out without waiting
  // for the answer, which Drain discards later.
  if (!WriteAll(fds[1], std::string("\0AUTH ANONYMOUS\r\nBEGIN\r\n", 24))) {
    *error = "authentication write failed";
    return nullptr;
  }
  for (int round = 0; round < 1000 && sd_bus_is_ready(bus) <= 0; ++round) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      *error = std::string("sd-bus authentication failed: ") + std::strerror(-r);
      return nullptr;
    }
    if (r == 0) sd_bus_wait(bus, 100000);
  }
  if (sd_bus_is_ready(bus) <= 0) {
    *error = "sd-bus never became ready";
    return nullptr;
  }
  Drain(fds[1]);
  return reader;
}

SdBusReader::~SdBusReader() {
  // The bus goes first, so that its flush still finds the other end open.
  bus_.reset();
  if (peer_ >= 0) ::close(peer_);
}

std::optional<SdBusReader::Parsed> SdBusReader::Read(std::string_view bytes, bool* broken) {
  *broken = false;
  static const std::string marker = MarkerCall();
  if (!WriteAll(peer_, bytes) || !WriteAll(peer_, marker)) {
    *broken = true;
    return std::nullopt;
  }
  std::optional<Parsed> parsed;
  while (true) {
    sd_bus_message* m = nullptr;
    const int r = sd_bus_process(bus_->bus, &m);
    if (r < 0) {
      *broken = true;
      return std::nullopt;
    }
    if (m != nullptr) {
      const bool is_marker = OrEmpty(sd_bus_message_get_member(m)) == kMarkerMember;
      // Describe reads out of the message, so it must run before the unref; a second message ahead
      // of the marker is dropped.
      if (!is_marker && !parsed) parsed = Describe(m);
      sd_bus_message_unref(m);
      if (is_marker) break;
      continue;
    }
    if (r == 0 && sd_bus_wait(bus_->bus, 1000000) < 0) {
      *broken = true;
      return std::nullopt;
    }
  }
  Drain(peer_);
  return parsed;
}

}  // namespace vantler::testing
