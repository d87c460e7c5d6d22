#include "dbus/connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "text/percent.hpp"

namespace vantler::dbus {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxQueuedSignals = 256;
constexpr size_t kMaxAuthLine = 1024;

core::Error ConnectError(const std::string& why, int errno_value) {
  return core::Error("connect to the D-Bus session bus: " + why, core::ErrorKind::kSystem,
                     errno_value);
}

core::Error BusFailure(const std::string& what, int errno_value) {
  return core::Error("D-Bus: " + what + ": " + core::SystemReason(errno_value),
                     core::ErrorKind::kSystem, errno_value);
}

std::optional<SocketAddress> UnixAddress(std::string_view name, bool abstract) {
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
  if (name.empty() || offset + name.size() >= sizeof out.address.sun_path) return std::nullopt;
  std::copy(name.begin(), name.end(), out.address.sun_path + offset);
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                      (abstract ? 0 : 1));
  return out;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One "unix:key=value,..." address; nullopt for another transport or one
// this client cannot reach.
std::optional<SocketAddress> ParseOne(std::string_view entry) {
  constexpr std::string_view kUnix = "unix:";
  if (!entry.starts_with(kUnix)) return std::nullopt;
  for (std::string_view pair : Split(entry.substr(kUnix.size()), ',')) {
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    if (key != "path" && key != "abstract") continue;
    const auto value = text::PercentDecode(pair.substr(equals + 1));
    if (!value) return std::nullopt;
    return UnixAddress(*value, key == "abstract");
  }
  return std::nullopt;
}

core::Result<std::vector<SocketAddress>> SessionBusAddresses() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr) {
    return ParseBusAddress(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    return core::Fail(
        ConnectError("no session bus address (DBUS_SESSION_BUS_ADDRESS is not set)", ENOMEDIUM));
  }
  auto bus = UnixAddress(std::string(runtime) + "/bus", false);
  if (!bus) return core::Fail(ConnectError("the runtime folder's path is too long", ENAMETOOLONG));
  return std::vector<SocketAddress>{*bus};
}

int Milliseconds(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

core::Result<std::vector<SocketAddress>> ParseBusAddress(std::string_view text) {
  std::vector<SocketAddress> addresses;
  for (std::string_view entry : Split(text, ';')) {
    if (auto address = ParseOne(entry)) addresses.push_back(*address);
  }
  if (addresses.empty()) {
    return core::Fail(ConnectError("no Unix socket address in \"" + std::string(text) + "\"", 0));
  }
  return addresses;
}

core::Result<std::unique_ptr<Connection>> Connection::OpenSessionBus() {
  auto addresses = SessionBusAddresses();
  if (!addresses) return core::Fail(addresses.error());
  int last_errno = 0;
  for (const SocketAddress& address : *addresses) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::Fail(ConnectError(core::SystemReason(errno), errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
      last_errno = errno;
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::unique_ptr<Connection> connection(new Connection(fd));
    if (auto authenticated = connection->Authenticate(); !authenticated) {
      return core::Fail(authenticated.error());
    }
    Message hello;
    hello.path = "/org/freedesktop/DBus";
    hello.interface = "org.freedesktop.DBus";
    hello.member = "Hello";
    hello.destination = "org.freedesktop.DBus";
    connection->Send(std::move(hello));
    return connection;
  }
  return core::Fail(ConnectError(core::SystemReason(last_errno), last_errno));
}

Connection::~Connection() {
  Wipe(in_);
  Wipe(out_);
  ::close(fd_);
}

// The EXTERNAL mechanism: the bus checks the user id we name against the
// socket's peer credentials.
core::Status Connection::Authenticate() {
  std::string uid_hex;
  for (char digit : std::to_string(::getuid())) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(digit));
    uid_hex += pair;
  }
  out_.assign(1, '\0');
  out_ += "AUTH EXTERNAL " + uid_hex + "\r\n";
  const auto deadline = Clock::now() + kCallTimeout;
  if (auto flushed = Flush(deadline); !flushed) return flushed;
  size_t end = 0;
  while ((end = in_.find("\r\n")) == std::string::npos) {
    if (in_.size() > kMaxAuthLine) return core::Fail(ConnectError("bad authentication reply", 0));
    if (auto read = ReadMore(deadline); !read) return read;
  }
  const bool accepted = in_.starts_with("OK ");
  in_.erase(0, end + 2);
  if (!accepted) return core::Fail(ConnectError("the bus refused to authenticate us", EACCES));
  out_ += "BEGIN\r\n";
  return {};
}

uint32_t Connection::Send(Message call) {
  call.serial = next_serial_++;
  std::string encoded = EncodeMethodCall(call);
  out_ += encoded;
  Wipe(encoded);
  return call.serial;
}

core::Status Connection::WaitFor(short events, Clock::time_point deadline) {
  pollfd watch{.fd = fd_, .events = events, .revents = 0};
  while (true) {
    const int ready = ::poll(&watch, 1, Milliseconds(deadline));
    if (ready > 0) return {};
    if (ready == 0) {
      return core::Fail(
          core::Error("D-Bus: no reply within " + std::to_string(kCallTimeout.count()) + " s",
                      core::ErrorKind::kSystem, ETIMEDOUT));
    }
    if (errno != EINTR) return core::Fail(BusFailure("poll", errno));
  }
}

core::Status Connection::Flush(Clock::time_point deadline) {
  while (!out_.empty()) {
    const ssize_t sent = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      explicit_bzero(out_.data(), static_cast<size_t>(sent));
      out_.erase(0, static_cast<size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = WaitFor(POLLOUT, deadline); !ready) return ready;
    } else if (sent < 0 && errno != EINTR) {
      return core::Fail(BusFailure("write", errno));
    }
  }
  return {};
}

core::Status Connection::ReadMore(Clock::time_point deadline) {
  char chunk[16384];
  while (true) {
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      in_.append(chunk, static_cast<size_t>(got));
      explicit_bzero(chunk, static_cast<size_t>(got));
      return {};
    }
    if (got == 0) return core::Fail(core::Error("D-Bus: the bus closed the connection"));
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = WaitFor(POLLIN, deadline); !ready) return ready;
    } else if (errno != EINTR) {
      return core::Fail(BusFailure("read", errno));
    }
  }
}

// Reads one whole message and files it: a reply under the serial it
// answers, a signal in the queue; anything else is dropped.
core::Status Connection::ReadMessage(Clock::time_point deadline) {
  size_t size = 0;
  while (true) {
    auto frame = FrameSize(in_);
    if (!frame) return core::Fail(frame.error());
    size = frame->value_or(0);  // 0 until the fixed header is in
    if (size != 0 && in_.size() >= size) break;
    if (auto read = ReadMore(deadline); !read) return read;
  }
  auto message = ParseMessage(std::string_view(in_).substr(0, size));
  explicit_bzero(in_.data(), size);
  in_.erase(0, size);
  if (!message) return core::Fail(message.error());
  switch (message->type) {
    case MessageType::kMethodReturn:
    case MessageType::kError:
      replies_.insert_or_assign(message->reply_serial, std::move(*message));
      break;
    case MessageType::kSignal:
      if (signals_.size() == kMaxQueuedSignals) signals_.pop_front();
      signals_.push_back(std::move(*message));
      break;
    default:
      break;
  }
  return {};
}

core::Status Connection::Await(std::initializer_list<uint32_t> serials) {
  const auto deadline = Clock::now() + kCallTimeout;
  if (auto flushed = Flush(deadline); !flushed) return flushed;
  const auto answered = [&] {
    return std::ranges::all_of(serials, [&](uint32_t serial) { return replies_.contains(serial); });
  };
  while (!answered()) {
    if (auto read = ReadMessage(deadline); !read) return read;
  }
  return {};
}

Message Connection::TakeReply(uint32_t serial) {
  auto node = replies_.extract(serial);
  return node.empty() ? Message() : std::move(node.mapped());
}

core::Status Connection::WaitForSignals(const std::function<void(const Message&)>& on_signal,
                                        const std::function<bool()>& done) {
  if (auto flushed = Flush(Clock::time_point::max()); !flushed) return flushed;
  while (true) {
    while (!signals_.empty()) {
      const Message signal = std::move(signals_.front());
      signals_.pop_front();
      on_signal(signal);
    }
    if (done()) return {};
    if (auto read = ReadMessage(Clock::time_point::max()); !read) return read;
  }
}

}  // namespace vantler::dbus
