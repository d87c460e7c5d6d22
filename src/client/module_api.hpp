// The table of entry points that the on-demand module vantler-client.so hands
// to the program. The loader (loader.cpp) fetches it once and forwards the
// member functions of Client through it.
#pragma once

#include "client/client.hpp"

namespace vantler::client {

// Raised whenever the table's layout changes, so that a stale module next to
// a newer program is refused instead of called through the wrong slots.
inline constexpr int kClientModuleAbi = 1;

struct ClientModuleApi {
  int abi;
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

extern "C" const vantler::client::ClientModuleApi* vantler_client_module_api();
