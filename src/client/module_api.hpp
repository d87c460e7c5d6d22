// The table of the gateway calls that the module vantler-client.so hands to
// the program; Client's member functions (client.cpp) forward through it.
#pragma once

#include "client/client.hpp"

namespace vantler::client {

struct ClientModuleApi {
  core::Result<ChatCompletionResponse> (*chat_completion)(const Client& client,
                                                          const Context& context,
                                                          const ChatCompletionRequest& request);
  core::Status (*stream_chat_completion)(const Client& client, const Context& context,
                                         ChatCompletionRequest& request,
                                         const Client::ChunkCallback& on_chunk,
                                         const Client::TraceCallback& on_trace);
  core::Result<AccountInfo> (*get_balance)(const Client& client, const Context& context);
};

}  // namespace vantler::client
