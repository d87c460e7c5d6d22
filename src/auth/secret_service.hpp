// A small client of the freedesktop Secret Service (org.freedesktop.secrets
// on the D-Bus session bus): store, look up and delete one secret keyed by a
// service name and an account name.
//
// A Client keeps one bus connection and one Secret Service session, opened
// at its first call and reused by every later one; each call still asks the
// provider afresh, so a change made by another program shows at the next
// call. When the bus connection broke, or the provider was restarted since
// the last call, the call is made once more on a fresh connection.
//
// Time: the connection's set-up within 5 s, each bus call within 25 s, one
// store, look-up or delete as a whole within 60 s; only the wait for a
// person to answer an unlock prompt has no limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "dbus/connection.hpp"

namespace vantler::auth::secret {

struct Limits {
  dbus::Limits bus;
  // One store, look-up or delete, however slowly the bus or the provider
  // trickles; the wait for a person at an unlock prompt does not count.
  std::chrono::milliseconds whole{60000};
};

class Client {
 public:
  explicit Client(const Limits& limits = {});
  // Closes the session, when the connection still works.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Creates or replaces the item with the attributes {service, username}.
  core::Status Store(std::string_view service, std::string_view account, std::string_view secret);

  // The secret's text; an error of kind kNotFound when no item matches.
  core::Result<std::string> Lookup(std::string_view service, std::string_view account);

  // Deletes the item; an error of kind kNotFound when no item matches.
  core::Status Delete(std::string_view service, std::string_view account);

  struct Link;  // the connection and what was learnt on it

 private:
  core::Status Run(const std::function<core::Status(Link&)>& operation);
  core::Status RunInTurn(const std::function<core::Status(Link&)>& operation,
                         const dbus::Deadline& whole);
  core::Status Open(const std::string& bus_address, const dbus::Deadline& deadline);

  Limits limits_;
  // Calls from several threads (the chat's request and its balance) take
  // turns on the one connection; one that waits gives up at its own limit.
  // A condition, not a timed mutex: ThreadSanitizer cannot follow the
  // clock-based lock that std::timed_mutex uses.
  std::mutex mutex_;
  std::condition_variable turn_free_;
  bool in_turn_ = false;
  std::unique_ptr<Link> link_;
};

// The process's one client, which the functions below use. It is never
// destroyed: worker threads may still be reading the token as the process
// ends, and the system closes the connection then.
Client& Shared();

core::Status Store(std::string_view service, std::string_view account, std::string_view secret);
core::Result<std::string> Lookup(std::string_view service, std::string_view account);
core::Status Delete(std::string_view service, std::string_view account);

}  // namespace vantler::auth::secret
