// One HTTP exchange over libcurl. Handles come from a small process-wide pool
// so that connections persist between calls; each call runs on its own
// handle, so calls from several threads proceed at once. Failures before the
// reply's headers are in come back as transport errors worded
// `Post "<url>": <cause>`; a failure while reading the body is kept beside
// the part of the body that arrived, since callers treat it differently.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "client/codec.hpp"
#include "core/error.hpp"

namespace vantler::client::detail {

struct HttpRequest {
  std::string_view method;  // "GET" or "POST"
  std::string_view url;
  std::vector<std::pair<std::string, std::string>> headers;  // set exactly once each
  std::optional<std::string_view> body;                      // POST only
  bool send_default_user_agent = false;
  // Close a status-200 reply as soon as its headers are in, unread.
  bool close_ok_reply_unread = false;
};

struct HttpReply {
  long status = 0;
  Headers headers;
  std::string body;
  // Set when the body could not be read to its end; `body` holds what came.
  std::optional<core::Error> body_error;
};

core::Result<HttpReply> Perform(const Context& context, const HttpRequest& request,
                                std::chrono::milliseconds timeout);

}  // namespace vantler::client::detail
