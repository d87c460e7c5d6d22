// Writing the chat request, reading the chat and balance replies, and
// reading the route trace from reply headers.
//
// The reader streams nlohmann-json's SAX events straight into the records:
// a small stack of frames says which record (or which list) the next value
// belongs to, unknown members are skipped whole, and the first value of the
// wrong type is remembered while the rest of the body is still checked for
// syntax, so a syntax error wins over a type error as users expect. When
// nlohmann-json refuses a body, json_syntax.cpp names the error (or repairs
// the body, for the few inputs that the common readers accept).
#include "client/codec.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "client/json_syntax.hpp"
#include "json/writer.hpp"

namespace vantler::client {

namespace {

// ---- writing ---------------------------------------------------------------

size_t EstimateRequestSize(const ChatCompletionRequest& request) {
  size_t size = 64 + request.Model.size();
  for (const ChatMessage& message : request.Messages) {
    size += 32 + message.Role.size() + message.Content.size() + message.Content.size() / 8;
  }
  return size;
}

// ---- reading ---------------------------------------------------------------

enum class Shape : unsigned char { kAccount, kResponse, kChoice, kMessage, kUsage };
enum class FieldType : unsigned char { kString, kInt, kStruct, kChoiceList };

struct FieldSpec {
  std::string_view key;  // lower-case snake case
  FieldType type;
  Shape nested = Shape::kAccount;  // for kStruct and the elements of kChoiceList
};

struct ShapeSpec {
  std::string_view name;       // as error texts name the record
  std::string_view type_name;  // as error texts name its type
  std::span<const FieldSpec> fields;
};

constexpr FieldSpec kAccountFields[] = {
    {"email", FieldType::kString},    {"balance_cents", FieldType::kInt},
    {"plan", FieldType::kString},     {"quota_used", FieldType::kInt},
    {"quota_total", FieldType::kInt}, {"quota_reset_at", FieldType::kString},
};
constexpr FieldSpec kResponseFields[] = {
    {"id", FieldType::kString},
    {"choices", FieldType::kChoiceList, Shape::kChoice},
    {"usage", FieldType::kStruct, Shape::kUsage},
};
constexpr FieldSpec kChoiceFields[] = {
    {"index", FieldType::kInt},
    {"message", FieldType::kStruct, Shape::kMessage},
    {"finish_reason", FieldType::kString},
};
constexpr FieldSpec kMessageFields[] = {{"role", FieldType::kString},
                                        {"content", FieldType::kString}};
constexpr FieldSpec kUsageFields[] = {{"prompt_tokens", FieldType::kInt},
                                      {"completion_tokens", FieldType::kInt},
                                      {"total_tokens", FieldType::kInt}};

const ShapeSpec& SpecOf(Shape shape) {
  static const ShapeSpec kSpecs[] = {
      {"AccountInfo", "client.AccountInfo", kAccountFields},
      {"ChatCompletionResponse", "client.ChatCompletionResponse", kResponseFields},
      {"ChatChoice", "client.ChatChoice", kChoiceFields},
      {"ChatMessage", "client.ChatMessage", kMessageFields},
      {"ChatUsage", "client.ChatUsage", kUsageFields},
  };
  return kSpecs[static_cast<size_t>(shape)];
}

// The address of field `index` of the record `object` of the given shape.
void* FieldAddress(Shape shape, void* object, int index) {
  switch (shape) {
    case Shape::kAccount: {
      auto* a = static_cast<AccountInfo*>(object);
      void* fields[] = {&a->Email,     &a->BalanceCents, &a->Plan,
                        &a->QuotaUsed, &a->QuotaTotal,   &a->QuotaResetAt};
      return fields[index];
    }
    case Shape::kResponse: {
      auto* r = static_cast<ChatCompletionResponse*>(object);
      void* fields[] = {&r->ID, &r->Choices, &r->Usage};
      return fields[index];
    }
    case Shape::kChoice: {
      auto* c = static_cast<ChatChoice*>(object);
      void* fields[] = {&c->Index, &c->Message, &c->FinishReason};
      return fields[index];
    }
    case Shape::kMessage: {
      auto* m = static_cast<ChatMessage*>(object);
      void* fields[] = {&m->Role, &m->Content};
      return fields[index];
    }
    case Shape::kUsage: {
      auto* u = static_cast<ChatUsage*>(object);
      void* fields[] = {&u->PromptTokens, &u->CompletionTokens, &u->TotalTokens};
      return fields[index];
    }
  }
  return nullptr;
}

// Case-insensitive key comparison with simple case folding: ASCII letters,
// plus the two non-ASCII letters that fold to ASCII ones (U+017F long s and
// U+212A Kelvin sign). `name` is lower case.
bool EqualFoldKey(std::string_view key, std::string_view name) {
  size_t i = 0;
  size_t j = 0;
  for (; i < key.size() && j < name.size(); ++j) {
    const auto c = static_cast<unsigned char>(key[i]);
    char folded;
    if (c < 0x80) {
      folded = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      i += 1;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded = 's';
      i += 2;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      folded = 'k';
      i += 3;
    } else {
      return false;
    }
    if (folded != name[j]) return false;
  }
  return i == key.size() && j == name.size();
}

int FindField(const ShapeSpec& spec, std::string_view key) {
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].key == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    if (EqualFoldKey(key, spec.fields[i].key)) return static_cast<int>(i);
  }
  return -1;
}

using Json = nlohmann::json;

class RecordReader {
 public:
  RecordReader(Shape shape, void* root, const std::vector<std::string>* number_texts)
      : root_shape_(shape), root_(root), number_texts_(number_texts) {}

  bool null() {
    if (skip_depth_ > 0) return true;
    const Slot slot = TakeSlot();
    if (slot.kind == FieldType::kChoiceList)
      static_cast<std::vector<ChatChoice>*>(slot.address)->clear();
    return true;
  }

  bool boolean(bool) {
    if (skip_depth_ == 0) Mismatch(TakeSlot(), "bool");
    return true;
  }

  bool number_integer(Json::number_integer_t value) {
    if (skip_depth_ > 0) return true;
    const Slot slot = TakeSlot();
    if (slot.kind == FieldType::kInt) {
      *static_cast<int64_t*>(slot.address) = value;
    } else {
      Mismatch(slot, "number");
    }
    return true;
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return number_integer(static_cast<int64_t>(value));
    }
    if (skip_depth_ > 0) return true;
    const Slot slot = TakeSlot();
    Mismatch(slot, slot.kind == FieldType::kInt ? "number " + std::to_string(value) : "number");
    return true;
  }

  bool number_float(Json::number_float_t, const std::string& text) {
    std::string_view original = text;
    if (number_texts_ != nullptr && text == detail::kNumberStandIn &&
        next_number_text_ < number_texts_->size()) {
      original = (*number_texts_)[next_number_text_++];
    }
    if (skip_depth_ > 0) return true;
    const Slot slot = TakeSlot();
    Mismatch(slot, slot.kind == FieldType::kInt ? "number " + std::string(original) : "number");
    return true;
  }

  bool string(std::string& value) {
    if (skip_depth_ > 0) return true;
    const Slot slot = TakeSlot();
    if (slot.kind == FieldType::kString) {
      *static_cast<std::string*>(slot.address) = std::move(value);
    } else {
      Mismatch(slot, "string");
    }
    return true;
  }

  bool binary(Json::binary_t&) { return true; }

  bool start_object(size_t) {
    if (!Enter()) return false;
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    const Slot slot = TakeSlot();
    if (slot.kind == FieldType::kStruct) {
      frames_.push_back(Frame{slot.shape, false, slot.address, -1, 0, slot.via});
      return true;
    }
    Mismatch(slot, "object");
    skip_depth_ = 1;
    return true;
  }

  bool key(std::string& key) {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    frame.field = FindField(SpecOf(frame.shape), key);
    return true;
  }

  bool end_object() { return Leave(); }

  bool start_array(size_t) {
    if (!Enter()) return false;
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    const Slot slot = TakeSlot();
    if (slot.kind == FieldType::kChoiceList) {
      frames_.push_back(Frame{Shape::kChoice, true, slot.address, -1, 0, slot.via});
      return true;
    }
    Mismatch(slot, "array");
    skip_depth_ = 1;
    return true;
  }

  bool end_array() { return Leave(); }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const std::optional<std::string>& type_error() const { return type_error_; }

 private:
  struct Frame {
    Shape shape;   // of the record, or of the list's elements
    bool is_list;  // a list of choices rather than a record
    void* object;  // the record or the std::vector<ChatChoice>
    int field;     // the field that the next value fills; -1 when none
    size_t next_element;
    std::string_view via;  // the key through which this frame was entered
  };

  // Where the next value goes; `kind` is empty for a value that is skipped.
  // `where` and `type` name the target for error texts.
  struct Slot {
    std::optional<FieldType> kind;
    void* address = nullptr;
    Shape shape = Shape::kAccount;
    std::string_view via;   // the key of the field, when the target is a field
    std::string_view type;  // type name for error texts
    std::string where;      // "field X.a.b" or "value"; empty: the current field
  };

  bool Enter() { return ++depth_ <= detail::kMaxJsonDepth; }

  bool Leave() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.is_list) {
      static_cast<std::vector<ChatChoice>*>(frame.object)->resize(frame.next_element);
    }
    return true;
  }

  static std::string_view TypeName(const FieldSpec& field) {
    switch (field.type) {
      case FieldType::kString:
        return "string";
      case FieldType::kInt:
        return "int64";
      case FieldType::kStruct:
        return SpecOf(field.nested).type_name;
      case FieldType::kChoiceList:
        return "[]client.ChatChoice";
    }
    return "";
  }

  // The dotted field path of the frames, for error texts.
  std::string Path(std::string_view last) const {
    std::string path;
    for (const Frame& frame : frames_) {
      if (frame.via.empty()) continue;
      path.append(frame.via).push_back('.');
    }
    return path.append(last);
  }

  Slot TakeSlot() {
    Slot slot;
    if (frames_.empty()) {
      slot.kind = FieldType::kStruct;
      slot.address = root_;
      slot.shape = root_shape_;
      slot.type = SpecOf(root_shape_).type_name;
      slot.where = "value";
      return slot;
    }
    Frame& frame = frames_.back();
    if (frame.is_list) {
      auto& list = *static_cast<std::vector<ChatChoice>*>(frame.object);
      if (frame.next_element >= list.size()) list.emplace_back();
      slot.kind = FieldType::kStruct;
      slot.address = &list[frame.next_element++];
      slot.shape = frame.shape;
      slot.type = SpecOf(frame.shape).type_name;
      // The error names the record that holds the list.
      const Frame& holder = frames_[frames_.size() - 2];
      slot.where = "field " + std::string(SpecOf(holder.shape).name) + "." + Path("");
      slot.where.pop_back();  // the trailing dot
      return slot;
    }
    if (frame.field < 0) return slot;
    const FieldSpec& field = SpecOf(frame.shape).fields[static_cast<size_t>(frame.field)];
    slot.kind = field.type;
    slot.address = FieldAddress(frame.shape, frame.object, frame.field);
    slot.shape = field.nested;
    slot.via = field.key;
    slot.type = TypeName(field);
    frame.field = -1;
    return slot;
  }

  // Records the first value of the wrong type; reading goes on so that a
  // later syntax error still wins.
  void Mismatch(const Slot& slot, std::string_view value) {
    if (!slot.kind || type_error_) return;
    std::string where = slot.where;
    if (where.empty()) {
      where = "field " + std::string(SpecOf(frames_.back().shape).name) + "." + Path(slot.via);
    }
    type_error_ = "json: cannot unmarshal " + std::string(value) + " into " + where + " of type " +
                  std::string(slot.type);
  }

  Shape root_shape_;
  void* root_;
  const std::vector<std::string>* number_texts_;
  size_t next_number_text_ = 0;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  size_t skip_depth_ = 0;  // > 0 while inside a value that is skipped
  std::optional<std::string> type_error_;
};

// Runs the reader over `body`; nullopt when nlohmann-json refuses it.
template <class Record>
std::optional<core::Result<Record>> ReadWith(Shape shape, std::string_view body,
                                             const std::vector<std::string>* number_texts) {
  Record record;
  RecordReader reader(shape, &record, number_texts);
  const bool parsed = Json::sax_parse(body.data(), body.data() + body.size(), &reader,
                                      Json::input_format_t::json, /*strict=*/false);
  if (!parsed) return std::nullopt;
  if (reader.type_error()) return core::Fail(*reader.type_error());
  return core::Result<Record>(std::move(record));
}

template <class Record>
core::Result<Record> Decode(Shape shape, std::string_view body) {
  // nlohmann-json skips a leading byte-order mark; the usual readers refuse it.
  const bool has_bom = body.starts_with("\xEF\xBB\xBF");
  if (!has_bom) {
    if (auto result = ReadWith<Record>(shape, body, nullptr)) return std::move(*result);
  }
  if (auto error = detail::FirstSyntaxError(body)) return core::Fail(std::move(*error));
  std::vector<std::string> number_texts;
  const std::string repaired = detail::RepairForReader(body, number_texts);
  if (auto result = ReadWith<Record>(shape, repaired, &number_texts)) return std::move(*result);
  return core::Fail("json: unreadable value");  // not reached for a well-formed body
}

// ---- route trace -----------------------------------------------------------

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view FirstValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualIgnoringCase(key, name)) return value;
  }
  return {};
}

// Length of the white-space character at the start of `s`, or 0. Covers
// the ASCII blanks and the Unicode spaces.
size_t LeadingSpaceLength(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == '\t' || c == '\v' || c == '\f' || c == ' ') return 1;
  if (c == '\r') return 1;  // a line feed (not listed) ends the scan
  static constexpr std::string_view kUnicodeSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view space : kUnicodeSpaces) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

// One decimal integer at the start of `value` after white space, with an
// optional sign; whatever follows the digits is ignored. 0 when there is no
// digit or the number does not fit in 64 bits.
int64_t ScanInteger(std::string_view value) {
  while (!value.empty()) {
    const size_t space = LeadingSpaceLength(value);
    if (space == 0) break;
    value.remove_prefix(space);
  }
  std::string number;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    if (value[0] == '-') number.push_back('-');
    value.remove_prefix(1);
  }
  size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  number.append(value.substr(0, digits));
  int64_t result = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  return result;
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
  if (request.MaxTokens != 0) {
    writer.Key("max_tokens");
    writer.Int(request.MaxTokens);
  }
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

core::Result<ChatCompletionResponse> DecodeChatResponse(std::string_view body) {
  return Decode<ChatCompletionResponse>(Shape::kResponse, body);
}

core::Result<AccountInfo> DecodeAccountInfo(std::string_view body) {
  return Decode<AccountInfo>(Shape::kAccount, body);
}

RouteTrace parseTrace(const Headers& headers) {
  RouteTrace trace;
  trace.Strategy = FirstValue(headers, "X-Route-Strategy");
  trace.Tier = FirstValue(headers, "X-Route-Tier");
  trace.ActualModel = FirstValue(headers, "X-Actual-Model");
  trace.CostCents = ScanInteger(FirstValue(headers, "X-Cost-Cents"));
  trace.LatencyMs = ScanInteger(FirstValue(headers, "X-Latency-Ms"));
  return trace;
}

}  // namespace vantler::client
