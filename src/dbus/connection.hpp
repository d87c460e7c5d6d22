// A client connection to the D-Bus session bus: the address from
// DBUS_SESSION_BUS_ADDRESS or, without it, the bus socket in
// XDG_RUNTIME_DIR; authentication as our own user (EXTERNAL); Hello sent
// ahead of the first calls. Calls go out as they are queued and their
// replies are awaited together, so calls that do not wait on each other's
// answers share one round trip. Blocking and single-threaded: the caller
// serialises its use; it may be kept for the life of the process.
//
// Bounded against a bus that stalls, trickles or floods: the connect, the
// authentication and the answer to Hello share one set-up limit; each call
// then has a limit of its own, from when it is queued to its reply; a
// caller may put one deadline over a whole sequence of calls. Messages above
// a size limit are refused from their header; replies to calls we did not
// make and signals nobody watches are dropped as they are read; the signal
// queue has a fixed room. After any failure the connection is dead: nothing
// more is sent or awaited on it.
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
  // The connect, the authentication and the bus's answer to Hello: a local
  // bus answers in milliseconds, so one that does not is given up early.
  std::chrono::milliseconds setup{5000};
  // Each method call, from when it is queued to its reply, as the common
  // D-Bus libraries have it: a provider being started or swapped out on a
  // loaded machine may take seconds, and is not missing for that.
  std::chrono::milliseconds call{25000};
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
  bool operator==(const SignalMatch&) const = default;
};

// A bound over a whole sequence of calls, on top of each call's own limit;
// `limit` is what it stands for, to name in the error.
struct Deadline {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds limit{0};
};

class Connection {
 public:
  // Connects, authenticates and queues Hello, within the set-up limit and
  // `deadline`; Hello's answer is awaited with the first calls.
  static core::Result<std::unique_ptr<Connection>> OpenSessionBus(const Limits& limits = {},
                                                                  const Deadline& deadline = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Queues a method call, numbered here, and returns its serial.
  uint32_t Send(Message call);

  // Writes what is queued and reads until the reply to each of `serials`
  // (a return or an error) has come, within each call's limit, the
  // deadline and, until Hello is answered, the set-up limit.
  core::Status Await(std::initializer_list<uint32_t> serials);

  // The reply to `serial`, taken out; Await must have seen it.
  Message TakeReply(uint32_t serial);

  // Keeps the signals that `match` describes; all others are dropped.
  void Watch(SignalMatch match) { watched_.push_back(std::move(match)); }
  // Stops keeping them, and drops those that wait.
  void Unwatch(const SignalMatch& match);

  // Writes what is queued and reads without a time limit, handing each
  // watched signal to `on_signal` (those that came during Await first),
  // until `done` says so. The time it took does not count against the
  // deadline: a person may have been typing a password.
  core::Status WaitForSignals(const std::function<void(const Message&)>& on_signal,
                              const std::function<bool()>& done);

  // Puts a bound over the calls from here on, replacing the last one.
  void SetDeadline(const Deadline& deadline) { deadline_ = deadline; }
  const Deadline& deadline() const { return deadline_; }

  // False once the connection has failed.
  bool alive() const { return !broken_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The first time limit a wait runs into, and its error.
  struct Bound {
    TimePoint at;
    const char* what;
    std::chrono::milliseconds limit;
  };
  Connection(int fd, const Limits& limits, const Deadline& deadline);
  Bound BoundFor(std::initializer_list<uint32_t> serials) const;
  core::Status Flush(const Bound& bound);
  core::Status ReadMore(const Bound& bound);
  core::Status ReadMessage(const Bound& bound);
  core::Status WaitFor(short events, const Bound& bound);
  core::Status Authenticate(const std::string& guid);
  void KeepOrDrop(Message message);
  bool Watched(const Message& signal) const;
  core::Status Broken(core::Error error);

  int fd_;
  Limits limits_;
  Deadline deadline_;
  TimePoint setup_deadline_;
  uint32_t hello_serial_ = 0;
  uint32_t next_serial_ = 1;
  std::string out_;
  std::string in_;
  size_t in_held_ = 0;                     // the most `in_` ever held: all a wipe must cover
  size_t out_held_ = 0;                    // the same for `out_`
  std::map<uint32_t, TimePoint> awaited_;  // serials sent whose reply has not come, by deadline
  std::map<uint32_t, Message> replies_;
  std::vector<SignalMatch> watched_;
  std::deque<Message> signals_;
  std::optional<core::Error> broken_;
};

}  // namespace vantler::dbus
