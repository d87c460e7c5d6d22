// Project scaffolding: the directory and two files with their modes, the
// exact templates, overwriting, and where each failure stops.
#include "config/project.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/home_fixture.hpp"

namespace vantler::config {
namespace {

constexpr char kProjectYaml[] =
    "project: my-project\n"
    "languages: [go]\n"
    "\n"
    "# 项目级记忆文件:每次会话开始时作为上下文读取\n"
    "memory_file: ./VANTLER.md\n"
    "\n"
    "models:\n"
    "  default: claude-opus-4-7\n"
    "  for_simple: qwen-3-6-flash\n"
    "\n"
    "ignore:\n"
    "  - node_modules/\n"
    "  - .git/\n"
    "  - \"*.log\"\n"
    "\n"
    "tools:\n"
    "  bash:\n"
    "    timeout: 30s\n"
    "    allowed_commands: [\"go\", \"npm\", \"git\", \"pnpm\"]\n";

// Root() lies under home_ but is not created here, so InitProject has to make it, and the base
// fixture's TearDown removes it again.
class Scaffold : public testing::HomeTest {
 protected:
  std::string Root() const { return home_ + "/proj"; }
  std::string SettingsDir() const { return Root() + "/.vantler"; }
  std::string Settings() const { return Root() + "/.vantler/project.yaml"; }
  std::string Memory() const { return Root() + "/VANTLER.md"; }
};

TEST_F(Scaffold, CreatesDirectoryAndTemplatesWithTheirModes) {
  ASSERT_TRUE(InitProject(Root()));
  EXPECT_EQ(ModeOf(SettingsDir()), 0755u);
  EXPECT_EQ(ModeOf(Settings()), 0644u);
  EXPECT_EQ(ModeOf(Memory()), 0644u);
  EXPECT_EQ(ReadAll(Settings()), kProjectYaml);

  const std::string memory = ReadAll(Memory());
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(memory.rfind("# 项目记忆 · Vantler CLI\n\n> ", 0), 0u) << memory;
  for (const char* part :
       {"\n## 项目背景\n\n(", "\n## 编码规范\n\n- ", "\n## 关键命令\n\n```bash\n"}) {
    EXPECT_NE(memory.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(memory.ends_with("```\n"));
  // The three commands' comments start in one column.
  const size_t build = memory.find("make build");
  const size_t test = memory.find("make test");
  const size_t lint = memory.find("make lint");
  ASSERT_NE(lint, std::string::npos);
  // Each difference is the distance from a command to its # sign. "make build" has 10 characters
  // and "make test" 9, so the shorter one needs one more space for the distances to match.
  EXPECT_EQ(memory.find('#', build) - build, memory.find('#', test) - test);
  EXPECT_EQ(memory.find('#', test) - test, memory.find('#', lint) - lint);
}

TEST_F(Scaffold, OverwritesEditedFilesOnEveryRun) {
  ASSERT_TRUE(InitProject(Root()));
  const std::string memory = ReadAll(Memory());
  // The temporary stream closes at the end of the statement, so the edit is on disk before
  // InitProject runs again.
  std::ofstream(Memory()) << "my own notes\n";
  std::ofstream(Settings()) << "project: mine\n";
  ASSERT_TRUE(InitProject(Root()));
  EXPECT_EQ(ReadAll(Settings()), kProjectYaml);
  EXPECT_EQ(ReadAll(Memory()), memory);
}

TEST_F(Scaffold, SettingsAreValidYaml) {
  ASSERT_TRUE(InitProject(Root()));
  // The shell sees the script in single quotes, so the Python code uses double quotes only. Item 2
  // of ignore is *.log, which the template quotes because a plain * would start a YAML alias.
  const std::string command =
      "python3 -c 'import sys, yaml\n"
      "d = yaml.safe_load(open(sys.argv[1], encoding=\"utf-8\"))\n"
      "print(sorted(d[\"models\"]), sorted(d[\"tools\"][\"bash\"]), d[\"ignore\"][2], "
      "d[\"tools\"][\"bash\"][\"allowed_commands\"])' " +
      Settings();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(std::string(buf, n),
            "['default', 'for_simple'] ['allowed_commands', 'timeout'] *.log "
            "['go', 'npm', 'git', 'pnpm']\n");
}

TEST_F(Scaffold, RelativeDirectoryWorks) {
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(home_);
  const core::Status made = InitProject(".");
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(ReadAll(home_ + "/.vantler/project.yaml"), kProjectYaml);
  EXPECT_TRUE(std::filesystem::exists(home_ + "/VANTLER.md"));
}

TEST_F(Scaffold, FileInPlaceOfDirectoryWritesNothing) {
  std::filesystem::create_directories(Root());
  std::ofstream(SettingsDir()) << "in the way";
  const core::Status made = InitProject(Root());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "mkdir " + SettingsDir() + ": not a directory");
  EXPECT_FALSE(std::filesystem::exists(Memory()));
}

TEST_F(Scaffold, UnwritableSettingsStopBeforeTheMemoryFile) {
  // The directory step succeeds, as .vantler already exists, and the failure comes when
  // project.yaml turns out to be a directory.
  std::filesystem::create_directories(Settings());
  const core::Status made = InitProject(Root());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "open " + Settings() + ": is a directory");
  EXPECT_FALSE(std::filesystem::exists(Memory()));
}

TEST_F(Scaffold, UnwritableMemoryFileComesAfterTheSettings) {
  std::filesystem::create_directories(Memory());
  const core::Status made = InitProject(Root());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "open " + Memory() + ": is a directory");
  // There is no rollback: the settings written before the failure stay.
  EXPECT_EQ(ReadAll(Settings()), kProjectYaml);
}

}  // namespace
}  // namespace vantler::config
