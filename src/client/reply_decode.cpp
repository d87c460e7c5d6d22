// Reading the chat and balance replies.
//
// The reader streams nlohmann-json's SAX events straight into the records:
// a small stack of typed frames says which record (or which list) the next
// value belongs to, each record's fields are a table of key to member
// pointer (reply_fields.hpp), unknown members are skipped whole, and the
// first value of the wrong type is remembered while the rest of the body is
// still checked for syntax, so a syntax error wins over a type error as
// users expect. When nlohmann-json refuses a body, json_syntax.cpp names the
// error (or json_repair.cpp repairs the body, for the few inputs that the
// common readers accept).
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <variant>

#include "client/codec.hpp"
#include "client/json_syntax.hpp"
#include "client/reply_fields.hpp"

namespace vantler::client {

namespace {

using detail::Field;
using detail::FindField;
using detail::Member;
using detail::Record;
using detail::TypeName;

using Json = nlohmann::json;

// Streams nlohmann-json's SAX events into a Root record. Each frame of the
// stack is a record being filled (typed by its record) or the list of
// choices; each value goes to a typed target, so a value can only land in a
// member of its own type.
template <class Root>
class RecordReader {
 public:
  RecordReader(Root& root, const std::vector<std::string>* number_texts)
      : root_(&root), number_texts_(number_texts) {}

  bool null() {
    if (skip_depth_ > 0) return true;
    const Slot slot = TakeSlot();
    if (auto* list = std::get_if<std::vector<ChatChoice>*>(&slot.target)) (*list)->clear();
    return true;
  }

  bool boolean(bool) {
    if (skip_depth_ == 0) Mismatch(TakeSlot(), "bool");
    return true;
  }

  bool number_integer(Json::number_integer_t value) {
    if (skip_depth_ > 0) return true;
    const Slot slot = TakeSlot();
    if (auto* target = std::get_if<int64_t*>(&slot.target)) {
      **target = value;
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
    Mismatch(slot, IsInt(slot) ? "number " + std::to_string(value) : "number");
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
    Mismatch(slot, IsInt(slot) ? "number " + std::string(original) : "number");
    return true;
  }

  bool string(std::string& value) {
    if (skip_depth_ > 0) return true;
    const Slot slot = TakeSlot();
    if (auto* target = std::get_if<std::string*>(&slot.target)) {
      (*target)->swap(value);
    } else if (auto* shared = std::get_if<core::SharedText*>(&slot.target)) {
      // The reader grew the text a character at a time; a text that is kept
      // for the rest of the chat keeps no room to grow.
      value.shrink_to_fit();
      **shared = core::SharedText(std::move(value));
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
    const bool entered = std::visit(
        [&](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (IsRecord<T>) {
            frames_.push_back(RecordFrame<T>{target, nullptr, slot.via});
            return true;
          }
          return false;
        },
        slot.target);
    if (!entered) SkipWrongValue(slot, "object");
    return true;
  }

  bool key(std::string& key) {
    if (skip_depth_ > 0) return true;
    std::visit(
        [&](auto& frame) {
          if constexpr (requires { frame.field; }) {
            using R = std::remove_pointer_t<decltype(frame.record)>;
            frame.field = FindField<R>(key);
          }
        },
        frames_.back());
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
    if (auto* list = std::get_if<std::vector<ChatChoice>*>(&slot.target)) {
      frames_.push_back(ChoiceListFrame{*list, 0, slot.via});
    } else {
      SkipWrongValue(slot, "array");
    }
    return true;
  }

  bool end_array() { return Leave(); }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const std::optional<std::string>& type_error() const { return type_error_; }

 private:
  template <class T>
  static constexpr bool IsRecord = requires {
    Record<T>::kFields;
  };

  template <class R>
  struct RecordFrame {
    R* record;
    const Field<R>* field;  // the field that the next value fills; nullptr: none
    std::string_view via;   // the key through which this frame was entered
  };
  struct ChoiceListFrame {
    std::vector<ChatChoice>* list;
    size_t next_element;
    std::string_view via;
  };
  using Frame = std::variant<RecordFrame<AccountInfo>, RecordFrame<ChatCompletionResponse>,
                             RecordFrame<ChatChoice>, RecordFrame<ChatMessage>,
                             RecordFrame<ChatUsage>, ChoiceListFrame>;

  // Where the next value goes: nothing (a value that is skipped), or a typed
  // target. `where` and `type` name the target for error texts.
  using Target = std::variant<std::monostate*, std::string*, core::SharedText*, int64_t*,
                              std::vector<ChatChoice>*, AccountInfo*, ChatCompletionResponse*,
                              ChatChoice*, ChatMessage*, ChatUsage*>;
  struct Slot {
    Target target = static_cast<std::monostate*>(nullptr);
    std::string_view via;   // the key of the field, when the target is a field
    std::string_view type;  // type name for error texts
    std::string where;      // "field X.a.b" or "value"; empty: the current field
  };

  static bool IsInt(const Slot& slot) { return std::holds_alternative<int64_t*>(slot.target); }
  static bool Skipped(const Slot& slot) {
    return std::holds_alternative<std::monostate*>(slot.target);
  }

  bool Enter() { return ++depth_ <= detail::kMaxJsonDepth; }

  bool Leave() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (auto* list = std::get_if<ChoiceListFrame>(&frames_.back())) {
      list->list->resize(list->next_element);
    }
    frames_.pop_back();
    return true;
  }

  static std::string_view NameOf(const Frame& frame) {
    return std::visit(
        [](const auto& f) -> std::string_view {
          if constexpr (requires { f.record; }) {
            return Record<std::remove_pointer_t<decltype(f.record)>>::kName;
          } else {
            return "";
          }
        },
        frame);
  }

  static std::string_view ViaOf(const Frame& frame) {
    return std::visit([](const auto& f) { return f.via; }, frame);
  }

  // The dotted field path of the frames, for error texts.
  std::string Path(std::string_view last) const {
    std::string path;
    for (const Frame& frame : frames_) {
      if (ViaOf(frame).empty()) continue;
      path.append(ViaOf(frame)).push_back('.');
    }
    return path.append(last);
  }

  Slot TakeSlot() {
    Slot slot;
    if (frames_.empty()) {
      slot.target = root_;
      slot.type = Record<Root>::kTypeName;
      slot.where = "value";
      return slot;
    }
    if (auto* list = std::get_if<ChoiceListFrame>(&frames_.back())) {
      if (list->next_element >= list->list->size()) list->list->emplace_back();
      slot.target = &(*list->list)[list->next_element++];
      slot.type = Record<ChatChoice>::kTypeName;
      // The error names the record that holds the list.
      slot.where = "field " + std::string(NameOf(frames_[frames_.size() - 2])) + "." + Path("");
      slot.where.pop_back();  // the trailing dot
      return slot;
    }
    std::visit(
        [&](auto& frame) {
          if constexpr (requires { frame.field; }) {
            if (frame.field == nullptr) return;
            auto& record = *frame.record;
            std::visit(
                [&](auto member) {
                  using T = std::remove_reference_t<decltype(record.*member)>;
                  slot.target = &(record.*member);
                  slot.type = TypeName<T>();
                },
                frame.field->member);
            slot.via = frame.field->key;
            frame.field = nullptr;
          }
        },
        frames_.back());
    return slot;
  }

  // Records the first value of the wrong type; reading goes on so that a
  // later syntax error still wins.
  void Mismatch(const Slot& slot, std::string_view value) {
    if (Skipped(slot) || type_error_) return;
    std::string where = slot.where;
    if (where.empty()) {
      where = "field " + std::string(NameOf(frames_.back())) + "." + Path(slot.via);
    }
    type_error_ = "json: cannot unmarshal " + std::string(value) + " into " + where + " of type " +
                  std::string(slot.type);
  }

  // An object or array where something else was due: noted, then skipped.
  void SkipWrongValue(const Slot& slot, std::string_view value) {
    Mismatch(slot, value);
    skip_depth_ = 1;
  }

  Root* root_;
  const std::vector<std::string>* number_texts_;
  size_t next_number_text_ = 0;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  size_t skip_depth_ = 0;  // > 0 while inside a value that is skipped
  std::optional<std::string> type_error_;
};

// Runs the reader over `body`; nullopt when nlohmann-json refuses it.
template <class Root>
std::optional<core::Result<Root>> ReadWith(std::string_view body,
                                           const std::vector<std::string>* number_texts) {
  Root record;
  RecordReader<Root> reader(record, number_texts);
  const bool parsed = Json::sax_parse(body.data(), body.data() + body.size(), &reader,
                                      Json::input_format_t::json, /*strict=*/false);
  if (!parsed) return std::nullopt;
  if (const auto& type_error = reader.type_error()) return core::Fail(*type_error);
  return core::Result<Root>(std::move(record));
}

template <class Root>
core::Result<Root> Decode(std::string_view body) {
  // nlohmann-json skips a leading byte-order mark; the usual readers refuse it.
  const bool has_bom = body.starts_with("\xEF\xBB\xBF");
  if (!has_bom) {
    if (auto result = ReadWith<Root>(body, nullptr)) return std::move(*result);
  }
  if (auto error = detail::FirstSyntaxError(body)) return core::Fail(std::move(*error));
  std::vector<std::string> number_texts;
  const std::string repaired = detail::RepairForReader(body, number_texts);
  if (auto result = ReadWith<Root>(repaired, &number_texts)) return std::move(*result);
  return core::Fail("json: unreadable value");  // not reached for a well-formed body
}

}  // namespace

core::Result<ChatCompletionResponse> DecodeChatResponse(std::string_view body) {
  return Decode<ChatCompletionResponse>(body);
}

core::Result<AccountInfo> DecodeAccountInfo(std::string_view body) {
  return Decode<AccountInfo>(body);
}

}  // namespace vantler::client
