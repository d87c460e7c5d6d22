// The three gateway calls with the token source as a parameter. Client's
// member functions pass the secret store's loadToken; tests pass their own.
#pragma once

#include <functional>
#include <string>

#include "client/client.hpp"

namespace vantler::client::detail {

using TokenSource = std::function<core::Result<std::string>()>;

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
