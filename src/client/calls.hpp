// The three gateway calls over libcurl, with the token source as a
// parameter: the implementation inside vantler-client.so, behind Client's
// member functions (which pass the client's own token source). Tests call
// them directly.
#pragma once

#include <functional>
#include <string>

#include "client/client.hpp"

namespace vantler::client::detail {

using client::TokenSource;

core::Result<ChatCompletionResponse> ChatCompletion(const Client& client, const Context& context,
                                                    const ChatCompletionRequest& request,
                                                    const TokenSource& token);

core::Status StreamChatCompletion(const Client& client, const Context& context,
                                  ChatCompletionRequest& request,
                                  const Client::ChunkCallback& on_chunk,
                                  const Client::TraceCallback& on_trace, const TokenSource& token);

core::Result<AccountInfo> GetBalance(const Client& client, const Context& context,
                                     const TokenSource& token);

}  // namespace vantler::client::detail
