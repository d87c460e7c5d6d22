// The gateway client: one chat call, the opening of a streamed chat call and
// the account balance, each sent with the user's bearer token read anew from
// the secret store. A Client holds only its base URL and its time limit and
// never changes, so one Client serves calls from several threads at once.
//
// The program links the forwarding loader (loader.cpp), which loads the HTTP
// implementation (vantler-client.so) on the first call; tests link the
// implementation directly.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

class Client {
 public:
  // Takes one piece of a streamed reply.
  using ChunkCallback = std::function<void(std::string_view chunk)>;
  // Takes the route trace of a streamed reply.
  using TraceCallback = std::function<void(const RouteTrace& trace)>;

  // Overall limit of one exchange, from connecting to the end of the body.
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(300);

  explicit Client(std::string baseURL, std::chrono::milliseconds timeout = kDefaultTimeout)
      : baseURL_(std::move(baseURL)), timeout_(timeout) {}

  // POST {baseURL}/v1/chat/completions. Fails with "未登录" without sending
  // anything when no token can be read; a status other than 200 fails with
  // "API 错误 <status>: <body>". On success the response's Trace is set from
  // the reply headers.
  core::Result<ChatCompletionResponse> ChatCompletion(const Context& context,
                                                      const ChatCompletionRequest& request) const;

  // Sets request.Stream and POSTs the request asking for an event stream. On
  // status 200 calls `on_trace` once with the route trace and closes the
  // reply unread (`on_chunk` is not called); other statuses fail as in
  // ChatCompletion. A missing token is sent as an empty bearer token.
  core::Status StreamChatCompletion(const Context& context, ChatCompletionRequest& request,
                                    const ChunkCallback& on_chunk,
                                    const TraceCallback& on_trace) const;

  // GET {baseURL}/api/v1/account/balance; the body is read whatever the
  // status. A missing token is sent as an empty bearer token.
  core::Result<AccountInfo> GetBalance(const Context& context) const;

  const std::string& baseURL() const { return baseURL_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::string baseURL_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vantler::client
