// Writing the chat request body as compact JSON, reserved once from an
// estimate of its size.
#include "client/codec.hpp"
#include "json/writer.hpp"

namespace vantler::client {

namespace {

// Allows 64 bytes for the outer object, 32 per message for keys and punctuation, and an eighth of
// the content for escapes: a 5-byte model and one "user" message of 80 bytes give 69 + 32 + 4 + 80
// + 10 = 195. A low guess costs only further growth of the string.
size_t EstimateRequestSize(const ChatCompletionRequest& request) {
  size_t size = 64 + request.Model.size();
  for (const ChatMessage& message : request.Messages) {
    size += 32 + message.Role.size() + message.Content.size() + message.Content.size() / 8;
  }
  return size;
}

}  // namespace

std::string EncodeRequest(const ChatCompletionRequest& request) {
  std::string out;
  out.reserve(EstimateRequestSize(request));
  json::Writer writer(out);
  writer.BeginObject();
  writer.Key("model");
  writer.String(request.Model);
  writer.Key("messages");
  writer.BeginArray();
  for (const ChatMessage& message : request.Messages) {
    writer.BeginObject();
    writer.Key("role");
    writer.String(message.Role);
    writer.Key("content");
    writer.String(message.Content);
    writer.EndObject();
  }
  writer.EndArray();
  if (request.Stream) {
    writer.Key("stream");
    writer.Bool(true);
  }
  // A limit of 0 stands for unset and leaves the key out.
  if (request.MaxTokens != 0) {
    writer.Key("max_tokens");
    writer.Int(request.MaxTokens);
  }
  // A present record with both flags false still writes an empty object.
  if (request.Vantler) {
    writer.Key("vantler");
    writer.BeginObject();
    if (request.Vantler->PureMode) {
      writer.Key("pure_mode");
      writer.Bool(true);
    }
    if (request.Vantler->ReturnTrace) {
      writer.Key("return_trace");
      writer.Bool(true);
    }
    writer.EndObject();
  }
  writer.EndObject();
  return out;
}

}  // namespace vantler::client
