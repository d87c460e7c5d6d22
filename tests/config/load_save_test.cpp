// Loading and saving the user configuration file against a private HOME:
// the first-use file, the strict reading rules, and the failure texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "config/home_fixture.hpp"

namespace vantler::config {
namespace {

using testing::HomeTest;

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
  const LoadResult result = Load();
  ASSERT_FALSE(result.error) << result.error->text();
  ASSERT_TRUE(result.config);
  EXPECT_EQ(*result.config, DefaultConfig());
  EXPECT_EQ(ReadAll(ConfigPath()), kFirstUseFile);
  EXPECT_EQ(ModeOf(ConfigDir()), 0700u);
  EXPECT_EQ(ModeOf(ConfigPath()), 0600u);

  // A second load reads the file and leaves it alone.
  const auto before = std::filesystem::last_write_time(ConfigPath());
  const LoadResult again = Load();
  ASSERT_FALSE(again.error);
  EXPECT_EQ(*again.config, DefaultConfig());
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
  EXPECT_EQ(Path(), ".vantler/config.yaml");
  ::unsetenv("HOME");
  EXPECT_EQ(Path(), ".vantler/config.yaml");
}

TEST_F(ConfigFile, LoginEmailLineFollowsBaseURLAndGoesAgainOnLogout) {
  Config cfg = DefaultConfig();
  cfg.Auth.UserEmail = "dev@example.com";
  cfg.Auth.Token = "secret-token";
  std::filesystem::create_directories(ConfigDir());
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(cfg.Auth.Token, "secret-token") << "the caller's record keeps its token";
  std::string expected = kFirstUseFile;
  expected.insert(expected.find("defaults:"), "    user_email: dev@example.com\n");
  EXPECT_EQ(ReadAll(ConfigPath()), expected);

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

}  // namespace
}  // namespace vantler::config
