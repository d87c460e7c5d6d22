// Client's calls with the token read from the secret store on every call.
#include "client/client.hpp"

#include "auth/auth.hpp"
#include "client/calls.hpp"

namespace vantler::client {

namespace {

core::Result<std::string> StoredToken() { return auth::loadToken(); }

}  // namespace

core::Result<ChatCompletionResponse> Client::ChatCompletion(
    const Context& context, const ChatCompletionRequest& request) const {
  return detail::ChatCompletion(*this, context, request, StoredToken);
}

core::Status Client::StreamChatCompletion(const Context& context, ChatCompletionRequest& request,
                                          const ChunkCallback& on_chunk,
                                          const TraceCallback& on_trace) const {
  return detail::StreamChatCompletion(*this, context, request, on_chunk, on_trace, StoredToken);
}

core::Result<AccountInfo> Client::GetBalance(const Context& context) const {
  return detail::GetBalance(*this, context, StoredToken);
}

}  // namespace vantler::client
