// A client connection to the D-Bus session bus: the address from
// DBUS_SESSION_BUS_ADDRESS or, without it, the bus socket in
// XDG_RUNTIME_DIR; authentication as our own user (EXTERNAL); Hello sent
// ahead of the first calls. Calls go out as they are queued and their
// replies are awaited together, so calls that do not wait on each other's
// answers share one round trip. Blocking and single-threaded: one
// connection per operation, closed when it goes.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dbus/wire.hpp"

namespace vantler::dbus {

// A Unix socket address of the bus.
struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// The Unix socket addresses of a bus address string ("unix:path=/run/..;
// unix:abstract=..."), in order; other transports are left out. Values
// are %-unescaped.
core::Result<std::vector<SocketAddress>> ParseBusAddress(std::string_view text);

// How long a method call may wait for its reply.
inline constexpr std::chrono::seconds kCallTimeout{25};

class Connection {
 public:
  // Connects, authenticates and queues Hello.
  static core::Result<std::unique_ptr<Connection>> OpenSessionBus();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Queues a method call, numbered here, and returns its serial.
  uint32_t Send(Message call);

  // Writes what is queued and reads until the reply to each of `serials`
  // (a return or an error) has come, for at most kCallTimeout.
  core::Status Await(std::initializer_list<uint32_t> serials);

  // The reply to `serial`, taken out; Await must have seen it.
  Message TakeReply(uint32_t serial);

  // Writes what is queued and reads without a time limit, handing each
  // signal to `on_signal` (those that came during Await first), until
  // `done` says so.
  core::Status WaitForSignals(const std::function<void(const Message&)>& on_signal,
                              const std::function<bool()>& done);

 private:
  explicit Connection(int fd) : fd_(fd) {}
  core::Status Flush(std::chrono::steady_clock::time_point deadline);
  core::Status ReadMore(std::chrono::steady_clock::time_point deadline);
  core::Status ReadMessage(std::chrono::steady_clock::time_point deadline);
  core::Status WaitFor(short events, std::chrono::steady_clock::time_point deadline);
  core::Status Authenticate();

  int fd_;
  uint32_t next_serial_ = 1;
  std::string out_;
  std::string in_;
  std::map<uint32_t, Message> replies_;
  std::deque<Message> signals_;
};

}  // namespace vantler::dbus
