// Reads the configuration file's YAML onto the default record. yaml-cpp
// parses; the decoding here applies the file's type rules: a key given
// replaces its default, a null keeps the default of a text or boolean and
// empties a list or map, unknown keys are ignored, a key given twice or a
// value of the wrong kind fails. Type faults are gathered and reported
// together, one line each. Aliases are followed with a budget on visited
// nodes and a depth limit, so that neither alias bombs nor cycles can run
// away.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/codec.hpp"
#include "config/yaml_scalar.hpp"

namespace vantler::config {

namespace {

using Kind = YamlValue::Kind;

constexpr int kMaxValueDepth = 100;
// yaml-cpp's parser stops at 500 levels of its own recursion, which the
// document and each block collection's entries count as well: 498 nested
// block collections (499 flow ones) are refused, 497 always pass.
constexpr int kParserNestingLimit = 497;
constexpr size_t kMaxVisitedNodes = 200000;

// Ends decoding at once (alias bomb, cycle); the text is the whole error.
struct Abort {
  std::string text;
};

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// A scalar's text as the record keeps it: valid UTF-8, so that what is read
// can be written back unchanged.
std::string TextOf(const YAML::Node& node) { return yaml::ValidUtf8(node.Scalar()); }

Kind ScalarKind(const YAML::Node& node) {
  if (node.IsNull()) return Kind::kNull;
  const std::string& tag = node.Tag();
  if (tag == "?") return yaml::ResolvePlain(node.Scalar());
  if (tag == "tag:yaml.org,2002:null" && yaml::ResolvePlain(node.Scalar()) == Kind::kNull) {
    return Kind::kNull;
  }
  if (tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int" ||
      tag == "tag:yaml.org,2002:float") {
    return yaml::ResolvePlain(node.Scalar());
  }
  return Kind::kString;
}

std::string ShortTag(const YAML::Node& node) {
  if (node.IsMap()) return "!!map";
  if (node.IsSequence()) return "!!seq";
  switch (ScalarKind(node)) {
    case Kind::kNull:
      return "!!null";
    case Kind::kBool:
      return "!!bool";
    case Kind::kInt:
      return "!!int";
    case Kind::kFloat:
      return "!!float";
    default:
      return "!!str";
  }
}

// A scalar's text for a message, cut after seven characters when long.
std::string Excerpt(std::string_view text) {
  if (text.size() <= 10) return std::string(text);
  size_t cut = 0;
  for (int chars = 0; chars < 7 && cut < text.size(); ++chars) {
    ++cut;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  }
  return std::string(text.substr(0, cut)) + "...";
}

bool IsTrueWord(std::string_view s) {
  for (std::string_view w : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
    if (s == w) return true;
  }
  return false;
}

bool IsFalseWord(std::string_view s) {
  for (std::string_view w : {"n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    if (s == w) return true;
  }
  return false;
}

class Decoder {
 public:
  void Root(const YAML::Node& node, Config& out) {
    Struct(node, "config.Config", [&](std::string_view key, const YAML::Node& value) {
      if (key == "auth") Auth(value, out.Auth);
      if (key == "defaults") Defaults(value, out.Defaults);
      if (key == "routing") Routing(value, out.Routing);
      if (key == "hooks") Hooks(value, out.Hooks);
      if (key == "mcp") MCP(value, out.MCP);
    });
  }

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void Auth(const YAML::Node& node, AuthConfig& out) {
    Struct(node, "config.AuthConfig", [&](std::string_view key, const YAML::Node& value) {
      if (key == "token") Text(value, out.Token);
      if (key == "base_url") Text(value, out.BaseURL);
      if (key == "user_email") Text(value, out.UserEmail);
    });
  }

  void Defaults(const YAML::Node& node, DefaultsConfig& out) {
    Struct(node, "config.DefaultsConfig", [&](std::string_view key, const YAML::Node& value) {
      if (key == "model") Text(value, out.Model);
      if (key == "theme") Text(value, out.Theme);
      if (key == "language") Text(value, out.Language);
    });
  }

  void Routing(const YAML::Node& node, RoutingConfig& out) {
    Struct(node, "config.RoutingConfig", [&](std::string_view key, const YAML::Node& value) {
      if (key == "pure_mode") Bool(value, out.PureMode);
      if (key == "prefer_speed") Bool(value, out.PreferSpeed);
    });
  }

  void Hooks(const YAML::Node& node, std::vector<Hook>& out) {
    List(node, "[]config.Hook", out, [&](const YAML::Node& item, Hook& hook) {
      Struct(item, "config.Hook", [&](std::string_view key, const YAML::Node& value) {
        if (key == "name") Text(value, hook.Name);
        if (key == "event") Text(value, hook.Event);
        if (key == "matcher") Matcher(value, hook.Matcher);
        if (key == "command") Text(value, hook.Command);
      });
    });
  }

  void MCP(const YAML::Node& node, MCPConfig& out) {
    Struct(node, "config.MCPConfig", [&](std::string_view key, const YAML::Node& value) {
      if (key != "servers") return;
      List(value, "[]config.MCPServer", out.Servers, [&](const YAML::Node& item, MCPServer& s) {
        Struct(item, "config.MCPServer", [&](std::string_view k, const YAML::Node& v) {
          if (k == "name") Text(v, s.Name);
          if (k == "command") Text(v, s.Command);
          if (k == "args") TextList(v, s.Args);
          if (k == "env") TextList(v, s.Env);
        });
      });
    });
  }

  void TextList(const YAML::Node& node, std::vector<std::string>& out) {
    List(node, "[]string", out,
         [&](const YAML::Node& item, std::string& text) { Text(item, text); });
  }

  // A mapping onto a record: null keeps the record as it is; every key with
  // a scalar name goes to `field`, which ignores the names it does not know.
  template <class Field>
  void Struct(const YAML::Node& node, std::string_view type, Field&& field) {
    Visit(node);
    if (node.IsNull()) return;
    if (!node.IsMap()) return TypeError(node, type);
    CheckDuplicateKeys(node);
    for (const auto& pair : node) {
      if (pair.first.IsScalar()) field(TextOf(pair.first), pair.second);
    }
  }

  // A list: null gives an empty list, a sequence replaces the default.
  template <class T, class Item>
  void List(const YAML::Node& node, std::string_view type, std::vector<T>& out, Item&& item) {
    Visit(node);
    if (node.IsNull()) return out.clear();
    if (!node.IsSequence()) return TypeError(node, type);
    out.clear();
    for (const YAML::Node& element : node) item(element, out.emplace_back());
  }

  // Any scalar is taken as its text ("model: 123" gives "123").
  void Text(const YAML::Node& node, std::string& out) {
    Visit(node);
    if (node.IsNull()) return;
    if (!node.IsScalar()) return TypeError(node, "string");
    out = TextOf(node);
  }

  // true/false in their YAML spellings, and the YAML 1.1 words (y, yes, on,
  // n, no, off) that hand-written files often use.
  void Bool(const YAML::Node& node, bool& out) {
    Visit(node);
    if (node.IsNull()) return;
    if (!node.IsScalar()) return TypeError(node, "bool");
    const std::string& text = node.Scalar();
    const Kind kind = ScalarKind(node);
    if (kind == Kind::kBool) {
      out = text[0] == 't' || text[0] == 'T';
    } else if (kind == Kind::kString && IsTrueWord(text)) {
      out = true;
    } else if (kind == Kind::kString && IsFalseWord(text)) {
      out = false;
    } else {
      TypeError(node, "bool");
    }
  }

  void Matcher(const YAML::Node& node, std::map<std::string, YamlValue>& out) {
    Visit(node);
    out.clear();
    if (node.IsNull()) return;
    if (!node.IsMap()) return TypeError(node, "map[string]any");
    CheckDuplicateKeys(node);
    for (const auto& pair : node) {
      if (auto key = KeyText(pair.first)) out[*key] = Value(pair.second, 1);
    }
  }

  // A value of any kind, as read.
  YamlValue Value(const YAML::Node& node, int depth) {
    Visit(node);
    if (depth > kMaxValueDepth) {
      throw Abort{"yaml: exceeded max depth of " + std::to_string(kMaxValueDepth)};
    }
    YamlValue value;
    if (node.IsSequence()) {
      value.kind = Kind::kSequence;
      for (const YAML::Node& element : node) value.items.push_back(Value(element, depth + 1));
    } else if (node.IsMap()) {
      value.kind = Kind::kMapping;
      CheckDuplicateKeys(node);
      for (const auto& pair : node) {
        if (auto key = KeyText(pair.first)) {
          value.members.emplace_back(std::move(*key), Value(pair.second, depth + 1));
        }
      }
      std::sort(value.members.begin(), value.members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
    } else if (node.IsScalar()) {
      value.kind = ScalarKind(node);
      if (value.kind != Kind::kNull) value.scalar = TextOf(node);
    }
    return value;
  }

  // A map key as text: scalars as written, null as empty text.
  std::optional<std::string> KeyText(const YAML::Node& key) {
    if (key.IsNull()) return std::string();
    if (key.IsScalar()) return TextOf(key);
    TypeError(key, "string");
    return std::nullopt;
  }

  void CheckDuplicateKeys(const YAML::Node& node) {
    std::unordered_map<std::string, int> first_line;
    for (const auto& pair : node) {
      const YAML::Node& key = pair.first;
      if (!key.IsScalar() && !key.IsNull()) continue;
      const auto [seen, inserted] = first_line.emplace(TextOf(key), LineOf(key));
      if (inserted) continue;
      errors_.push_back("line " + std::to_string(LineOf(key)) + ": mapping key " +
                        yaml::DoubleQuoted(TextOf(key)) + " already defined at line " +
                        std::to_string(seen->second));
    }
  }

  void TypeError(const YAML::Node& node, std::string_view type) {
    std::string text =
        "line " + std::to_string(LineOf(node)) + ": cannot unmarshal " + ShortTag(node);
    if (node.IsScalar()) text += " `" + Excerpt(TextOf(node)) + "`";
    text += " into ";
    text += type;
    errors_.push_back(std::move(text));
  }

  // Counts every node decoded, aliases expanded each time they are used.
  void Visit(const YAML::Node&) {
    if (++visited_ > kMaxVisitedNodes) throw Abort{"yaml: document contains excessive aliasing"};
  }

  std::vector<std::string> errors_;
  size_t visited_ = 0;
};

std::string JoinUnmarshalErrors(const std::vector<std::string>& errors) {
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& e : errors) text += "\n  " + e;
  return text;
}

}  // namespace

core::Result<Config> DecodeConfig(std::string_view yaml) {
  Config cfg = DefaultConfig();
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    Decoder decoder;
    decoder.Root(root, cfg);
    if (!decoder.errors().empty()) return core::Fail(JoinUnmarshalErrors(decoder.errors()));
  } catch (const Abort& abort) {
    return core::Fail(abort.text);
  } catch (const YAML::DeepRecursion& e) {
    return core::Fail("yaml: nesting deeper than " + std::to_string(kParserNestingLimit) +
                      " levels at line " + std::to_string(e.mark.line + 1));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return core::Fail("yaml: " + e.msg);
    return core::Fail("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  } catch (const std::exception& e) {
    return core::Fail(std::string("yaml: ") + e.what());
  }
  return cfg;
}

}  // namespace vantler::config
