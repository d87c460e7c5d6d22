// Writes the configuration record as YAML in the file's fixed block layout:
// four columns per level, list dashes at the next multiple of four beyond
// their key, an item's keys two columns right of its dash, "[]" for empty
// lists, literal blocks for multi-line texts that can stand in one, and
// double quotes wherever a plain scalar would read back as something else.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/codec.hpp"
#include "config/yaml_scalar.hpp"

namespace vantler::config {

namespace {

// The column where the children of something at `column` start.
int NextStop(int column) { return (column / 4 + 1) * 4; }

constexpr size_t kMaxImplicitKey = 1000;

using Member = std::pair<std::string, YamlValue>;

// Matcher keys are written in sorted order, however the record holds them.
std::vector<const Member*> SortedByKey(const std::vector<Member>& members) {
  std::vector<const Member*> sorted;
  sorted.reserve(members.size());
  for (const Member& member : members) sorted.push_back(&member);
  std::sort(sorted.begin(), sorted.end(),
            [](const Member* a, const Member* b) { return a->first < b->first; });
  return sorted;
}

class YamlBlockWriter {
 public:
  std::string Take() { return std::move(out_); }

  // "key:" at `column`, with nothing after it: a block collection follows.
  void OpenKey(int column, std::string_view key) {
    Indent(column);
    out_ += key;
    out_ += ":\n";
  }

  // "key: <text>" at `column`; a literal block's lines go to the next stop.
  void TextField(int column, std::string_view key, std::string_view text) {
    Indent(column);
    AppendKey(key);
    AppendText(column, text);
  }

  void OptionalTextField(int column, std::string_view key, std::string_view text) {
    if (!text.empty()) TextField(column, key, text);
  }

  void BoolField(int column, std::string_view key, bool value) {
    Indent(column);
    out_ += key;
    out_ += value ? ": true\n" : ": false\n";
  }

  // A key whose value is a block list of texts, or "[]" when empty.
  void TextListField(int column, std::string_view key, const std::vector<std::string>& items) {
    Indent(column);
    out_ += key;
    if (items.empty()) {
      out_ += ": []\n";
      return;
    }
    out_ += ":\n";
    const int dash = NextStop(column);
    for (const std::string& item : items) {
      Indent(dash);
      out_ += "-";
      AppendText(dash, item);
    }
  }

  // Starts a list item whose value is a mapping: "- " at `dash`; the first
  // key written next goes on the same line. Returns the keys' column.
  int OpenMappingItem(int dash) {
    Indent(dash);
    out_ += "- ";
    pending_item_ = true;
    return dash + 2;
  }

  // "key: <value>" for a matcher value of any kind. Readers take at most
  // 1024 characters for a key on the value's line, so longer keys go in the
  // explicit form: "? key", then ": value" on the next line.
  void ValueField(int column, std::string_view raw_key, const YamlValue& value) {
    Indent(column);
    const std::string key = yaml::ValidUtf8(raw_key);
    const std::string written = yaml::CanWritePlain(key) ? key : yaml::DoubleQuoted(key);
    if (written.size() > kMaxImplicitKey) {
      out_ += "? " + written + "\n";
      Indent(column);
    } else {
      out_ += written;
    }
    out_ += ":";
    AppendValue(column, value);
  }

 private:
  void Indent(int column) {
    if (pending_item_) {
      pending_item_ = false;
      return;
    }
    out_.append(static_cast<size_t>(column), ' ');
  }

  void AppendKey(std::string_view key) {
    out_ += key;
    out_ += ":";
  }

  // " <text>\n" after a key or dash at `column`.
  void AppendText(int column, std::string_view raw) {
    const std::string text = yaml::ValidUtf8(raw);
    if (yaml::CanWritePlain(text)) {
      out_ += ' ';
      out_ += text;
      out_ += '\n';
    } else if (text.find('\n') != std::string_view::npos && yaml::CanWriteLiteral(text)) {
      AppendLiteral(column, text);
    } else {
      out_ += ' ';
      out_ += yaml::DoubleQuoted(text);
      out_ += '\n';
    }
  }

  // A literal block: "|", an indentation indicator when the first line with
  // content starts with a blank (the reader could not detect the indentation),
  // then the chomping indicator for zero, one or more final line breaks.
  void AppendLiteral(int column, std::string_view text) {
    const int content = NextStop(column);
    size_t breaks = 0;
    while (breaks < text.size() && text[text.size() - 1 - breaks] == '\n') ++breaks;
    std::string_view body = text.substr(0, text.size() - std::min<size_t>(breaks, 1));
    out_ += " |";
    if (text[text.find_first_not_of('\n')] == ' ') out_ += std::to_string(content - column);
    out_ += breaks == 0 ? "-" : breaks == 1 ? "" : "+";
    out_ += '\n';
    for (;;) {
      const size_t end = body.find('\n');
      const std::string_view line = body.substr(0, end);
      if (!line.empty()) Indent(content);
      out_ += line;
      out_ += '\n';
      if (end == std::string_view::npos) break;
      body.remove_prefix(end + 1);
    }
  }

  void AppendValue(int column, const YamlValue& value) {
    using Kind = YamlValue::Kind;
    switch (value.kind) {
      case Kind::kNull:
        out_ += " null\n";
        return;
      case Kind::kBool:
      case Kind::kInt:
      case Kind::kFloat:
        out_ += ' ';
        out_ += value.scalar;
        out_ += '\n';
        return;
      case Kind::kString:
        AppendText(column, value.scalar);
        return;
      case Kind::kSequence:
        AppendSequence(column, value.items);
        return;
      case Kind::kMapping:
        AppendMapping(column, value.members);
        return;
    }
  }

  void AppendSequence(int column, const std::vector<YamlValue>& items) {
    if (items.empty()) {
      out_ += " []\n";
      return;
    }
    out_ += '\n';
    const int dash = NextStop(column);
    for (const YamlValue& item : items) {
      if (item.kind == YamlValue::Kind::kMapping && !item.members.empty()) {
        AppendMappingItem(dash, item.members);
        continue;
      }
      Indent(dash);
      out_ += '-';
      AppendValue(dash, item);
    }
  }

  // A mapping as a list item: its first key after the dash, the others
  // under it.
  void AppendMappingItem(int dash, const std::vector<Member>& members) {
    const int keys = OpenMappingItem(dash);
    for (const auto* member : SortedByKey(members)) ValueField(keys, member->first, member->second);
  }

  void AppendMapping(int column, const std::vector<Member>& members) {
    if (members.empty()) {
      out_ += " {}\n";
      return;
    }
    out_ += '\n';
    for (const auto* member : SortedByKey(members)) {
      ValueField(NextStop(column), member->first, member->second);
    }
  }

  std::string out_;
  bool pending_item_ = false;
};

void WriteHooks(YamlBlockWriter& w, const std::vector<Hook>& hooks) {
  if (hooks.empty()) {
    w.TextListField(0, "hooks", {});
    return;
  }
  w.OpenKey(0, "hooks");
  for (const Hook& hook : hooks) {
    const int column = w.OpenMappingItem(4);
    w.TextField(column, "name", hook.Name);
    w.TextField(column, "event", hook.Event);
    if (!hook.Matcher.empty()) {
      YamlValue matcher;
      matcher.kind = YamlValue::Kind::kMapping;
      for (const auto& [key, value] : hook.Matcher) matcher.members.emplace_back(key, value);
      w.ValueField(column, "matcher", matcher);
    }
    w.TextField(column, "command", hook.Command);
  }
}

void WriteMCP(YamlBlockWriter& w, const MCPConfig& mcp) {
  w.OpenKey(0, "mcp");
  if (mcp.Servers.empty()) {
    w.TextListField(4, "servers", {});
    return;
  }
  w.OpenKey(4, "servers");
  for (const MCPServer& server : mcp.Servers) {
    const int column = w.OpenMappingItem(8);
    w.TextField(column, "name", server.Name);
    w.TextField(column, "command", server.Command);
    if (!server.Args.empty()) w.TextListField(column, "args", server.Args);
    if (!server.Env.empty()) w.TextListField(column, "env", server.Env);
  }
}

}  // namespace

std::string EncodeConfig(const Config& cfg) {
  YamlBlockWriter w;
  w.OpenKey(0, "auth");
  w.OptionalTextField(4, "token", cfg.Auth.Token);
  w.TextField(4, "base_url", cfg.Auth.BaseURL);
  w.OptionalTextField(4, "user_email", cfg.Auth.UserEmail);
  w.OpenKey(0, "defaults");
  w.TextField(4, "model", cfg.Defaults.Model);
  w.TextField(4, "theme", cfg.Defaults.Theme);
  w.TextField(4, "language", cfg.Defaults.Language);
  w.OpenKey(0, "routing");
  w.BoolField(4, "pure_mode", cfg.Routing.PureMode);
  w.BoolField(4, "prefer_speed", cfg.Routing.PreferSpeed);
  WriteHooks(w, cfg.Hooks);
  WriteMCP(w, cfg.MCP);
  return w.Take();
}

}  // namespace vantler::config
