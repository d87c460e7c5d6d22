// The login callback server: one thread that polls the loopback listeners
// and a bounded set of connections, each carrying one request.
//
// Sockets are bound with SO_REUSEADDR only (never SO_REUSEPORT, which would
// let a second process share the port and receive callbacks) and are
// close-on-exec so that the browser opener never inherits them.
//
// What a page in the user's browser, another local account or a rebinding
// host name can send differs from the browser's own navigation to the
// callback address: the navigation is a GET with the Host of that address,
// with no Origin, and (in browsers that send Fetch Metadata) with
// Sec-Fetch-Mode "navigate" and Sec-Fetch-Dest "document". Anything else is
// answered 403 and does not affect the flow. A request with no Fetch
// Metadata at all (older browsers, command-line clients) is taken.
#include "auth/callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <list>
#include <string>
#include <thread>

#include "auth/query.hpp"
#include "auth/request_head.hpp"
#include "text/ascii.hpp"

namespace vantler::auth {

const char* const kLoginSuccessPage =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><meta charset=\"utf-8\"><title>Vantler</title></head>\n"
    "<body style=\"font-family: sans-serif; padding: 40px; text-align: center;\">\n"
    "<h1 style=\"color: #10B981;\">✓ 登录成功</h1>\n"
    "<p>你可以关闭此标签页,回到终端继续。</p>\n"
    "</body>\n"
    "</html>";

// ---- mailboxes ----

void LoginEvents::OfferToken(Token token) {
  {
    std::lock_guard lock(mutex_);
    if (token_taken_) return;
    token_taken_ = true;
    queue_.push_back(Event{.kind = Kind::kToken, .token = std::move(token), .error = {}});
  }
  arrived_.notify_all();
}

void LoginEvents::OfferError(core::Error error) {
  {
    std::lock_guard lock(mutex_);
    if (error_taken_) return;
    error_taken_ = true;
    queue_.push_back(Event{.kind = Kind::kError, .token = {}, .error = std::move(error)});
  }
  arrived_.notify_all();
}

LoginEvents::Event LoginEvents::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return Event{};
  Event first = std::move(queue_.front());
  queue_.erase(queue_.begin());
  return first;
}

// ---- answering one request ----

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCallbackPath = "/callback";
constexpr size_t kMaxConnections = 16;
constexpr size_t kBodyLimit = 16 * 1024;  // read and ignored
constexpr auto kRequestDeadline = std::chrono::seconds(10);
constexpr auto kShutdownGrace = std::chrono::seconds(2);
constexpr auto kLinger = std::chrono::milliseconds(500);

struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string extra_field;  // one more header line, without its line end
};

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

std::string Serialize(const Answer& answer) {
  std::string out = "HTTP/1.1 ";
  out.append(std::to_string(answer.status)).append(" ").append(Reason(answer.status));
  out.append("\r\nConnection: close\r\nContent-Length: ");
  out.append(std::to_string(answer.body.size())).append("\r\n");
  if (!answer.content_type.empty()) {
    out.append("Content-Type: ").append(answer.content_type).append("\r\n");
  }
  if (!answer.extra_field.empty()) out.append(answer.extra_field).append("\r\n");
  return out.append("\r\n").append(answer.body);
}

Answer PlainText(int status, std::string body) {
  return Answer{.status = status,
                .content_type = "text/plain; charset=utf-8",
                .body = std::move(body),
                .extra_field = {}};
}

Answer Forbidden() { return PlainText(403, "forbidden\n"); }

// The Host of the callback address as a browser writes it: one of the
// loopback names with the server's port.
bool IsCallbackHost(const RequestHead& head, uint16_t port) {
  const auto hosts = head.Values("Host");
  if (hosts.size() != 1) return false;
  const std::string_view host = hosts.front();
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port)) {
    return false;
  }
  const std::string_view name = host.substr(0, colon);
  return text::EqualsNoCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

bool AllValuesAre(const RequestHead& head, std::string_view field, std::string_view wanted) {
  for (std::string_view value : head.Values(field)) {
    if (!text::EqualsNoCase(value, wanted)) return false;
  }
  return true;
}

// A top-level navigation, or a client that sends no Fetch Metadata.
bool LooksLikeNavigation(const RequestHead& head) {
  return !head.Has("Origin") && AllValuesAre(head, "Sec-Fetch-Mode", "navigate") &&
         AllValuesAre(head, "Sec-Fetch-Dest", "document");
}

// A token with control characters (a NUL, a line break) would break every
// later request that carries it.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

Answer HandleCallback(const RequestHead& head, uint16_t port, LoginEvents& events) {
  if (head.method != "GET") {
    Answer refused = PlainText(405, "");
    refused.extra_field = "Allow: GET";
    return refused;
  }
  if (!IsCallbackHost(head, port) || !LooksLikeNavigation(head)) return Forbidden();
  std::string token = QueryValue(head.target, "token");
  if (token.empty()) {
    events.OfferError(core::Error("回调缺少 token"));
    return PlainText(400, "missing token\n");
  }
  if (HasControlCharacter(token)) return Forbidden();
  // The token is handed over before the page is written.
  events.OfferToken(
      Token{.Value = std::move(token), .Email = QueryValue(head.target, "email"), .ExpiresAt = 0});
  return Answer{.status = 200,
                .content_type = "text/html; charset=utf-8",
                .body = std::string(kLoginSuccessPage) + "\n",
                .extra_field = {}};
}

Answer Route(const RequestHead& head, uint16_t port, LoginEvents& events) {
  const std::string_view target = head.target;
  if (target.substr(0, target.find('?')) != kCallbackPath) return PlainText(404, "");
  return HandleCallback(head, port, events);
}

// The length of the body that follows the head: its size, or the answer that
// refuses the request.
struct BodyLength {
  size_t size = 0;
  std::optional<Answer> refusal;
};

BodyLength ExpectedBody(const RequestHead& head) {
  if (head.Has("Transfer-Encoding")) return {.size = 0, .refusal = PlainText(400, "")};
  const auto lengths = head.Values("Content-Length");
  if (lengths.empty()) return {};
  size_t size = 0;
  const std::string_view text = lengths.front();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (lengths.size() != 1 || error != std::errc() || end != text.data() + text.size()) {
    return {.size = 0, .refusal = PlainText(400, "")};
  }
  if (size > kBodyLimit) return {.size = 0, .refusal = PlainText(413, "")};
  return {.size = size, .refusal = std::nullopt};
}

// ---- sockets ----

void SocketOptions(int fd) {
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// A non-blocking listening socket on host:port, or the errno of the failure.
core::Expected<int, int> ListenOn(int family, const char* host, uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return core::Unexpected<int>(errno);
  SocketOptions(fd);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    ::inet_pton(AF_INET, host, &in->sin_addr);
    length = sizeof *in;
  } else {
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, host, &in6->sin6_addr);
    length = sizeof *in6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0 ||
      ::listen(fd, SOMAXCONN) < 0) {
    const int error = errno;
    ::close(fd);
    return core::Unexpected<int>(error);
  }
  return fd;
}

core::Error ListenError(int family, const char* host, uint16_t port, int errno_value) {
  std::string address;
  if (family == AF_INET6) {
    address.append("[").append(host).append("]");
  } else {
    address.append(host);
  }
  address.append(":").append(std::to_string(port)).append(": bind");
  return core::SystemError("listen tcp", address, errno_value);
}

// One accepted connection and where its request stands.
struct Connection {
  int fd = -1;
  Clock::time_point deadline;
  std::string received;
  size_t body_left = 0;
  bool head_read = false;
  RequestHead head;
  std::string answer;  // once set, only writing remains
  size_t written = 0;
  bool closing = false;  // answer written; discarding what the client still sends
};

}  // namespace

class CallbackServer::Loop {
 public:
  Loop(uint16_t port, LoginEvents& events) : port_(port), events_(events) {}

  ~Loop() {
    Stop();
    for (int fd : listeners_) ::close(fd);
    if (wake_ >= 0) ::close(wake_);
  }

  // Binds 127.0.0.1 and, where the machine has it, ::1; false (with the
  // failure in the error mailbox) when the port is taken.
  bool Bind() {
    auto ipv4 = ListenOn(AF_INET, "127.0.0.1", port_);
    if (!ipv4) {
      events_.OfferError(ListenError(AF_INET, "127.0.0.1", port_, ipv4.error()));
      return false;
    }
    listeners_.push_back(*ipv4);
    auto ipv6 = ListenOn(AF_INET6, "::1", port_);
    if (ipv6) {
      listeners_.push_back(*ipv6);
    } else if (ipv6.error() == EADDRINUSE) {
      // Someone else holds [::1]:port; a browser resolving "localhost" to
      // ::1 would hand them the token.
      events_.OfferError(ListenError(AF_INET6, "::1", port_, ipv6.error()));
      return false;
    }
    // Any other failure means the machine has no IPv6 loopback: IPv4 serves.
    return true;
  }

  void Start() {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      events_.OfferError(core::SystemError("serve tcp", "127.0.0.1", errno));
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }

 private:
  void Run() {
    while (!stopping_) {
      if (!PollOnce(Clock::now() + std::chrono::seconds(1))) {
        events_.OfferError(core::SystemError("serve tcp", "127.0.0.1", errno));
        break;
      }
    }
    // The port is released at once; answers already being written get a
    // short grace, everything else is dropped.
    for (int fd : listeners_) ::close(fd);
    listeners_.clear();
    std::erase_if(connections_, [](Connection& c) { return c.answer.empty() && Close(c); });
    const auto grace_end = Clock::now() + kShutdownGrace;
    for (auto& c : connections_) c.deadline = std::min(c.deadline, grace_end);
    while (!connections_.empty() && PollOnce(grace_end)) {
    }
    for (auto& c : connections_) Close(c);
    connections_.clear();
  }

  static bool Close(Connection& c) {
    ::close(c.fd);
    return true;
  }

  // One round of poll over the wake-up, the listeners and the connections;
  // false when poll itself failed.
  bool PollOnce(Clock::time_point until) {
    std::vector<pollfd> fds;
    fds.push_back({.fd = wake_, .events = POLLIN, .revents = 0});
    for (int fd : listeners_) fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
    Clock::time_point next = until;
    for (const auto& c : connections_) {
      const short wanted = c.answer.empty() || c.closing ? POLLIN : POLLOUT;
      fds.push_back({.fd = c.fd, .events = wanted, .revents = 0});
      next = std::min(next, c.deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    const int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count())));
    if (ready < 0 && errno != EINTR) return false;
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wake_, &count, sizeof count);
    }
    const auto now = Clock::now();
    size_t index = 1 + listeners_.size();
    for (auto it = connections_.begin(); it != connections_.end(); ++index) {
      const short revents = index < fds.size() ? fds[index].revents : short{0};
      const bool done = (revents != 0 && !Serve(*it, revents)) || now >= it->deadline;
      it = done ? (Close(*it), connections_.erase(it)) : std::next(it);
    }
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[1 + i].revents & POLLIN) Accept(listeners_[i], now);
    }
    return true;
  }

  void Accept(int listener, Clock::time_point now) {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (connections_.size() >= kMaxConnections) {
        // The oldest gives way, so idle or trickling connections cannot keep
        // the browser's request waiting.
        Close(connections_.front());
        connections_.pop_front();
      }
      connections_.push_back(Connection{.fd = fd,
                                        .deadline = now + kRequestDeadline,
                                        .received = {},
                                        .body_left = 0,
                                        .head_read = false,
                                        .head = {},
                                        .answer = {},
                                        .written = 0,
                                        .closing = false});
    }
  }

  // Reads or writes what the connection is ready for; false when it is done.
  bool Serve(Connection& c, short revents) {
    if (revents & (POLLERR | POLLNVAL)) return false;
    if (!c.answer.empty() && !c.closing) return Write(c);
    char buffer[4096];
    const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (c.closing) return true;
    if (c.head_read) {
      c.body_left -= std::min(c.body_left, static_cast<size_t>(got));
    } else {
      c.received.append(buffer, static_cast<size_t>(got));
      ReadHead(c);
    }
    if (c.answer.empty() && c.head_read && c.body_left == 0) Answer(c);
    return c.answer.empty() || Write(c);
  }

  void ReadHead(Connection& c) {
    HeadParse parse = ParseRequestHead(c.received);
    switch (parse.state) {
      case HeadState::kIncomplete:
        return;
      case HeadState::kTooLarge:
        c.answer = Serialize(PlainText(431, ""));
        return;
      case HeadState::kMalformed:
        c.answer = Serialize(PlainText(400, ""));
        return;
      case HeadState::kComplete:
        break;
    }
    BodyLength body = ExpectedBody(parse.head);
    if (body.refusal) {
      c.answer = Serialize(*body.refusal);
      return;
    }
    const size_t received_body = c.received.size() - parse.consumed;
    c.body_left = body.size - std::min(body.size, received_body);
    c.head_read = true;
    c.head = std::move(parse.head);
    c.received.clear();
    c.received.shrink_to_fit();
    if (c.body_left == 0) Answer(c);
  }

  void Answer(Connection& c) {
    if (!c.answer.empty()) return;
    c.answer = Serialize(Route(c.head, port_, events_));
  }

  // Writes what the socket takes; false when the peer has gone. Once the
  // answer is out the connection is half-closed and lingers briefly,
  // discarding what the client still sends, so that closing it does not
  // reset the connection before the client has read the answer.
  static bool Write(Connection& c) {
    while (c.written < c.answer.size()) {
      const ssize_t sent =
          ::send(c.fd, c.answer.data() + c.written, c.answer.size() - c.written, MSG_NOSIGNAL);
      if (sent < 0) return errno == EAGAIN || errno == EINTR;
      c.written += static_cast<size_t>(sent);
    }
    ::shutdown(c.fd, SHUT_WR);
    c.closing = true;
    c.deadline = std::min(c.deadline, Clock::now() + kLinger);
    return true;
  }

  uint16_t port_;
  LoginEvents& events_;
  std::vector<int> listeners_;
  int wake_ = -1;
  std::list<Connection> connections_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

CallbackServer::CallbackServer(uint16_t port, LoginEvents& events)
    : loop_(std::make_unique<Loop>(port, events)) {
  if (loop_->Bind()) loop_->Start();
}

CallbackServer::~CallbackServer() { Shutdown(); }

void CallbackServer::Shutdown() { loop_.reset(); }

}  // namespace vantler::auth
