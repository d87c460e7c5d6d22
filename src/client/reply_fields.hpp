// The reply records as the reply reader fills them: a table per record of
// its fields' keys and the members they fill, and the field a key names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "client/records.hpp"
#include "core/shared_text.hpp"

namespace vantler::client::detail {

// A field of record R: its key (lower-case snake case) and the member it
// fills. The member pointer's type decides what the field takes, so a table
// that names the wrong member for a key does not compile into a wrong write.
template <class R>
using Member = std::variant<std::string R::*, core::SharedText R::*, int64_t R::*, ChatMessage R::*,
                            ChatUsage R::*, std::vector<ChatChoice> R::*>;

template <class R>
struct Field {
  std::string_view key;
  Member<R> member;
};

// One table per record: how error texts name it, and its fields.
template <class R>
struct Record;

template <>
struct Record<AccountInfo> {
  static constexpr std::string_view kName = "AccountInfo";
  static constexpr std::string_view kTypeName = "client.AccountInfo";
  static constexpr std::array<Field<AccountInfo>, 6> kFields{{
      {"email", &AccountInfo::Email},
      {"balance_cents", &AccountInfo::BalanceCents},
      {"plan", &AccountInfo::Plan},
      {"quota_used", &AccountInfo::QuotaUsed},
      {"quota_total", &AccountInfo::QuotaTotal},
      {"quota_reset_at", &AccountInfo::QuotaResetAt},
  }};
};

template <>
struct Record<ChatCompletionResponse> {
  static constexpr std::string_view kName = "ChatCompletionResponse";
  static constexpr std::string_view kTypeName = "client.ChatCompletionResponse";
  static constexpr std::array<Field<ChatCompletionResponse>, 3> kFields{{
      {"id", &ChatCompletionResponse::ID},
      {"choices", &ChatCompletionResponse::Choices},
      {"usage", &ChatCompletionResponse::Usage},
  }};
};

template <>
struct Record<ChatChoice> {
  static constexpr std::string_view kName = "ChatChoice";
  static constexpr std::string_view kTypeName = "client.ChatChoice";
  static constexpr std::array<Field<ChatChoice>, 3> kFields{{
      {"index", &ChatChoice::Index},
      {"message", &ChatChoice::Message},
      {"finish_reason", &ChatChoice::FinishReason},
  }};
};

template <>
struct Record<ChatMessage> {
  static constexpr std::string_view kName = "ChatMessage";
  static constexpr std::string_view kTypeName = "client.ChatMessage";
  static constexpr std::array<Field<ChatMessage>, 2> kFields{{
      {"role", &ChatMessage::Role},
      {"content", &ChatMessage::Content},
  }};
};

template <>
struct Record<ChatUsage> {
  static constexpr std::string_view kName = "ChatUsage";
  static constexpr std::string_view kTypeName = "client.ChatUsage";
  static constexpr std::array<Field<ChatUsage>, 3> kFields{{
      {"prompt_tokens", &ChatUsage::PromptTokens},
      {"completion_tokens", &ChatUsage::CompletionTokens},
      {"total_tokens", &ChatUsage::TotalTokens},
  }};
};

// The type of a value's target as error texts name it.
template <class T>
constexpr std::string_view TypeName() {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, core::SharedText>) {
    return "string";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, std::vector<ChatChoice>>) {
    return "[]client.ChatChoice";
  } else {
    return Record<T>::kTypeName;
  }
}

// Case-insensitive key comparison with simple case folding: ASCII letters,
// plus the two non-ASCII letters that fold to ASCII ones (U+017F long s and
// U+212A Kelvin sign). `name` is lower case.
bool EqualFoldKey(std::string_view key, std::string_view name);

// The field of R that `key` names, exactly or else folded; nullptr if none.
template <class R>
const Field<R>* FindField(std::string_view key) {
  for (const Field<R>& field : Record<R>::kFields) {
    if (field.key == key) return &field;
  }
  for (const Field<R>& field : Record<R>::kFields) {
    if (EqualFoldKey(key, field.key)) return &field;
  }
  return nullptr;
}

}  // namespace vantler::client::detail
