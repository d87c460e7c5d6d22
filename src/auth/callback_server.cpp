// The login callback server's poll loop: one thread that polls the loopback
// listeners, a wake-up descriptor and the open connections, reads requests
// and writes the answers that the request policy gives.
//
// Sockets are bound with SO_REUSEADDR only (never SO_REUSEPORT, which would
// let a second process share the port and receive callbacks) and are
// close-on-exec so that the browser opener never inherits them.
#include "auth/callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "auth/callback_policy.hpp"
#include "auth/connection_slots.hpp"

namespace vantler::auth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxConnections = 16;
constexpr auto kRequestDeadline = std::chrono::seconds(10);
constexpr auto kShutdownGrace = std::chrono::seconds(2);

// A non-blocking listening socket on host:port, or the errno of the failure.
core::Expected<int, int> ListenOn(int family, const char* host, uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return core::Unexpected<int>(errno);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    ::inet_pton(AF_INET, host, &in->sin_addr);
    length = sizeof *in;
  } else {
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
    connections_.CloseIf([](const CallbackConnection& c) { return !c.has_answer(); });
    const auto grace_end = Clock::now() + kShutdownGrace;
    for (CallbackConnection& c : connections_) c.CutDeadline(grace_end);
    while (!connections_.empty() && PollOnce(grace_end)) {
    }
    connections_.CloseIf([](const CallbackConnection&) { return true; });
  }

  // One round of poll over the wake-up, the listeners and the connections;
  // false when poll itself failed.
  bool PollOnce(Clock::time_point until) {
    std::vector<pollfd> fds;
    fds.push_back({.fd = wake_, .events = POLLIN, .revents = 0});
    for (int fd : listeners_) fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
    Clock::time_point next = until;
    for (const CallbackConnection& c : connections_) {
      const short wanted = c.answering() ? POLLOUT : POLLIN;
      fds.push_back({.fd = c.fd(), .events = wanted, .revents = 0});
      next = std::min(next, c.deadline());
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
      const bool done = (revents != 0 && !Serve(*it, revents)) || now >= it->deadline();
      it = done ? connections_.Close(it) : std::next(it);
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
      connections_.Admit(fd, now + kRequestDeadline);
    }
  }

  // Reads or writes what the connection is ready for; false when it is done.
  bool Serve(CallbackConnection& c, short revents) {
    if (revents & (POLLERR | POLLNVAL)) return false;
    if (c.answering()) return c.Send();
    if (!c.Receive()) return false;
    if (c.ready_to_answer()) c.SetAnswer(Serialize(HandOver(Decide(c.head(), port_))));
    return !c.answering() || c.Send();
  }

  // Gives the flow what the request carries, before the answer is written.
  Answer HandOver(Verdict verdict) {
    if (verdict.token) events_.OfferToken(std::move(*verdict.token));
    if (verdict.error) events_.OfferError(std::move(*verdict.error));
    return std::move(verdict.answer);
  }

  uint16_t port_;
  LoginEvents& events_;
  std::vector<int> listeners_;
  int wake_ = -1;
  ConnectionSlots connections_{kMaxConnections};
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
