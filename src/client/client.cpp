// Client's calls as the program makes them: the first call loads
// vantler-client.so (libcurl stays out of the program until then) and every
// call forwards to the module with this client's token source. A module that
// cannot be loaded becomes the call's error.
#include "client/client.hpp"

#include "client/module_api.hpp"
#include "core/module.hpp"

namespace vantler::client {

namespace {

core::Result<const ClientModuleApi*> Module() {
  return core::LoadModuleApi<ClientModuleApi>(kModuleName);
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
