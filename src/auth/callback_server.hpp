// The one-shot local HTTP server of the browser login. It listens on the
// loopback addresses only (127.0.0.1 and, where the machine has it, ::1),
// answers "/callback" and hands what the callback carries to the waiting
// login flow through two one-item mailboxes: one for a token, one for an
// error. Handing over never waits; when a mailbox is full the new item is
// dropped, and the flow takes whichever item arrived first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vantler::auth {

// What a callback hands to the flow. Never written anywhere.
struct Token {
  std::string Value;
  std::string Email;
  int64_t ExpiresAt = 0;
};

// The token mailbox and the error mailbox, each with room for one item.
class LoginEvents {
 public:
  enum class Kind { kToken, kError, kTimeout };
  struct Event {
    Kind kind = Kind::kTimeout;
    Token token;
    core::Error error;
  };

  // Both drop the item when their mailbox already holds one.
  void OfferToken(Token token);
  void OfferError(core::Error error);

  // The first item that arrived, or kTimeout once `deadline` has passed.
  Event WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool token_taken_ = false;  // the token mailbox holds (or held) an item
  bool error_taken_ = false;
  std::vector<Event> queue_;  // in order of arrival, at most one of each kind
};

// The HTTP server. Construction binds and starts serving; a failure to
// listen on 127.0.0.1 (or a port held by someone else on ::1) goes into the
// error mailbox, as the server's own failure would.
//
// Only a request that looks like the browser's own top-level navigation to
// http://localhost:<port>/callback is taken (see callback_server.cpp); the
// rest is refused and the flow goes on waiting. Each connection carries one
// request with a bounded head and body and a deadline; their number is
// bounded too, the oldest giving way to a new one.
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

// The page shown in the browser after a good callback (without the final
// line feed).
extern const char* const kLoginSuccessPage;

}  // namespace vantler::auth
