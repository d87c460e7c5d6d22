// What the chat screen asks of the gateway: one chat call and the account's
// balance, each cancellable through a Context. The program hands the screen
// a Client (client.hpp); tests hand it an in-process stand-in.
#pragma once

#include <atomic>
#include <memory>

#include "client/records.hpp"
#include "core/error.hpp"

namespace vantler::client {

// Cancellation of the exchanges that a caller started. Copies share one
// state, so a copy kept elsewhere (another thread) can cancel a running call;
// a call notices within a few tens of milliseconds. A Context that nobody
// cancels never ends a call.
class Context {
 public:
  Context() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

  void Cancel() const { cancelled_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Implementations serve calls from several threads at once.
class Gateway {
 public:
  virtual ~Gateway() = default;

  virtual core::Result<ChatCompletionResponse> ChatCompletion(
      const Context& context, const ChatCompletionRequest& request) const = 0;
  virtual core::Result<AccountInfo> GetBalance(const Context& context) const = 0;
};

}  // namespace vantler::client
