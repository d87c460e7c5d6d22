// Save then load gives back the same record for any text, and an independent
// YAML reader (Python's yaml module) reads the written files to the same
// values. Nasty texts go into every text field, matcher keys and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "config/codec.hpp"
#include "config/config.hpp"
#include "config/home_fixture.hpp"

namespace vantler::config {
namespace {

using Kind = YamlValue::Kind;
using nlohmann::json;

// Puts awkward texts into every text field of a Config and checks the written YAML twice: the
// project's own reader must give back an equal record, and Python must see the values that
// ExpectedDocument builds from the record. WithTextEverywhere makes the record; the round-trip
// tests keep records and paths in parallel lists, so that one Python run at the end can check the
// files by index. Random texts skip the disk for the first check and use EncodeConfig and
// DecodeConfig directly. The Encode tests fix the exact layout, which a round trip cannot see.
const std::vector<std::string>& NastyTexts() {
  // clang-format off
  static const std::vector<std::string> texts = {
      "", " ", "true", "True", "FALSE", "yes", "No", "on", "OFF", "y", "n", "~", "null", "Null",
      "0", "1", "-1", "+1", "007", "08", "0x1F", "0o17", "0b101", "1e3", "1.5", ".5", "1.",
      "-.inf", ".NaN", "1_000", "12:30", "190:20:30.15", "2026-12-15", "2026-12-15T10:00:00Z",
      "2001-1-1 10:00:00", "1.2.3", " lead", "trail ", "a: b", "key:", "a #b", "#c", "'single'",
      "\"double\"", "back\\slash", "\\n", "line1\nline2", "ends\n", "ends\n\n\n", "\nstarts",
      "  indented\nx", "x\n  y\n", "spaces  \nnext", "a\n\n\nb", "\n", "\n\n", " \n ", "tab\there",
      "\t", " \t", "a\r\nb", "\x01ctl", "del\x7f", "nel\u0085", "ls\u2028", "bom\ufeff", "nbsp\u00a0",
      "中文 Ä ö 😀", "-", "- item", "--", "---", "...", "[x]", "{a: b}", "a,b", "*alias", "&anchor",
      "!tag", "|", ">", "%", "@", "`", "?", "? q", ":", ",", "=", "<<", "#", "a #",
      "http://x.y/z?q=1#frag&r=[2]", "\"", "'", "a'b\"c", std::string(3000, 'w') + " end",
      std::string(1200, 'q') + "\n"};
  // clang-format on
  return texts;
}

// A record that holds `text` in every text field, in matcher keys and values
// and in lists, beside matcher values of the other kinds.
Config WithTextEverywhere(const std::string& text) {
  Config cfg = DefaultConfig();
  cfg.Auth.BaseURL = cfg.Auth.UserEmail = text;
  cfg.Defaults.Model = cfg.Defaults.Theme = cfg.Defaults.Language = text;
  // Differs from the default false, so a reader that lost the value and fell back to the defaults
  // would be noticed.
  cfg.Routing.PureMode = true;
  const YamlValue str{.kind = Kind::kString, .scalar = text, .items = {}, .members = {}};
  const YamlValue num{.kind = Kind::kInt, .scalar = "42", .items = {}, .members = {}};
  const YamlValue real{.kind = Kind::kFloat, .scalar = "2.5", .items = {}, .members = {}};
  const YamlValue yes{.kind = Kind::kBool, .scalar = "true", .items = {}, .members = {}};
  const YamlValue null{};
  const YamlValue empty_list{.kind = Kind::kSequence, .scalar = {}, .items = {}, .members = {}};
  const YamlValue empty_map{.kind = Kind::kMapping, .scalar = {}, .items = {}, .members = {}};
  // A mapping inside a list, with `text` as a key as well (sorted, as read).
  YamlValue inner{.kind = Kind::kMapping, .scalar = {}, .items = {}, .members = {{"k", str}}};
  // A second "k" would make a duplicate key, which YAML does not allow in a mapping.
  if (text != "k") inner.members.emplace_back(text, null);
  std::sort(inner.members.begin(), inner.members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  YamlValue list{.kind = Kind::kSequence, .scalar = {}, .items = {str, num, inner}, .members = {}};
  YamlValue deep{.kind = Kind::kSequence, .scalar = {}, .items = {list, empty_list}, .members = {}};
  Hook hook{.Name = text, .Event = text, .Matcher = {}, .Command = text};
  hook.Matcher = {{text, str}, {"\x01n", num},    {"f", real},      {"b", yes}, {"l", list},
                  {"d", deep}, {"e", empty_list}, {"o", empty_map}, {"z", null}};
  // The second hook and server leave their optional parts empty; those lines are left out of the
  // file and must load back as empty.
  cfg.Hooks = {hook, Hook{.Name = "plain", .Event = "", .Matcher = {}, .Command = text}};
  cfg.MCP.Servers = {
      MCPServer{.Name = text, .Command = text, .Args = {text, "x", text}, .Env = {text}},
      MCPServer{.Name = "", .Command = "", .Args = {}, .Env = {}}};
  return cfg;
}

// Follows the tree recursively and turns scalar texts into typed JSON, so the comparison is by
// value: a kInt with the text 42 becomes the number 42, while a kString with the text 1 stays a
// string. A writer that forgot the quotes around such a string would therefore be caught by the
// Python check.
json ToJson(const YamlValue& v) {
  switch (v.kind) {
    case Kind::kNull:
      return nullptr;
    case Kind::kBool:
      return v.scalar == "true";
    case Kind::kInt:
      return std::stoll(v.scalar);
    case Kind::kFloat:
      return std::stod(v.scalar);
    case Kind::kString:
      return v.scalar;
    case Kind::kSequence: {
      json out = json::array();
      for (const YamlValue& item : v.items) out.push_back(ToJson(item));
      return out;
    }
    case Kind::kMapping: {
      json out = json::object();
      for (const auto& [key, member] : v.members) out[key] = ToJson(member);
      return out;
    }
  }
  return nullptr;
}

// What a YAML reader should see in the file written for `cfg`.
json ExpectedDocument(const Config& cfg) {
  json auth = {{"base_url", cfg.Auth.BaseURL}};
  // The writer leaves out an empty email, matcher, args or env, so the expected document must lack
  // those keys too. Name, event and command are there even when empty.
  if (!cfg.Auth.UserEmail.empty()) auth["user_email"] = cfg.Auth.UserEmail;
  json hooks = json::array();
  for (const Hook& h : cfg.Hooks) {
    json hook = {{"name", h.Name}, {"event", h.Event}, {"command", h.Command}};
    if (!h.Matcher.empty()) {
      hook["matcher"] = json::object();
      for (const auto& [key, value] : h.Matcher) hook["matcher"][key] = ToJson(value);
    }
    hooks.push_back(hook);
  }
  json servers = json::array();
  for (const MCPServer& s : cfg.MCP.Servers) {
    json server = {{"name", s.Name}, {"command", s.Command}};
    if (!s.Args.empty()) server["args"] = s.Args;
    if (!s.Env.empty()) server["env"] = s.Env;
    servers.push_back(server);
  }
  return {
      {"auth", auth},
      {"defaults",
       {{"model", cfg.Defaults.Model},
        {"theme", cfg.Defaults.Theme},
        {"language", cfg.Defaults.Language}}},
      {"routing", {{"pure_mode", cfg.Routing.PureMode}, {"prefer_speed", cfg.Routing.PreferSpeed}}},
      {"hooks", hooks},
      {"mcp", {{"servers", servers}}}};
}

// Python's yaml module reads every file; gives one document per file.
json ReadWithPython(const std::vector<std::string>& paths) {
  // One Python process reads all the files. Paths go into the command unquoted, so they must hold
  // no spaces or shell characters, which is true of the fixture's directory and the file names
  // used here.
  std::string command =
      "python3 -c 'import sys, json, yaml\n"
      "load = getattr(yaml, \"CSafeLoader\", yaml.SafeLoader)\n"
      "docs = [yaml.load(open(p, encoding=\"utf-8\"), Loader=load) for p in sys.argv[1:]]\n"
      "print(json.dumps(docs))'";
  for (const std::string& p : paths) command += " " + p;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return nullptr;
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (::pclose(pipe) != 0) return nullptr;
  // With false as the last argument, bad JSON gives a discarded value instead of an exception.
  // Like the null returned above, that is not an array, so the callers' is_array check covers
  // these failures too.
  return json::parse(out, nullptr, false);
}

// Joins 0 to 8 pieces, so signs that are harmless alone can meet: three "-" give "---", and "0x"
// before "7" gives "0x7". Taking the remainder of mt19937's output, rather than using a standard
// distribution, gives the same texts with every library.
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a",      "Z",    "7",    "0",          ".",  "-",    "_",    ":",  " ",      "  ",
      "#",      "'",    "\"",   "\\",         "\n", "\t",   "\r",   "[",  "]",      "{",
      "}",      ",",    "?",    "!",          "&",  "*",    "|",    ">",  "%",      "@",
      "`",      "~",    "e",    "x",          "0x", "true", "null", "中", "\u0085", "\u2028",
      "\u0080", "\x1b", "\xff", "2026-01-02", ": ", " #",   "|-"};
  std::string text;
  const size_t n = rng() % 9;
  for (size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
  return text;
}

// Invalid UTF-8 cannot be written as YAML: the writer puts U+FFFD there.
bool IsValidUtf8(const std::string& s) {
  // One dump puts U+FFFD in place of bad bytes and the other drops them, so the two are equal only
  // when nothing was bad: "a\xff" gives a plus the replacement character in one and a alone in the
  // other.
  const std::string replaced = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  return replaced == json(s).dump(-1, ' ', false, json::error_handler_t::ignore);
}

using RoundTrip = testing::HomeTest;

TEST_F(RoundTrip, NastyTextsSurviveSaveAndLoadAndReadTheSameInPython) {
  std::filesystem::create_directories(ConfigDir());
  std::vector<std::string> written;
  std::vector<Config> records;
  for (size_t i = 0; i < NastyTexts().size(); ++i) {
    const Config cfg = WithTextEverywhere(NastyTexts()[i]);
    ASSERT_TRUE(Save(cfg));
    const auto loaded = Load();
    ASSERT_TRUE(loaded) << loaded.error().text() << "\n" << ReadAll(ConfigPath()).substr(0, 1500);
    EXPECT_TRUE(loaded->config == cfg) << "text #" << i << "\n"
                                       << ReadAll(ConfigPath()).substr(0, 1500);
    const std::string copy = home_ + "/case" + std::to_string(i) + ".yaml";
    // Save writes the same config.yaml in each round, so a copy is kept for the Python run after
    // the loop.
    std::filesystem::copy_file(ConfigPath(), copy);
    written.push_back(copy);
    records.push_back(cfg);
  }
  const json docs = ReadWithPython(written);
  ASSERT_TRUE(docs.is_array()) << "python3 could not read the files";
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(docs[i], ExpectedDocument(records[i])) << "text #" << i << "\n"
                                                     << ReadAll(written[i]).substr(0, 1500);
  }
}

TEST_F(RoundTrip, RandomTextsSurviveBothReaders) {
  // A fixed seed gives the same 200 texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> written;
  std::vector<Config> records;
  for (int i = 0; i < 200; ++i) {
    const std::string text = RandomText(rng);
    // The writer replaces invalid bytes, so such a text could not come back equal.
    if (!IsValidUtf8(text)) continue;
    const Config cfg = WithTextEverywhere(text);
    const std::string bytes = EncodeConfig(cfg);
    const auto decoded = DecodeConfig(bytes);
    ASSERT_TRUE(decoded) << decoded.error().text() << "\n" << bytes;
    ASSERT_TRUE(*decoded == cfg) << bytes;
    // Every valid text goes through the project's own reader, but only every fourth index goes on
    // to Python: at most 50 files for 200 rounds.
    if (i % 4 != 0) continue;
    written.push_back(home_ + "/random" + std::to_string(i) + ".yaml");
    std::ofstream(written.back(), std::ios::binary) << bytes;
    records.push_back(cfg);
  }
  const json docs = ReadWithPython(written);
  ASSERT_TRUE(docs.is_array()) << "python3 could not read the files";
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(docs[i], ExpectedDocument(records[i])) << ReadAll(written[i]);
  }
}

TEST(Encode, TextsStayPlainWhereTheyCan) {
  Config cfg = DefaultConfig();
  cfg.Defaults.Model = "gpt-4o mini";
  // Starts with a digit but is not a number, like 1.2.3 with its two dots below; the URL's colons
  // have no space after them. None of them needs quotes.
  cfg.Defaults.Theme = "4o";
  cfg.Defaults.Language = "1.2.3";
  cfg.Auth.BaseURL = "http://127.0.0.1:8080/v1";
  const std::string bytes = EncodeConfig(cfg);
  EXPECT_NE(bytes.find("    model: gpt-4o mini\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("    theme: 4o\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("    language: 1.2.3\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("    base_url: http://127.0.0.1:8080/v1\n"), std::string::npos) << bytes;
}

TEST(Encode, LayoutOfHooksServersAndBlocks) {
  Config cfg = DefaultConfig();
  YamlValue tools{.kind = Kind::kSequence, .scalar = {}, .items = {}, .members = {}};
  tools.items = {YamlValue{.kind = Kind::kString, .scalar = "Bash", .items = {}, .members = {}},
                 YamlValue{.kind = Kind::kInt, .scalar = "3", .items = {}, .members = {}}};
  // Keys of a matcher come out sorted, on before tools. "on" and "yes" get quotes because YAML 1.1
  // readers take them for booleans, while the kInt 3 stays bare.
  cfg.Hooks = {
      Hook{.Name = "fmt",
           .Event = "",
           .Matcher = {{"tools", tools},
                       {"on",
                        YamlValue{
                            .kind = Kind::kString, .scalar = "yes", .items = {}, .members = {}}}},
           .Command = "line one\nline two\n"},
      Hook{.Name = "b", .Event = "e", .Matcher = {}, .Command = "  lead\nx"}};
  cfg.MCP.Servers = {MCPServer{.Name = "fs", .Command = "srv", .Args = {"-v", "."}, .Env = {}}};
  // A text with line breaks becomes a literal block. The first command ends in one newline, so a
  // bare | is enough; the second starts with spaces and has no final newline, hence |2-. Lines
  // nested under a key start at the next multiple of four: under column 6 at 8, under 8 and 10 at
  // 12.
  EXPECT_EQ(EncodeConfig(cfg),
            "auth:\n"
            "    base_url: https://api.vantler.ai\n"
            "defaults:\n"
            "    model: claude-opus-4-7\n"
            "    theme: dark\n"
            "    language: zh-CN\n"
            "routing:\n"
            "    pure_mode: false\n"
            "    prefer_speed: false\n"
            "hooks:\n"
            "    - name: fmt\n"
            "      event: \"\"\n"
            "      matcher:\n"
            "        \"on\": \"yes\"\n"
            "        tools:\n"
            "            - Bash\n"
            "            - 3\n"
            "      command: |\n"
            "        line one\n"
            "        line two\n"
            "    - name: b\n"
            "      event: e\n"
            "      command: |2-\n"
            "          lead\n"
            "        x\n"
            "mcp:\n"
            "    servers:\n"
            "        - name: fs\n"
            "          command: srv\n"
            "          args:\n"
            "            - \"-v\"\n"
            "            - .\n");
}

}  // namespace
}  // namespace vantler::config
