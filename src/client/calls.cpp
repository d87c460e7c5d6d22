// The gateway calls: build the request, read the token, send, and turn the
// reply into a record or the call's error. Paths are appended to the base
// URL as text, so a base URL ending in "/" gives "//v1/...".
#include "client/calls.hpp"

#include <fmt/format.h>

#include "client/codec.hpp"
#include "client/http.hpp"
#include "client/json_syntax.hpp"
#include "client/url.hpp"

namespace vantler::client::detail {

namespace {

constexpr std::string_view kChatPath = "/v1/chat/completions";
constexpr std::string_view kBalancePath = "/api/v1/account/balance";

core::Error ApiError(const HttpReply& reply) {
  return core::Error(fmt::format("API 错误 {}: {}", reply.status, reply.body));
}

core::Result<std::string> ReadToken(const TokenSource& token) {
  if (!token) return core::Fail("no token source", core::ErrorKind::kNotFound);
  return token();
}

std::string BearerOf(const TokenSource& token) {
  auto value = ReadToken(token);
  return "Bearer " + (value ? *value : std::string());
}

// Reads a reply body with a reader of Decode's kind. When the body was cut
// short by a transport failure, the reader sees the part that came: a value
// complete in it still counts, a syntax error in it is reported as such, and
// otherwise the transport failure is.
template <class Decode>
auto ReadBody(const HttpReply& reply, Decode decode) -> decltype(decode(std::string_view())) {
  if (reply.body_error) {
    const auto syntax = FirstSyntaxError(reply.body);
    if (!syntax || (*syntax != "unexpected EOF" && *syntax != "EOF")) return decode(reply.body);
    return core::Fail(*reply.body_error);
  }
  return decode(reply.body);
}

}  // namespace

core::Result<ChatCompletionResponse> ChatCompletion(const Client& client, const Context& context,
                                                    const ChatCompletionRequest& request,
                                                    const TokenSource& token) {
  const std::string body = EncodeRequest(request);
  const std::string url = client.baseURL() + std::string(kChatPath);
  if (auto parsed = ParseRequestURL(url); !parsed) return core::Fail(parsed.error());
  auto bearer = ReadToken(token);
  if (!bearer) return core::Fail("未登录");

  HttpRequest http{.method = "POST",
                   .url = url,
                   .headers = {{"Authorization", "Bearer " + *bearer},
                               {"Content-Type", "application/json"},
                               {"User-Agent", "vantler-cli/0.2.0"}},
                   .body = body};
  auto reply = Perform(context, http, client.timeout());
  if (!reply) return core::Fail(reply.error());
  if (reply->status != 200) return core::Fail(ApiError(*reply));
  auto response = ReadBody(*reply, DecodeChatResponse);
  if (!response) return core::Fail(response.error());
  response->Trace = std::make_shared<const RouteTrace>(parseTrace(reply->headers));
  return response;
}

core::Status StreamChatCompletion(const Client& client, const Context& context,
                                  ChatCompletionRequest& request,
                                  const Client::ChunkCallback& /*on_chunk*/,
                                  const Client::TraceCallback& on_trace, const TokenSource& token) {
  request.Stream = true;
  const std::string body = EncodeRequest(request);
  const std::string url = client.baseURL() + std::string(kChatPath);
  if (auto parsed = ParseRequestURL(url); !parsed) return core::Fail(parsed.error());

  HttpRequest http{.method = "POST",
                   .url = url,
                   .headers = {{"Authorization", BearerOf(token)},
                               {"Content-Type", "application/json"},
                               {"Accept", "text/event-stream"}},
                   .body = body,
                   .send_default_user_agent = true,
                   .close_ok_reply_unread = true};
  auto reply = Perform(context, http, client.timeout());
  if (!reply) return core::Fail(reply.error());
  if (reply->status != 200) return core::Fail(ApiError(*reply));
  if (on_trace) on_trace(parseTrace(reply->headers));
  return {};
}

core::Result<AccountInfo> GetBalance(const Client& client, const Context& context,
                                     const TokenSource& token) {
  const std::string url = client.baseURL() + std::string(kBalancePath);
  if (auto parsed = ParseRequestURL(url); !parsed) return core::Fail(parsed.error());

  HttpRequest http{.method = "GET",
                   .url = url,
                   .headers = {{"Authorization", BearerOf(token)}},
                   .body = std::nullopt,
                   .send_default_user_agent = true};
  auto reply = Perform(context, http, client.timeout());
  if (!reply) return core::Fail(reply.error());
  return ReadBody(*reply, DecodeAccountInfo);
}

}  // namespace vantler::client::detail
