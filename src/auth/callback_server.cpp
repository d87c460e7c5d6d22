// The login callback server on cpp-httplib: one listener per loopback
// address, each with its own thread, both feeding the same mailboxes.
//
// Sockets are bound with SO_REUSEADDR only (not the library's default
// SO_REUSEPORT, which would let a second process share the port and receive
// callbacks) and are close-on-exec so that the browser opener never inherits
// them. Every connection carries one request, so that no idle keep-alive
// connection holds up the shutdown.
#include "auth/callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "auth/query.hpp"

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

// ---- the callback handler ----

namespace {

constexpr const char* kCallbackPath = "/callback";

void HandleCallback(const httplib::Request& req, httplib::Response& res, LoginEvents& events) {
  // Only the query of the request line counts; a form body is ignored.
  std::string token = QueryValue(req.target, "token");
  if (token.empty()) {
    res.status = 400;
    res.set_content("missing token\n", "text/plain; charset=utf-8");
    events.OfferError(core::Error("回调缺少 token"));
    return;
  }
  // The token is handed over before the page is written.
  events.OfferToken(
      Token{.Value = std::move(token), .Email = QueryValue(req.target, "email"), .ExpiresAt = 0});
  res.status = 200;
  res.set_content(std::string(kLoginSuccessPage) + "\n", "text/html; charset=utf-8");
}

bool RoutedByMethod(const std::string& method) {
  for (const char* routed : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (method == routed) return true;
  }
  return false;
}

void SocketOptions(int fd) {
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The reason a bind of host:port fails, found by trying it once more with a
// socket of our own (the HTTP library reports only that it failed).
int BindErrno(int family, const std::string& host, uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  SocketOptions(fd);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &in->sin_addr);
    length = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  }
  int result = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0 || ::listen(fd, 1) < 0) {
    result = errno;
  }
  ::close(fd);
  return result;
}

}  // namespace

class CallbackServer::Listener {
 public:
  Listener(LoginEvents& events, std::string host, int family, uint16_t port)
      : host_(std::move(host)), family_(family), port_(port) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kHandlerThreads); };
    server_.set_address_family(family_);
    server_.set_socket_options(SocketOptions);
    server_.set_keep_alive_max_count(1);
    auto handler = [&events](const httplib::Request& req, httplib::Response& res) {
      HandleCallback(req, res, events);
    };
    server_.Get(kCallbackPath, handler)
        .Post(kCallbackPath, handler)
        .Put(kCallbackPath, handler)
        .Patch(kCallbackPath, handler)
        .Delete(kCallbackPath, handler)
        .Options(kCallbackPath, handler);
    // Methods without a route of their own (TRACE, ...) reach the handler here.
    server_.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
      if (req.path != kCallbackPath || RoutedByMethod(req.method)) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      handler(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
  }

  ~Listener() { Stop(); }

  // 0 on success, the errno of the failed bind otherwise.
  int Bind() {
    errno = 0;
    if (server_.bind_to_port(host_, port_)) return 0;
    const int library_errno = errno;
    const int probed = BindErrno(family_, host_, port_);
    if (probed != 0) return probed;
    return library_errno != 0 ? library_errno : EADDRINUSE;
  }

  core::Error ListenError(int errno_value) const {
    const std::string address = family_ == AF_INET6 ? "[" + host_ + "]" : host_;
    return core::SystemError("listen tcp", address + ":" + std::to_string(port_) + ": bind",
                             errno_value);
  }

  void Start(LoginEvents& events) {
    thread_ = std::thread([this, &events] {
      if (!server_.listen_after_bind()) {
        events.OfferError(core::Error("serve tcp " + host_ + ": the server stopped unexpectedly"));
      }
      finished_ = true;
    });
  }

  // Stops accepting, waits for the handlers in progress and releases the port.
  void Stop() {
    if (!thread_.joinable()) return;
    // stop() is a no-op until the serving loop has started; wait for it.
    while (!server_.is_running() && !finished_) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

 private:
  static constexpr size_t kHandlerThreads = 4;
  httplib::Server server_;
  std::string host_;
  int family_;
  uint16_t port_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

CallbackServer::CallbackServer(uint16_t port, LoginEvents& events) {
  auto ipv4 = std::make_unique<Listener>(events, "127.0.0.1", AF_INET, port);
  if (const int err = ipv4->Bind(); err != 0) {
    events.OfferError(ipv4->ListenError(err));
    return;
  }
  ipv4->Start(events);
  listeners_.push_back(std::move(ipv4));

  auto ipv6 = std::make_unique<Listener>(events, "::1", AF_INET6, port);
  const int err = ipv6->Bind();
  if (err == 0) {
    ipv6->Start(events);
    listeners_.push_back(std::move(ipv6));
  } else if (err == EADDRINUSE) {
    // Someone else holds [::1]:port; a browser resolving "localhost" to ::1
    // would hand them the token.
    events.OfferError(ipv6->ListenError(err));
  }
  // Any other failure means the machine has no IPv6 loopback: IPv4 serves.
}

CallbackServer::~CallbackServer() { Shutdown(); }

void CallbackServer::Shutdown() {
  for (auto& listener : listeners_) listener->Stop();
  listeners_.clear();
}

}  // namespace vantler::auth
