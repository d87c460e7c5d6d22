// The one-shot local HTTP server of the browser login. It listens on the
// loopback addresses only (127.0.0.1 and, where the machine has it, ::1),
// answers "/callback" (callback_policy.hpp) and hands what the callback
// carries to the waiting login flow through its mailboxes (login_events.hpp).
#pragma once

#include <cstdint>
#include <memory>

#include "auth/login_events.hpp"

namespace vantler::auth {

// The HTTP server. Construction binds and starts serving; a failure to
// listen on 127.0.0.1 (or a port held by someone else on ::1) goes into the
// error mailbox, as the server's own failure would.
//
// Each connection carries one request with a bounded head and body and a
// deadline; their number is bounded too (connection_slots.hpp).
//
// Shutdown (also run by the destructor) closes the port at once, lets
// answers already written out finish for at most about 2 s and drops the
// rest.
class CallbackServer {
 public:
  CallbackServer(uint16_t port, LoginEvents& events);
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  void Shutdown();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace vantler::auth
