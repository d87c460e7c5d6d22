// The gateway calls as the program sees them: the first call loads
// vantler-client.so (libcurl stays out of the program's start-up) and every
// call forwards to the module. A module that cannot be loaded becomes the
// call's error.
#include "client/client.hpp"
#include "client/module_api.hpp"
#include "core/module.hpp"

namespace vantler::client {

namespace {

core::Result<const ClientModuleApi*> Module() {
  auto api = core::LoadModuleApi<ClientModuleApi>("vantler-client", "vantler_client_module_api");
  if (!api) return core::Fail(api.error());
  if ((*api)->abi != kClientModuleAbi) {
    return core::Fail("load module vantler-client: built for another version of the program");
  }
  return *api;
}

}  // namespace

core::Result<ChatCompletionResponse> Client::ChatCompletion(
    const Context& context, const ChatCompletionRequest& request) const {
  auto api = Module();
  if (!api) return core::Fail(api.error());
  return (*api)->chat_completion(*this, context, request);
}

core::Status Client::StreamChatCompletion(const Context& context, ChatCompletionRequest& request,
                                          const ChunkCallback& on_chunk,
                                          const TraceCallback& on_trace) const {
  auto api = Module();
  if (!api) return core::Fail(api.error());
  return (*api)->stream_chat_completion(*this, context, request, on_chunk, on_trace);
}

core::Result<AccountInfo> Client::GetBalance(const Context& context) const {
  auto api = Module();
  if (!api) return core::Fail(api.error());
  return (*api)->get_balance(*this, context);
}

}  // namespace vantler::client
