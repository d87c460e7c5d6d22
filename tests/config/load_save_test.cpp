// Loading and saving the user configuration file against a private HOME:
// the first-use file, the strict reading rules, and the failure texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.hpp"
#include "config/home_fixture.hpp"

namespace vantler::config {
namespace {

using testing::HomeTest;

// Runs Load, Save and Path against real files under the fixture's temporary HOME and compares what
// they leave on disk, often byte for byte with this text. A test either starts with no file, so
// that Load has to create it, or plants one with WriteConfig. Apart from the decode errors,
// failures come from a missing directory or the wrong kind of entry at a path, not from
// permissions, so they also occur for root.
constexpr char kFirstUseFile[] =
    "auth:\n"
    "    base_url: https://api.vantler.ai\n"
    "defaults:\n"
    "    model: claude-opus-4-7\n"
    "    theme: dark\n"
    "    language: zh-CN\n"
    "routing:\n"
    "    pure_mode: false\n"
    "    prefer_speed: false\n"
    "hooks: []\n"
    "mcp:\n"
    "    servers: []\n";

using ConfigFile = HomeTest;

TEST_F(ConfigFile, FirstLoadWritesTheDefaultsWithPrivateModes) {
  const auto result = Load();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(result->save_warning);
  EXPECT_EQ(result->config, DefaultConfig());
  EXPECT_EQ(ReadAll(ConfigPath()), kFirstUseFile);
  EXPECT_EQ(ModeOf(ConfigDir()), 0700u);
  EXPECT_EQ(ModeOf(ConfigPath()), 0600u);

  // A second load reads the file and leaves it alone.
  const auto before = std::filesystem::last_write_time(ConfigPath());
  const auto again = Load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->config, DefaultConfig());
  // A rewrite with the same bytes would leave the contents equal, so the modification time is
  // compared instead.
  EXPECT_EQ(std::filesystem::last_write_time(ConfigPath()), before);
}

TEST_F(ConfigFile, DefaultsHoldTheServiceValues) {
  const Config cfg = DefaultConfig();
  EXPECT_EQ(cfg.Auth.BaseURL, "https://api.vantler.ai");
  EXPECT_EQ(cfg.Defaults.Model, "claude-opus-4-7");
  EXPECT_EQ(cfg.Defaults.Theme, "dark");
  EXPECT_EQ(cfg.Defaults.Language, "zh-CN");
  EXPECT_FALSE(cfg.Routing.PureMode);
  EXPECT_TRUE(cfg.Hooks.empty());
  EXPECT_TRUE(cfg.MCP.Servers.empty());
}

TEST_F(ConfigFile, PathFollowsHomeAndIsRelativeWithoutIt) {
  EXPECT_EQ(Path(), home_ + "/.vantler/config.yaml");
  ::setenv("HOME", "", 1);
  // Empty and unset HOME are treated alike: the path gets no leading slash, so it does not point
  // into the root directory.
  EXPECT_EQ(Path(), ".vantler/config.yaml");
  ::unsetenv("HOME");
  EXPECT_EQ(Path(), ".vantler/config.yaml");
}

TEST_F(ConfigFile, LoginEmailLineFollowsBaseURLAndGoesAgainOnLogout) {
  Config cfg = DefaultConfig();
  cfg.Auth.UserEmail = "dev@example.com";
  cfg.Auth.Token = "secret-token";
  // Load makes the directory on first use but Save does not, so it has to exist before this call.
  std::filesystem::create_directories(ConfigDir());
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(cfg.Auth.Token, "secret-token") << "the caller's record keeps its token";
  std::string expected = kFirstUseFile;
  // The first "defaults:" is where the auth block ends, so the line lands right after base_url.
  // Since the whole file is compared, this also shows that the token is not written.
  expected.insert(expected.find("defaults:"), "    user_email: dev@example.com\n");
  EXPECT_EQ(ReadAll(ConfigPath()), expected);

  // An empty address drops the whole line; it is not written as an empty string.
  cfg.Auth.UserEmail.clear();
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(ReadAll(ConfigPath()), kFirstUseFile);
}

TEST_F(ConfigFile, SaveKeepsModeOfExistingFileAndCreatesNoDirectory) {
  WriteConfig("defaults:\n  model: x\n");
  ASSERT_EQ(::chmod(ConfigPath().c_str(), 0640), 0);
  ASSERT_TRUE(Save(DefaultConfig()));
  EXPECT_EQ(ModeOf(ConfigPath()), 0640u);

  std::filesystem::remove_all(ConfigDir());
  const core::Status saved = Save(DefaultConfig());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "open " + ConfigPath() + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(ConfigDir()));
}

TEST_F(ConfigFile, EmptyFileGivesDefaultsAndStaysEmpty) {
  // A file of zero bytes still counts as present, so Load does not take the first-use path that
  // writes the defaults.
  WriteConfig("");
  const auto result = Load();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->config, DefaultConfig());
  EXPECT_EQ(ReadAll(ConfigPath()), "");
}

TEST_F(ConfigFile, HandEditedFileIsRewrittenInOrderWithoutForeignKeys) {
  WriteConfig(
      "# my settings\n"
      "mcp:\n"
      "  servers: []  # none yet\n"
      "defaults:\n"
      "  language: 'en'\n"
      "  colour: blue\n"
      "auth:\n"
      "  token: do-not-keep\n"
      "  user_email: \"me@example.com\"\n"
      "  base_url: https://gw.example.com\n"
      "unknown_section:\n"
      "  a: 1\n");
  const auto result = Load();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->config.Auth.Token, "do-not-keep") << "read, though nothing uses it";
  // Missing keys were filled from the defaults one by one: the defaults section holds only a known
  // language here, yet model and theme come out with their default values. Save writes in its own
  // order and drops the comments, the unknown keys and the token.
  ASSERT_TRUE(Save(result->config));
  EXPECT_EQ(ReadAll(ConfigPath()),
            "auth:\n"
            "    base_url: https://gw.example.com\n"
            "    user_email: me@example.com\n"
            "defaults:\n"
            "    model: claude-opus-4-7\n"
            "    theme: dark\n"
            "    language: en\n"
            "routing:\n"
            "    pure_mode: false\n"
            "    prefer_speed: false\n"
            "hooks: []\n"
            "mcp:\n"
            "    servers: []\n");
}

TEST_F(ConfigFile, NullListsAndEmptyMatcherAreWrittenBackEmpty) {
  WriteConfig("hooks:\nmcp:\n  servers:\n");
  auto result = Load();
  ASSERT_TRUE(result);
  result->config.Hooks.push_back(Hook{.Name = "h", .Event = "", .Matcher = {}, .Command = "c"});
  ASSERT_TRUE(Save(result->config));
  const std::string text = ReadAll(ConfigPath());
  // The search text runs from hooks to mcp without a gap, so it also shows that an empty matcher
  // gets no line while an empty event is kept as a quoted empty string.
  EXPECT_NE(text.find("hooks:\n    - name: h\n      event: \"\"\n      command: c\nmcp:\n"),
            std::string::npos)
      << text;
}

TEST_F(ConfigFile, DecodeFailureIsWrappedAndFileLeftAlone) {
  const std::string bad = "routing:\n  pure_mode: maybe\n";
  WriteConfig(bad);
  const auto result = Load();
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().text(),
      "解析配置: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(ReadAll(ConfigPath()), bad);

  WriteConfig("defaults:\n  model: a\n  model: b\n");
  const auto twice = Load();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(),
            "解析配置: yaml: unmarshal errors:\n  line 3: mapping key \"model\" already defined at "
            "line 2");
}

TEST_F(ConfigFile, UnreadableFileIsWrapped) {
  // This makes config.yaml itself a directory, and the error names the read, not the open.
  std::filesystem::create_directories(ConfigPath());
  const auto result = Load();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "读取配置: read " + ConfigPath() + ": is a directory");
}

TEST_F(ConfigFile, UncreatableDirectoryGivesNoRecord) {
  std::ofstream(ConfigDir()) << "a file in the way";
  const auto result = Load();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "mkdir " + ConfigDir() + ": not a directory");
}

TEST_F(ConfigFile, FailedFirstUseWriteStillGivesDefaults) {
  // The file's name is a dangling link into a missing directory: the file
  // counts as absent, and creating it fails whoever runs the test.
  std::filesystem::create_directories(ConfigDir());
  std::filesystem::create_symlink(home_ + "/missing/config.yaml", ConfigPath());
  const auto result = Load();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->config, DefaultConfig());
  // The failed write goes into save_warning instead of the error, so the caller can go on with the
  // defaults.
  ASSERT_TRUE(result->save_warning);
  EXPECT_EQ(result->save_warning->text(), "open " + ConfigPath() + ": no such file or directory");
}

TEST_F(ConfigFile, WithoutHomeTheFileIsRelativeToTheWorkingDirectory) {
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(home_);
  ::unsetenv("HOME");
  const auto result = Load();
  // The working directory belongs to the whole process, so it goes back before any ASSERT can
  // leave the test early and before TearDown deletes home_.
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(result->save_warning);
  EXPECT_EQ(ReadAll(home_ + "/.vantler/config.yaml"), kFirstUseFile);
}

}  // namespace
}  // namespace vantler::config
