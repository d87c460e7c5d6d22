// Reading configuration bytes: defaults for what the file leaves out, the
// type rules, duplicate keys, syntax errors and hostile documents.
#include <gtest/gtest.h>

#include <string>

#include "config/codec.hpp"

namespace vantler::config {
namespace {

// Feeds YAML text to DecodeConfig and compares either the resulting Config or the exact error
// text. Tests of accepted input mostly go through Decoded, which records a failure and falls back
// to an empty Config, so the caller's comparison still runs. Tests of rejected input go through
// DecodeError, which turns the failed result into its message. Expected configs start from
// DefaultConfig() and change just the fields the YAML names, so a default lost in decoding shows
// up as a difference. The tests share no state and can run in any order.
Config Decoded(const std::string& yaml) {
  auto cfg = DecodeConfig(yaml);
  EXPECT_TRUE(cfg) << cfg.error().text();
  return cfg.value_or(Config{});
}

// An unexpected success gives an empty string, because error() is read only from a failed result;
// the caller's comparison with the expected text then fails too.
std::string DecodeError(const std::string& yaml) {
  auto cfg = DecodeConfig(yaml);
  EXPECT_FALSE(cfg) << "decoded without error: " << yaml;
  return cfg ? std::string() : cfg.error().text();
}

TEST(Decode, EmptyAndCommentOnlyFilesGiveDefaults) {
  EXPECT_EQ(Decoded(""), DefaultConfig());
  EXPECT_EQ(Decoded("# nothing here\n\n"), DefaultConfig());
  EXPECT_EQ(Decoded("~\n"), DefaultConfig());
}

// The sections and the keys in them come in mixed order, and the whole Config is compared, so a
// field that was not given must still hold its default.
TEST(Decode, GivenKeysReplaceDefaultsInAnyOrder) {
  const Config cfg = Decoded(
      "routing:\n  prefer_speed: yes\n  pure_mode: On\n"
      "defaults:\n  language: en\n  model: m1\n"
      "auth:\n  user_email: a@b.c\n  token: t0k\n");
  Config want = DefaultConfig();
  want.Routing = {.PureMode = true, .PreferSpeed = true};
  want.Defaults.Model = "m1";
  want.Defaults.Language = "en";
  want.Auth.UserEmail = "a@b.c";
  want.Auth.Token = "t0k";
  EXPECT_EQ(cfg, want);
}

TEST(Decode, OnlyModelGiven) {
  Config want = DefaultConfig();
  want.Defaults.Model = "gpt-x";
  EXPECT_EQ(Decoded("defaults:\n    model: gpt-x\n"), want);
}

TEST(Decode, BooleanSpellings) {
  for (const char* yes :
       {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "\"yes\""}) {
    // The last spelling is a quoted string, so quoting does not stop a boolean word from being
    // accepted for a boolean field.
    EXPECT_TRUE(Decoded(std::string("routing: {pure_mode: ") + yes + "}").Routing.PureMode) << yes;
  }
  for (const char* no :
       {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    const Config cfg =
        Decoded(std::string("routing:\n  pure_mode: ") + no + "\n  prefer_speed: " + no + "\n");
    EXPECT_FALSE(cfg.Routing.PureMode) << no;
  }
}

// The source spelling must survive: 1.50 keeps its trailing zero, which a round trip through a
// number would lose. The quoted tilde is text, whereas a plain one is null and leaves the default
// in place.
TEST(Decode, ScalarsOfAnyKindAreTakenAsText) {
  EXPECT_EQ(Decoded("defaults:\n  model: 123\n").Defaults.Model, "123");
  EXPECT_EQ(Decoded("defaults:\n  model: true\n").Defaults.Model, "true");
  EXPECT_EQ(Decoded("defaults:\n  model: 1.50\n").Defaults.Model, "1.50");
  EXPECT_EQ(Decoded("defaults:\n  model: \"~\"\n").Defaults.Model, "~");
}

TEST(Decode, NullKeepsDefaultsAndEmptiesCollections) {
  const Config cfg = Decoded(
      "auth:\n  base_url:\n"
      "defaults:\n  model: ~\n  theme: null\n"
      "routing:\n  pure_mode:\n"
      "hooks:\n"
      "mcp:\n  servers: ~\n");
  EXPECT_EQ(cfg, DefaultConfig());
  EXPECT_EQ(Decoded("auth:\ndefaults:\nrouting:\nmcp:\n"), DefaultConfig());
  const Config hooks = Decoded("hooks:\n  - name: h\n    matcher:\n    command: c\n");
  // Asserted rather than expected, since the next line indexes the list. A null matcher leaves the
  // hook itself in place.
  ASSERT_EQ(hooks.Hooks.size(), 1u);
  EXPECT_TRUE(hooks.Hooks[0].Matcher.empty());
}

// Covers an unknown key at the top level, inside a section and inside a list item; the known keys
// beside them must still be read.
TEST(Decode, UnknownKeysAreIgnored) {
  const Config cfg = Decoded(
      "extra: {a: [1, 2]}\n"
      "auth:\n  base_url: http://x\n  other: 1\n"
      "hooks:\n  - name: h\n    when: later\n");
  EXPECT_EQ(cfg.Auth.BaseURL, "http://x");
  ASSERT_EQ(cfg.Hooks.size(), 1u);
  EXPECT_EQ(cfg.Hooks[0].Name, "h");
}

TEST(Decode, MatcherKeepsKindsAndNesting) {
  const Config cfg = Decoded(
      "hooks:\n"
      "  - name: n\n"
      "    event: e\n"
      "    matcher:\n"
      "      z: 1\n"
      "      a: \"1\"\n"
      "      f: 2.5\n"
      "      b: false\n"
      "      s: [x, 2, {k: v}]\n"
      "      m: {q: ~, p: [], o: {}}\n"
      "    command: c\n");
  ASSERT_EQ(cfg.Hooks.size(), 1u);
  const auto& m = cfg.Hooks[0].Matcher;
  using K = YamlValue::Kind;
  // The number stays as its source text and only the kind tells it from the quoted "1" under a.
  EXPECT_EQ(m.at("z"), (YamlValue{.kind = K::kInt, .scalar = "1", .items = {}, .members = {}}));
  EXPECT_EQ(m.at("a").kind, K::kString);
  EXPECT_EQ(m.at("f").kind, K::kFloat);
  EXPECT_EQ(m.at("b").kind, K::kBool);
  ASSERT_EQ(m.at("s").items.size(), 3u);
  EXPECT_EQ(m.at("s").items[1].kind, K::kInt);
  EXPECT_EQ(m.at("s").items[2].members[0].first, "k");
  const YamlValue& nested = m.at("m");
  ASSERT_EQ(nested.members.size(), 3u);
  // The source order is q, p, o, so sorting puts o at index 0 and the null q at index 2.
  EXPECT_EQ(nested.members[0].first, "o") << "nested keys come sorted";
  EXPECT_EQ(nested.members[2].second.kind, K::kNull);
}

// One rejected document; name becomes the suffix of the generated test's name, so it must be
// unique and a valid identifier part.
struct Failure {
  const char* name;
  const char* yaml;
  const char* error;
};

class DecodeFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(DecodeFailure, GivesTheReadersText) {
  EXPECT_EQ(DecodeError(GetParam().yaml), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFailure,
    ::testing::Values(
        Failure{"NotABoolean", "auth:\n  base_url: x\n\n\n\n\nrouting:\n  pure_mode: maybe\n",
                "yaml: unmarshal errors:\n  line 8: cannot unmarshal !!str `maybe` into bool"},
        Failure{"NumberForBoolean", "routing:\n  prefer_speed: 1\n",
                "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `1` into bool"},
        Failure{
            "DuplicateKey", "defaults:\n  model: a\n  theme: t\n  model: b\n",
            "yaml: unmarshal errors:\n  line 4: mapping key \"model\" already defined at line 2"},
        Failure{
            "DuplicateSection", "auth: {}\nauth: {}\n",
            "yaml: unmarshal errors:\n  line 2: mapping key \"auth\" already defined at line 1"},
        Failure{"ListForText", "defaults:\n  model: [a, b]\n",
                "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
        Failure{"MappingForText", "auth:\n  base_url:\n    x: 1\n",
                "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!map into string"},
        Failure{
            "TextForList", "hooks: none\n",
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `none` into []config.Hook"},
        Failure{"TextForSection", "routing: fast-as-possible\n",
                "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `fast-as...` into "
                "config.RoutingConfig"},
        Failure{
            "MappingForList", "mcp:\n  servers:\n    a: b\n",
            "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!map into []config.MCPServer"},
        Failure{
            "TextForMatcher", "hooks:\n- matcher: x\n",
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `x` into map[string]any"},
        Failure{
            "TopLevelText", "hello\n",
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into config.Config"},
        Failure{"SeveralFaults", "routing:\n  pure_mode: maybe\n  prefer_speed: [1]\n",
                "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool\n"
                "  line 3: cannot unmarshal !!seq into bool"},
        Failure{"UnclosedFlow", "auth: {base_url: x\n", "yaml: line 2: end of map flow not found"},
        Failure{"MatcherCycle", "hooks:\n- matcher: &a {k: *a}\n",
                "yaml: exceeded max depth of 100"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, SyntaxErrorsNameTheLine) {
  const std::string error = DecodeError("auth:\n  base_url: x\n bad: [\n");
  // rfind with position 0 can match only at the start, so this is a prefix check; the line number
  // itself is left open.
  EXPECT_EQ(error.rfind("yaml: line ", 0), 0u) << error;
}

// Deep nesting used to fail as "yaml: line 3: bad file"; the error now names
// the limit and where it was reached. Nesting up to the limit is read.
TEST(Decode, NestingBeyondTheLimitIsNamed) {
  const auto flow = [](int levels) {
    return "auth: {}\n#\nx: " + std::string(static_cast<size_t>(levels), '[') +
           std::string(static_cast<size_t>(levels), ']') + "\n";
  };
  const auto block = [](int levels) {
    std::string text = "auth: {}\n";
    for (int i = 0; i < levels; ++i) text += std::string(static_cast<size_t>(i), ' ') + "k:\n";
    return text;
  };
  EXPECT_TRUE(DecodeConfig(flow(497)));
  EXPECT_TRUE(DecodeConfig(block(497)));
  EXPECT_EQ(DecodeError(flow(1000)), "yaml: nesting deeper than 497 levels at line 3");
  EXPECT_EQ(DecodeError(block(1000)), "yaml: nesting deeper than 497 levels at line 500");
  // The brackets are never closed, yet the nesting limit has to be reported rather than the
  // missing end.
  EXPECT_EQ(DecodeError(std::string(100000, '[')),
            "yaml: nesting deeper than 497 levels at line 1");
}

TEST(Decode, HostileDocumentsFailCleanly) {
  // An alias bomb under the matcher: each level doubles the expansion.
  std::string bomb = "hooks:\n- matcher:\n    l0: &l0 [x, x]\n";
  // Each list names the one before it twice, so l1 stands for 4 scalars and l39 for 2^40, from a
  // text of about forty short lines. Decoding has to give up before expanding that.
  for (int i = 1; i < 40; ++i) {
    bomb += "    l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" +
            std::to_string(i - 1) + ", *l" + std::to_string(i - 1) + "]\n";
  }
  EXPECT_EQ(DecodeError(bomb), "yaml: document contains excessive aliasing");
  // Binary bytes.
  std::string binary;
  // 37 is odd, so i * 37 modulo 256 runs through every byte value once per 256 steps, twice in
  // all, starting with a zero byte. The result is discarded: the call only has to return, with or
  // without an error.
  for (int i = 0; i < 512; ++i) binary.push_back(static_cast<char>(i * 37));
  (void)DecodeConfig(binary);
}

}  // namespace
}  // namespace vantler::config
