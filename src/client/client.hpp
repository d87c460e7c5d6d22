// The gateway client: one chat call, the opening of a streamed chat call and
// the account balance, each sent with the bearer token that the token source
// gives for that call. A Client holds only its base URL, its token source and
// its time limit and never changes, so one Client serves calls from several
// threads at once.
//
// The member functions (client.cpp) forward to the HTTP implementation in the
// module vantler-client.so, loaded on the first call, so libcurl is mapped
// only once a call is made.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "client/gateway.hpp"
#include "client/records.hpp"
#include "core/error.hpp"

namespace vantler::client {

// The module that holds the HTTP implementation.
inline constexpr std::string_view kModuleName = "vantler-client";

// Where a call gets the user's bearer token, read anew for every call. An
// empty source, like a failing one, means "no token".
using TokenSource = std::function<core::Result<std::string>()>;

class Client final : public Gateway {
 public:
  // Takes one piece of a streamed reply.
  using ChunkCallback = std::function<void(std::string_view chunk)>;
  // Takes the route trace of a streamed reply.
  using TraceCallback = std::function<void(const RouteTrace& trace)>;

  // Overall limit of one exchange, from connecting to the end of the body.
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(300);

  explicit Client(std::string baseURL, TokenSource token = {},
                  std::chrono::milliseconds timeout = kDefaultTimeout)
      : baseURL_(std::move(baseURL)), token_(std::move(token)), timeout_(timeout) {}

  // POST {baseURL}/v1/chat/completions. Fails with "未登录" without sending
  // anything when no token can be read; a status other than 200 fails with
  // "API 错误 <status>: <body>". On success the response's Trace is set from
  // the reply headers.
  core::Result<ChatCompletionResponse> ChatCompletion(
      const Context& context, const ChatCompletionRequest& request) const override;

  // Sets request.Stream and POSTs the request asking for an event stream. On
  // status 200 calls `on_trace` once with the route trace and closes the
  // reply unread (`on_chunk` is not called); other statuses fail as in
  // ChatCompletion. A missing token is sent as an empty bearer token.
  core::Status StreamChatCompletion(const Context& context, ChatCompletionRequest& request,
                                    const ChunkCallback& on_chunk,
                                    const TraceCallback& on_trace) const;

  // GET {baseURL}/api/v1/account/balance; the body is read whatever the
  // status. A missing token is sent as an empty bearer token.
  core::Result<AccountInfo> GetBalance(const Context& context) const override;

  const std::string& baseURL() const { return baseURL_; }
  const TokenSource& token() const { return token_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::string baseURL_;
  TokenSource token_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vantler::client
