/*
 * Runs the client side of a D-Bus session over one Unix socket. OpenSessionBus connects to the
 * first address that accepts, authenticates and queues Hello. Send only encodes into out_; Await
 * and WaitForSignals flush that buffer, then have ReadMessage cut whole messages from in_, which
 * KeepOrDrop sorts into replies_ and signals_. Blocking happens in poll, under a Bound that
 * carries the time limit and the words for its error. A failure in the exchange goes through
 * Broken, which marks the connection dead for later calls.
 */
#include "dbus/connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <string.h>  // explicit_bzero
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "text/ascii.hpp"
#include "text/percent.hpp"
#include "text/visible.hpp"

namespace vantler::dbus {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxAuthLine = 1024;
constexpr size_t kReadChunk = 16384;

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
  // The comparison leaves at least one zero byte at the end of sun_path, so a path stays
  // terminated. With Linux's 108 bytes, a path may have 107 and an abstract name 106.
  if (name.empty() || offset + name.size() >= sizeof out.address.sun_path) return std::nullopt;
  std::copy(name.begin(), name.end(), out.address.sun_path + offset);
  // A path counts its final NUL; an abstract name must not, because each byte within the length
  // belongs to the name. With sun_path at offset 2, "/run/bus" gives 2 + 8 + 1 = 11 and abstract
  // "bus" gives 2 + 1 + 3 = 6.
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                      (abstract ? 0 : 1));
  return out;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= keeps a trailing empty part: "a;" yields "a" and "", and an empty text yields one empty
  // part. The parts are views, so the text must outlive them.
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
  std::optional<SocketAddress> socket;
  // Kept apart until the loop ends, because the guid may stand before or after the key that names
  // the socket.
  std::string guid;
  for (std::string_view pair : Split(entry.substr(kUnix.size()), ',')) {
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    const auto value = text::PercentDecode(pair.substr(equals + 1));
    // A malformed escape rejects the whole entry, while a pair without "=" is merely skipped. Of
    // several path or abstract keys, the first decides.
    if (!value) return std::nullopt;
    if (key == "guid") guid = *value;
    if ((key == "path" || key == "abstract") && !socket) {
      socket = UnixAddress(*value, key == "abstract");
      if (!socket) return std::nullopt;
    }
  }
  if (socket) socket->guid = std::move(guid);
  return socket;
}

core::Result<std::vector<SocketAddress>> SessionBusAddresses() {
  // Once the variable is set, it alone decides: an empty or unusable value is an error and does
  // not fall back to the runtime folder.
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

std::string LimitText(std::chrono::milliseconds limit) {
  // Whole seconds are shown as such: 5000 gives "5 s", 1500 gives "1500 ms".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

core::Error TimedOut(const std::string& what, std::chrono::milliseconds limit) {
  return core::Error("D-Bus: " + what + " within " + LimitText(limit), core::ErrorKind::kTimeout,
                     ETIMEDOUT);
}

// A guid as the protocol writes it: 32 hexadecimal digits.
bool IsGuid(std::string_view text) {
  return text.size() == 32 &&
         std::ranges::all_of(text, [](char c) { return text::HexDigitValue(c) >= 0; });
}

// Connects within the deadline. A Unix socket's connect waits for room in
// a full listen backlog for as long as the send time-out allows.
core::Status ConnectBefore(int fd, const SocketAddress& address, Clock::time_point deadline,
                           std::chrono::milliseconds limit) {
  const auto timed_out = [&] {
    return core::Error("connect to the D-Bus session bus: no connection within " + LimitText(limit),
                       core::ErrorKind::kTimeout, ETIMEDOUT);
  };
  while (true) {
    // Worked out anew on each turn, so a connect interrupted by a signal gets only the time that
    // remains. Rounding up and leaving at zero both matter: a zero SO_SNDTIMEO would mean no limit
    // at all. With 2.5 s left the fields are 2 and 500000.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return core::Fail(timed_out());
    timeval wait{.tv_sec = static_cast<time_t>(left.count() / 1000000),
                 .tv_usec = static_cast<suseconds_t>(left.count() % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EINPROGRESS) return core::Fail(timed_out());
    return core::Fail(ConnectError(core::SystemReason(errno), errno));
  }
}

// Takes `count` bytes off the front of a buffer. Neither they nor the copies
// that moving the rest forward leaves past the new end stay in memory: a
// buffer kept for the life of the process holds nothing it was done with.
void Consume(std::string& buffer, size_t count) {
  const size_t size = buffer.size();
  explicit_bzero(buffer.data(), count);
  buffer.erase(0, count);
  // Growing back to the old size stays within the capacity, so nothing is reallocated, and it
  // makes the stale tail writable again. Taking 2 bytes off "abcdef" leaves "cdef" with a second
  // "ef" behind it; those two bytes are zeroed before the size drops to 4.
  buffer.resize(size);
  explicit_bzero(buffer.data() + size - count, count);
  buffer.resize(size - count);
}

int Milliseconds(Clock::time_point deadline) {
  // poll takes -1 as no limit. Other deadlines round up, so 0.4 ms left waits 1 ms instead of
  // spinning on 0, and one already past gives 0.
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

core::Result<std::vector<SocketAddress>> ParseBusAddress(std::string_view text) {
  std::vector<SocketAddress> addresses;
  for (std::string_view entry : Split(text, ';')) {
    // Entries that cannot be used are passed over; only a text without a single usable one is an
    // error.
    if (auto address = ParseOne(entry)) addresses.push_back(*address);
  }
  if (addresses.empty()) {
    std::string shown;
    text::AppendVisible(shown, text, {.keep_newline = false, .tab_blanks = -1});
    return core::Fail(ConnectError("no Unix socket address in \"" + shown + "\"", 0));
  }
  return addresses;
}

// The set-up deadline taken here starts too late to cover the connect; OpenSessionBus replaces it
// with the one it connected under.
Connection::Connection(int fd, const Limits& limits, const Deadline& deadline)
    : fd_(fd),
      limits_(limits),
      deadline_(deadline),
      setup_deadline_(std::min(Clock::now() + limits.setup, deadline.at)) {
  // Room for the largest message and one read beside it, taken at once so
  // that the buffer never leaves a copy of what it held when it grows.
  in_.reserve(limits_.max_message_bytes + kReadChunk);
}

core::Result<std::unique_ptr<Connection>> Connection::OpenSessionBus(const Limits& limits,
                                                                     const Deadline& deadline) {
  auto addresses = SessionBusAddresses();
  if (!addresses) return core::Fail(addresses.error());
  // One end time for all the addresses together, so a list of stalled ones does not multiply the
  // wait.
  const auto setup_end = std::min(Clock::now() + limits.setup, deadline.at);
  core::Error last = ConnectError("no address", 0);
  for (const SocketAddress& address : *addresses) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::Fail(ConnectError(core::SystemReason(errno), errno));
    // The socket still blocks here, which is what lets the send time-out bound the connect. It
    // turns non-blocking afterwards, because Flush and ReadMore need EAGAIN to get to poll.
    if (auto connected = ConnectBefore(fd, address, setup_end, limits.setup); !connected) {
      last = connected.error();
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // From here the connection owns the descriptor and its destructor closes it; before this, a
    // failed connect has to close it by hand.
    std::unique_ptr<Connection> connection(new Connection(fd, limits, deadline));
    connection->setup_deadline_ = setup_end;
    // Only a failed connect moves on to the next address. A server that answered but failed
    // authentication ends the attempt.
    if (auto authenticated = connection->Authenticate(address.guid); !authenticated) {
      return core::Fail(authenticated.error());
    }
    Message hello;
    hello.path = "/org/freedesktop/DBus";
    hello.interface = "org.freedesktop.DBus";
    hello.member = "Hello";
    hello.destination = "org.freedesktop.DBus";
    // Hello has to be the first message on a new connection. Its serial is kept so that BoundFor
    // can apply the set-up limit and KeepOrDrop can recognise the answer.
    connection->hello_serial_ = connection->Send(std::move(hello));
    return connection;
  }
  return core::Fail(last);
}

Connection::~Connection() {
  // Only what the buffers held: the read buffer's reserve is mostly pages
  // never touched, which a wipe would have to map in.
  Wipe(in_, in_held_);
  Wipe(out_, out_held_);
  ::close(fd_);
}

core::Status Connection::Broken(core::Error error) {
  // The first error is the one kept, and later calls to Await or WaitForSignals report it again.
  if (!broken_) broken_ = error;
  return core::Fail(std::move(error));
}

// The EXTERNAL mechanism: the bus checks the user id we name against the
// socket's peer credentials. When the address names the server's guid, the
// server must give the same one.
core::Status Connection::Authenticate(const std::string& guid) {
  std::string uid_hex;
  // The user id travels as the hexadecimal codes of its decimal digits: 1000 becomes "31303030".
  for (char digit : std::to_string(::getuid())) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(digit));
    uid_hex += pair;
  }
  // The protocol wants one NUL byte ahead of the first authentication command.
  out_.assign(1, '\0');
  out_ += "AUTH EXTERNAL " + uid_hex + "\r\n";
  out_held_ = std::max(out_held_, out_.size());
  const Bound bound{setup_deadline_, "no answer to authentication", limits_.setup};
  if (auto flushed = Flush(bound); !flushed) return flushed;
  size_t end = 0;
  while ((end = in_.find("\r\n")) == std::string::npos) {
    // Stops a server that sends no line end. The test comes before each read, so the buffer can
    // reach 1024 + 16384 bytes at most.
    if (in_.size() > kMaxAuthLine) return Broken(ConnectError("bad authentication reply", 0));
    if (auto read = ReadMore(bound); !read) return read;
  }
  // This line and the guid cut from it are views into in_, so the checks on them must be finished
  // before the erase below.
  const std::string_view line = std::string_view(in_).substr(0, end);
  const bool accepted = line.starts_with("OK ");
  const std::string_view server_guid = accepted ? line.substr(3) : std::string_view();
  const bool same_server = IsGuid(server_guid) && (guid.empty() || server_guid == guid);
  in_.erase(0, end + 2);
  if (!accepted) return Broken(ConnectError("the bus refused to authenticate us", EACCES));
  if (!same_server) {
    return Broken(ConnectError("the bus's guid is not the one its address names", EPROTO));
  }
  // Left in the buffer without a flush, so that it goes out together with Hello and the first
  // calls.
  out_ += "BEGIN\r\n";
  out_held_ = std::max(out_held_, out_.size());
  return {};
}

uint32_t Connection::Send(Message call) {
  call.serial = next_serial_++;
  // A dead connection still hands out a serial but queues nothing; the caller learns of the
  // failure from Await.
  if (broken_) return call.serial;
  std::string encoded = EncodeMessage(call);
  out_ += encoded;
  out_held_ = std::max(out_held_, out_.size());
  Wipe(encoded);
  // The limit runs from queuing, not from the write, so time spent in out_ counts against the
  // call.
  awaited_.insert_or_assign(call.serial, Clock::now() + limits_.call);
  return call.serial;
}

Connection::Bound Connection::BoundFor(std::initializer_list<uint32_t> serials) const {
  // Starts from the caller's deadline and lets any earlier limit replace it, so the error names
  // the limit that ran out. With the default limits, a call queued just after opening waits under
  // Hello's 5 s; once Hello is answered, its own 25 s applies.
  Bound bound{deadline_.at, "not done", deadline_.limit};
  for (uint32_t serial : serials) {
    const auto waiting = awaited_.find(serial);
    if (waiting != awaited_.end() && waiting->second < bound.at) {
      bound = {waiting->second, "no reply", limits_.call};
    }
  }
  if (awaited_.contains(hello_serial_) && setup_deadline_ < bound.at) {
    bound = {setup_deadline_, "no answer to Hello", limits_.setup};
  }
  return bound;
}

core::Status Connection::WaitFor(short events, const Bound& bound) {
  pollfd watch{.fd = fd_, .events = events, .revents = 0};
  while (true) {
    const int ready = ::poll(&watch, 1, Milliseconds(bound.at));
    // Readiness includes a hang-up or socket error, which the caller's next send or recv then
    // reports.
    if (ready > 0) return {};
    if (ready == 0) return Broken(TimedOut(bound.what, bound.limit));
    if (errno != EINTR) return Broken(BusFailure("poll", errno));
  }
}

core::Status Connection::Flush(const Bound& bound) {
  while (!out_.empty()) {
    // MSG_NOSIGNAL turns a write to a closed socket into an EPIPE error; without it SIGPIPE could
    // end the process.
    const ssize_t sent = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      Consume(out_, static_cast<size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = WaitFor(POLLOUT, bound); !ready) return ready;
    } else if (sent < 0 && errno != EINTR) {
      return Broken(BusFailure("write", errno));
    }
  }
  return {};
}

core::Status Connection::ReadMore(const Bound& bound) {
  char chunk[kReadChunk];
  while (true) {
    // A bus that never stops sending never lets poll time out.
    if (Clock::now() >= bound.at) return Broken(TimedOut(bound.what, bound.limit));
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      in_.append(chunk, static_cast<size_t>(got));
      in_held_ = std::max(in_held_, in_.size());
      explicit_bzero(chunk, static_cast<size_t>(got));
      // One successful read ends the call, however few bytes it brought; the callers loop until
      // they hold a whole line or message.
      return {};
    }
    if (got == 0) return Broken(core::Error("D-Bus: the bus closed the connection"));
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = WaitFor(POLLIN, bound); !ready) return ready;
    } else if (errno != EINTR) {
      return Broken(BusFailure("read", errno));
    }
  }
}

void Connection::Unwatch(const SignalMatch& match) {
  std::erase(watched_, match);
  // Must follow the removal above, since it tests the waiting signals against what is left. One
  // that another match still covers stays.
  std::erase_if(signals_, [&](const Message& signal) { return !Watched(signal); });
}

bool Connection::Watched(const Message& signal) const {
  return std::ranges::any_of(watched_, [&](const SignalMatch& match) {
    return signal.sender == match.sender && signal.path == match.path &&
           signal.interface == match.interface && signal.member == match.member;
  });
}

// Keeps a reply to a call still awaited and a watched signal; drops the
// rest. Hello's answer only ends the set-up.
void Connection::KeepOrDrop(Message message) {
  switch (message.type) {
    case MessageType::kMethodReturn:
    case MessageType::kError:
      // The erase is also the test: a reply to an unknown serial, or a second reply to the same
      // one, finds no entry and is dropped.
      if (awaited_.erase(message.reply_serial) != 0 && message.reply_serial != hello_serial_) {
        replies_.insert_or_assign(message.reply_serial, std::move(message));
      }
      break;
    case MessageType::kSignal:
      if (Watched(message)) signals_.push_back(std::move(message));
      break;
    default:
      break;
  }
}

// Reads one whole message and keeps or drops it. The size the header announces is
// checked before the body is read.
core::Status Connection::ReadMessage(const Bound& bound) {
  size_t size = 0;
  while (true) {
    auto frame = FrameSize(in_, limits_.max_message_bytes);
    if (!frame) return Broken(frame.error());
    size = frame->value_or(0);  // 0 until the fixed header is in
    // Tested before reading, because an earlier read may have brought several messages at once;
    // bytes beyond this one stay for the next call.
    if (size != 0 && in_.size() >= size) break;
    if (auto read = ReadMore(bound); !read) return read;
  }
  auto message = ParseMessage(std::string_view(in_).substr(0, size));
  // Comes after the parse, which reads a view of these very bytes, and before the error check, so
  // they are wiped either way.
  Consume(in_, size);
  if (!message) return Broken(message.error());
  KeepOrDrop(std::move(*message));
  // Counted after the new signal is queued: with the default limit 16 may wait, and the 17th ends
  // the connection.
  if (signals_.size() > limits_.max_queued_signals) {
    return Broken(core::Error("D-Bus: more than " + std::to_string(limits_.max_queued_signals) +
                              " signals waiting to be handled"));
  }
  return {};
}

core::Status Connection::Await(std::initializer_list<uint32_t> serials) {
  if (broken_) return core::Fail(*broken_);
  if (auto flushed = Flush(BoundFor(serials)); !flushed) return flushed;
  const auto answered = [&] {
    // Looks only at replies not yet taken, so a serial must not be awaited again after TakeReply.
    // An empty list just flushes.
    return std::ranges::all_of(serials, [&](uint32_t serial) { return replies_.contains(serial); });
  };
  while (!answered()) {
    // The bound is worked out for each message, since an answer just read may have lifted the
    // set-up limit or a call's own.
    if (auto read = ReadMessage(BoundFor(serials)); !read) return read;
  }
  return {};
}

Message Connection::TakeReply(uint32_t serial) {
  // Taking the node out frees the slot as well; a serial without a reply gives a default Message.
  auto node = replies_.extract(serial);
  return node.empty() ? Message() : std::move(node.mapped());
}

core::Status Connection::WaitForSignals(const std::function<void(const Message&)>& on_signal,
                                        const std::function<bool()>& done) {
  if (broken_) return core::Fail(*broken_);
  const auto started = Clock::now();
  // With this end time poll gets -1 and the clock check in ReadMore does not trip, so the wait has
  // no limit.
  const Bound unbounded{Clock::time_point::max(), "", {}};
  if (auto flushed = Flush(unbounded); !flushed) return flushed;
  while (true) {
    while (!signals_.empty()) {
      // Moved out and popped before the callback runs, so a callback that calls Unwatch, which
      // erases from this queue, does not disturb the signal it was given.
      const Message signal = std::move(signals_.front());
      signals_.pop_front();
      on_signal(signal);
    }
    // Asked once the queue is empty and before reading, so a condition that already holds returns
    // without waiting for the bus.
    if (done()) break;
    if (auto read = ReadMessage(unbounded); !read) return read;
  }
  // Shifts the deadline by the time spent here: with 10 s left before a 30 s wait, 10 s are left
  // after it. The largest time point stands for no deadline, and adding to it would overflow.
  if (deadline_.at != Clock::time_point::max()) deadline_.at += Clock::now() - started;
  return {};
}

}  // namespace vantler::dbus
