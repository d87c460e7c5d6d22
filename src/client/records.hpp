// The records exchanged with the gateway: the chat request and its reply, the
// account record of the balance endpoint, and the route trace that the
// gateway reports in the headers of a chat reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/shared_text.hpp"

namespace vantler::client {

// The content is shared, not copied, between the conversation and the
// requests made of it.
struct ChatMessage {
  std::string Role;
  core::SharedText Content;
  bool operator==(const ChatMessage&) const = default;
};

struct VantlerOptions {
  bool PureMode = false;
  bool ReturnTrace = false;
  bool operator==(const VantlerOptions&) const = default;
};

struct ChatCompletionRequest {
  std::string Model;
  std::vector<ChatMessage> Messages;
  bool Stream = false;
  int64_t MaxTokens = 0;
  std::optional<VantlerOptions> Vantler;
  bool operator==(const ChatCompletionRequest&) const = default;
};

struct RouteTrace {
  std::string Strategy;
  std::string Tier;
  std::string ActualModel;
  int64_t CostCents = 0;
  int64_t LatencyMs = 0;
  bool operator==(const RouteTrace&) const = default;
};

struct ChatChoice {
  int64_t Index = 0;
  ChatMessage Message;
  std::string FinishReason;
};

struct ChatUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
};

struct ChatCompletionResponse {
  std::string ID;
  std::vector<ChatChoice> Choices;
  ChatUsage Usage;
  std::shared_ptr<const RouteTrace> Trace;  // from the reply headers; not in JSON
};

struct AccountInfo {
  std::string Email;
  int64_t BalanceCents = 0;
  std::string Plan;
  int64_t QuotaUsed = 0;
  int64_t QuotaTotal = 0;
  std::string QuotaResetAt;
  bool operator==(const AccountInfo&) const = default;
};

}  // namespace vantler::client
