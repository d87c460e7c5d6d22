// The only exported symbol of vantler-client.so: the table of the gateway
// calls, pointing at the libcurl implementation linked into the module.
#include "client/module_api.hpp"

extern "C" __attribute__((visibility("default"))) const vantler::client::ClientModuleApi*
vantler_client_module_api() {
  using namespace vantler::client;
  static const ClientModuleApi api{
      .abi = kClientModuleAbi,
      .chat_completion =
          [](const Client& client, const Context& context, const ChatCompletionRequest& request) {
            return client.ChatCompletion(context, request);
          },
      .stream_chat_completion =
          [](const Client& client, const Context& context, ChatCompletionRequest& request,
             const Client::ChunkCallback& on_chunk, const Client::TraceCallback& on_trace) {
            return client.StreamChatCompletion(context, request, on_chunk, on_trace);
          },
      .get_balance = [](const Client& client,
                        const Context& context) { return client.GetBalance(context); },
  };
  return &api;
}
