// The wire forms of the gateway records: the chat request written as compact
// JSON, the chat and balance replies read strictly from JSON, and the route
// trace read from the headers of a chat reply.
//
// The reader takes only the first JSON value of a body and ignores whatever
// follows it. Keys match a field exactly or, failing that, without regard to
// letter case; unknown keys are skipped; null and missing keys leave zero
// values; a value of the wrong type fails the read. Error texts follow the
// usual JSON reader wording ("EOF", "unexpected EOF", "invalid character 'x'
// looking for beginning of value", "json: cannot unmarshal string into field
// AccountInfo.balance_cents of type int64") because users see them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/records.hpp"
#include "core/error.hpp"

namespace vantler::client {

// Reply headers in the order received: (name, value) with the value's
// surrounding blanks removed. Names keep the case the server sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The request body: compact JSON, keys in declared order, `stream` and
// `max_tokens` left out when false/0, `vantler` left out when absent and
// otherwise an object without its false members.
std::string EncodeRequest(const ChatCompletionRequest& request);

core::Result<ChatCompletionResponse> DecodeChatResponse(std::string_view body);
core::Result<AccountInfo> DecodeAccountInfo(std::string_view body);

// The route trace of a chat reply. Never fails: missing or malformed numbers
// give 0, missing texts give "".
RouteTrace parseTrace(const Headers& headers);

}  // namespace vantler::client
