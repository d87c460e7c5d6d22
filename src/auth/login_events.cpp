// The login flow's two one-item mailboxes.
#include "auth/login_events.hpp"

namespace vantler::auth {

void LoginEvents::OfferToken(Token token) {
  {
    std::lock_guard lock(mutex_);
    // The flag outlives the item: WaitUntil empties the queue but never resets it, so a second
    // token is dropped even after the first was taken.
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
  // The predicate is tested before sleeping, so an item offered before the wait began is returned
  // at once. A default Event already has kind kTimeout.
  if (!arrived_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return Event{};
  Event first = std::move(queue_.front());
  queue_.erase(queue_.begin());
  return first;
}

}  // namespace vantler::auth
