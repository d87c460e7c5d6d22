// Where the callback server and the waiting login flow meet: two one-item
// mailboxes, one for a token, one for an error. Handing over never waits;
// when a mailbox is full the new item is dropped, and the flow takes
// whichever item arrived first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

}  // namespace vantler::auth
