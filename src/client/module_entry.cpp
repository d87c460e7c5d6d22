// The module vantler-client.so: the gateway calls over libcurl (calls.cpp),
// each with the calling client's token source.
#include "client/calls.hpp"
#include "client/module_api.hpp"
#include "core/module.hpp"

namespace vantler::client {
namespace {

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// ClientModuleApi. The token source is asked of the client on each call, so the table holds no
// state of its own.
const ClientModuleApi kClientModule{
    .chat_completion =
        [](const Client& client, const Context& context, const ChatCompletionRequest& request) {
          return detail::ChatCompletion(client, context, request, client.token());
        },
    .stream_chat_completion =
        [](const Client& client, const Context& context, ChatCompletionRequest& request,
           const Client::ChunkCallback& on_chunk, const Client::TraceCallback& on_trace) {
          return detail::StreamChatCompletion(client, context, request, on_chunk, on_trace,
                                              client.token());
        },
    .get_balance =
        [](const Client& client, const Context& context) {
          return detail::GetBalance(client, context, client.token());
        },
};

}  // namespace
}  // namespace vantler::client

// Stands outside the namespaces, so the table is named in full.
VANTLER_MODULE_ENTRY(vantler::client::kClientModule)
