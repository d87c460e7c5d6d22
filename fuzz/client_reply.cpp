// Fuzz target of the gateway reply readers. Besides not crashing, the
// readers must agree with the byte scanner: a body whose first value has a
// syntax error fails with exactly that error, and a body that reads without
// error has a well-formed first value. They must also agree with a second
// reader, written here plainly over a tree of the first value: keys match a
// field exactly or else without regard to case, in document order (a later
// key wins, a repeated record is filled further, a repeated list is refilled
// element by element), null changes nothing but empties a list, unknown keys
// are skipped, and any value of the wrong type fails the read.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "client/codec.hpp"
#include "client/json_syntax.hpp"

namespace {

using namespace vantler::client;

using vantler::fuzz::Check;

// A JSON value with its object members in document order, repeats kept:
// an object's values are its items, their keys in `keys`.
struct Node {
  enum class Kind { kNull, kBool, kInt, kOther, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  std::string text;
  std::vector<std::string> keys;
  std::vector<Node> items;
};

// Builds the Node tree of the first value from nlohmann-json's events.
class TreeBuilder {
 public:
  explicit TreeBuilder(Node& root) : root_(&root) {}

  bool null() { return Add({}); }
  bool boolean(bool) { return Add({.kind = Node::Kind::kBool}); }
  bool number_integer(int64_t value) { return Add({.kind = Node::Kind::kInt, .integer = value}); }
  bool number_unsigned(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Add({.kind = Node::Kind::kOther});
    }
    return Add({.kind = Node::Kind::kInt, .integer = static_cast<int64_t>(value)});
  }
  bool number_float(double, const std::string&) { return Add({.kind = Node::Kind::kOther}); }
  bool string(std::string& value) { return Add({.kind = Node::Kind::kString, .text = value}); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(size_t) { return Open(Node::Kind::kObject); }
  bool key(std::string& key) {
    key_ = key;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(Node::Kind::kArray); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Node* Place(Node node) {
    if (open_.empty()) {
      *root_ = std::move(node);
      return root_;
    }
    Node& parent = *open_.back();
    if (parent.kind == Node::Kind::kObject) parent.keys.push_back(key_);
    parent.items.push_back(std::move(node));
    return &parent.items.back();
  }
  bool Add(Node node) {
    Place(std::move(node));
    return true;
  }
  bool Open(Node::Kind kind) {
    // Pointers into a parent stay valid: nothing is added to it while open.
    open_.push_back(Place({.kind = kind}));
    return open_.size() <= detail::kMaxJsonDepth;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Node* root_;
  std::vector<Node*> open_;
  std::string key_;
};

// Whether `key` names `field` (lower case) exactly or with Unicode simple
// case folding, under which only U+017F (s) and U+212A (k) fold to ASCII.
bool KeyFolds(std::string_view key, std::string_view field) {
  std::string folded;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (key.substr(i, 2) == "\u017F") {
      folded += 's';
      ++i;
    } else if (key.substr(i, 3) == "\u212A") {
      folded += 'k';
      i += 2;
    } else {
      folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return folded == field;
}

// The reference reader. `failed` is set by any value of the wrong type.
struct Reference {
  bool failed = false;

  void Fill(const Node& node, std::string& out) {
    if (node.kind == Node::Kind::kString) {
      out = node.text;
    } else if (node.kind != Node::Kind::kNull) {
      failed = true;
    }
  }
  void Fill(const Node& node, vantler::core::SharedText& out) {
    std::string text;
    Fill(node, text);
    if (node.kind == Node::Kind::kString) out = std::move(text);
  }
  void Fill(const Node& node, int64_t& out) {
    if (node.kind == Node::Kind::kInt) {
      out = node.integer;
    } else if (node.kind != Node::Kind::kNull) {
      failed = true;
    }
  }
  void Fill(const Node& node, std::vector<ChatChoice>& out) {
    if (node.kind == Node::Kind::kNull) {
      out.clear();
    } else if (node.kind != Node::Kind::kArray) {
      failed = true;
    } else {
      out.resize(node.items.size());
      for (size_t i = 0; i < node.items.size(); ++i) Fill(node.items[i], out[i]);
    }
  }

  // A record: each member, in order, goes to the field it names.
  template <class Each>
  void FillRecord(const Node& node, Each&& each) {
    if (node.kind == Node::Kind::kNull) return;
    if (node.kind != Node::Kind::kObject) {
      failed = true;
      return;
    }
    for (size_t i = 0; i < node.items.size(); ++i) each(node.keys[i], node.items[i]);
  }

  void Fill(const Node& node, ChatMessage& out) {
    FillRecord(node, [&](std::string_view key, const Node& value) {
      const std::string_view field = Pick(key, {"role", "content"});
      if (field == "role") Fill(value, out.Role);
      if (field == "content") Fill(value, out.Content);
    });
  }
  void Fill(const Node& node, ChatUsage& out) {
    FillRecord(node, [&](std::string_view key, const Node& value) {
      const std::string_view field =
          Pick(key, {"prompt_tokens", "completion_tokens", "total_tokens"});
      if (field == "prompt_tokens") Fill(value, out.PromptTokens);
      if (field == "completion_tokens") Fill(value, out.CompletionTokens);
      if (field == "total_tokens") Fill(value, out.TotalTokens);
    });
  }
  void Fill(const Node& node, ChatChoice& out) {
    FillRecord(node, [&](std::string_view key, const Node& value) {
      const std::string_view field = Pick(key, {"index", "message", "finish_reason"});
      if (field == "index") Fill(value, out.Index);
      if (field == "message") Fill(value, out.Message);
      if (field == "finish_reason") Fill(value, out.FinishReason);
    });
  }
  void Fill(const Node& node, ChatCompletionResponse& out) {
    FillRecord(node, [&](std::string_view key, const Node& value) {
      const std::string_view field = Pick(key, {"id", "choices", "usage"});
      if (field == "id") Fill(value, out.ID);
      if (field == "choices") Fill(value, out.Choices);
      if (field == "usage") Fill(value, out.Usage);
    });
  }
  void Fill(const Node& node, AccountInfo& out) {
    FillRecord(node, [&](std::string_view key, const Node& value) {
      const std::string_view field = Pick(
          key, {"email", "balance_cents", "plan", "quota_used", "quota_total", "quota_reset_at"});
      if (field == "email") Fill(value, out.Email);
      if (field == "balance_cents") Fill(value, out.BalanceCents);
      if (field == "plan") Fill(value, out.Plan);
      if (field == "quota_used") Fill(value, out.QuotaUsed);
      if (field == "quota_total") Fill(value, out.QuotaTotal);
      if (field == "quota_reset_at") Fill(value, out.QuotaResetAt);
    });
  }

  // The field among `fields` that `key` names: an exact match first.
  static std::string_view Pick(std::string_view key,
                               std::initializer_list<std::string_view> fields) {
    for (std::string_view field : fields) {
      if (key == field) return field;
    }
    for (std::string_view field : fields) {
      if (KeyFolds(key, field)) return field;
    }
    return {};
  }
};

bool Same(const ChatCompletionResponse& a, const ChatCompletionResponse& b) {
  if (a.ID != b.ID || a.Choices.size() != b.Choices.size()) return false;
  if (a.Usage.PromptTokens != b.Usage.PromptTokens ||
      a.Usage.CompletionTokens != b.Usage.CompletionTokens ||
      a.Usage.TotalTokens != b.Usage.TotalTokens) {
    return false;
  }
  for (size_t i = 0; i < a.Choices.size(); ++i) {
    const ChatChoice& x = a.Choices[i];
    const ChatChoice& y = b.Choices[i];
    if (x.Index != y.Index || !(x.Message == y.Message) || x.FinishReason != y.FinishReason) {
      return false;
    }
  }
  return true;
}

// Compares a reader's result with the reference's reading of `tree`.
template <class R, class Decoded, class Equal>
void CompareWithReference(const Node& tree, const Decoded& decoded, Equal&& equal) {
  Reference reference;
  R expected{};
  reference.Fill(tree, expected);
  if (reference.failed) {
    Check(!decoded && decoded.error().text().starts_with("json: cannot unmarshal"));
  } else {
    Check(decoded && equal(*decoded, expected));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto syntax = detail::FirstSyntaxError(body);
  const auto chat = DecodeChatResponse(body);
  const auto account = DecodeAccountInfo(body);
  if (syntax) {
    Check(!chat && chat.error().text() == *syntax);
    Check(!account && account.error().text() == *syntax);
    return 0;
  }
  Check(chat || chat.error().text().starts_with("json: cannot unmarshal"));
  Check(account || account.error().text().starts_with("json: cannot unmarshal"));
  // nlohmann-json refuses a few bodies that the readers repair first (invalid
  // UTF-8, unpaired surrogates, huge numbers, a byte-order mark): those are
  // left to the checks above.
  Node tree;
  TreeBuilder builder(tree);
  if (!nlohmann::json::sax_parse(body.data(), body.data() + body.size(), &builder,
                                 nlohmann::json::input_format_t::json, /*strict=*/false)) {
    return 0;
  }
  CompareWithReference<ChatCompletionResponse>(tree, chat, Same);
  CompareWithReference<AccountInfo>(
      tree, account, [](const AccountInfo& a, const AccountInfo& b) { return a == b; });
  return 0;
}
