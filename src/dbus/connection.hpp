// A client connection to the D-Bus session bus: the address from
// DBUS_SESSION_BUS_ADDRESS or, without it, the bus socket in
// XDG_RUNTIME_DIR; authentication as our own user (EXTERNAL); Hello sent
// ahead of the first calls. Calls go out as they are queued and their
// replies are awaited together, so calls that do not wait on each other's
// answers share one round trip. Blocking and single-threaded: one
// connection per operation, closed when it goes.
//
// Bounded against a bus that stalls, trickles or floods: the connect, the
// authentication and every stretch of calls between two waits for a person
// share one time limit; messages above a size limit are refused from their
// header; replies to calls we did not make and signals nobody watches are
// dropped as they are read; the signal queue has a fixed room. After any
// failure the connection is dead: nothing more is sent or awaited on it.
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
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dbus/message.hpp"

namespace vantler::dbus {

// A Unix socket address of the bus, with the server's guid when the
// address names one.
struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  std::string guid;
};

// The Unix socket addresses of a bus address string ("unix:path=/run/..;
// unix:abstract=..."), in order; other transports are left out. Values
// are %-unescaped.
core::Result<std::vector<SocketAddress>> ParseBusAddress(std::string_view text);

// The bounds of one connection; tests shorten them.
struct Limits {
  // For the connect and authentication together, and for all calls made
  // between two waits for a person: a local bus answers in milliseconds.
  std::chrono::milliseconds calls{5000};
  // The largest message taken from the bus; calls and replies of a few
  // kilobytes fit many times over.
  size_t max_message_bytes = size_t{1} << 20;
  // Watched signals that may wait while calls are awaited.
  size_t max_queued_signals = 16;
};

// Which signals the caller wants; every field must match.
struct SignalMatch {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
};

class Connection {
 public:
  // Connects, authenticates and queues Hello.
  static core::Result<std::unique_ptr<Connection>> OpenSessionBus(const Limits& limits = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Queues a method call, numbered here, and returns its serial.
  uint32_t Send(Message call);

  // Writes what is queued and reads until the reply to each of `serials`
  // (a return or an error) has come, within what is left of the time
  // limit for calls.
  core::Status Await(std::initializer_list<uint32_t> serials);

  // The reply to `serial`, taken out; Await must have seen it.
  Message TakeReply(uint32_t serial);

  // Keeps the signals that `match` describes; all others are dropped.
  void Watch(SignalMatch match) { watched_.push_back(std::move(match)); }

  // Writes what is queued and reads without a time limit, handing each
  // watched signal to `on_signal` (those that came during Await first),
  // until `done` says so. The time limit for calls starts anew after it.
  core::Status WaitForSignals(const std::function<void(const Message&)>& on_signal,
                              const std::function<bool()>& done);

  // False once the connection has failed.
  bool alive() const { return !broken_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  Connection(int fd, const Limits& limits);
  core::Status Flush(TimePoint deadline);
  core::Status ReadMore(TimePoint deadline);
  core::Status ReadMessage(TimePoint deadline);
  core::Status WaitFor(short events, TimePoint deadline);
  core::Status Authenticate(const std::string& guid);
  void KeepOrDrop(Message message);
  bool Watched(const Message& signal) const;
  core::Status Broken(core::Error error);

  int fd_;
  Limits limits_;
  TimePoint calls_deadline_;
  uint32_t next_serial_ = 1;
  std::string out_;
  std::string in_;
  std::set<uint32_t> awaited_;  // serials sent whose reply has not come
  std::map<uint32_t, Message> replies_;
  std::vector<SignalMatch> watched_;
  std::deque<Message> signals_;
  std::optional<core::Error> broken_;
};

}  // namespace vantler::dbus
