// The real program on a fresh home folder: exit statuses, and results on
// standard output kept apart from faults on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli_fixture.hpp"
#include "process.hpp"
#include "temp_home.hpp"

namespace vantler::cli::testing {
namespace {

class ProgramRun : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), ProgramPath());
    return RunProcess(args, {"HOME=" + home_.path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  }

  TempHome home_;
};

TEST_F(ProgramRun, StatusesAndStreams) {
  const auto run = [this](const std::vector<std::string>& args) { return Run(args); };
  const std::string ask_fault = "requires at least 1 arg(s), only received 0";
  ExpectOutputs(
      {
          {{"--version"}, "vantler version 1.0.19\n"},
          {{"balance"}, "💰 余额:¥482.36\n📦 套餐:专业版 · 3,142 / 5,000 调用\n"},
          {{"hello"},
           "",
           "Error: unknown command \"hello\" for \"vantler\"\nRun 'vantler --help' for usage.\n"
           "unknown command \"hello\" for \"vantler\"\n",
           1},
          {{"ask"},
           "",
           "Error: " + ask_fault +
               "\nUsage:\n  vantler ask [问题] [flags]\n\nFlags:\n"
               "  -h, --help           help for ask\n"
               "  -m, --model string   指定模型(覆盖默认)\n\n" +
               ask_fault + "\n",
           1},
          {{"config"}, "查看或修改配置\n\n"},
          {{"draw"}, "", "❌ 请提供提示词\n", 1},
      },
      run);
  // Nothing so far needed the configuration; ask does.
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/.vantler"));
  ExpectOutputs({{{"ask", "hi"}, "使用 claude-opus-4-7 回答:hi\n"}}, run);
  EXPECT_TRUE(std::filesystem::exists(home_.path() + "/.vantler/config.yaml"));
}

TEST_F(ProgramRun, HugeAndInvalidArgumentsNeverCrash) {
  // Just below the kernel's limit for one argument (128 KiB).
  const std::string huge(120 * 1024, 'z');
  for (const auto& args : std::vector<std::vector<std::string>>{
           {huge}, {"draw", huge}, {"rerank", "\xff\xfe"}, {"-\xff"}, {"--\xc0\xaf"}}) {
    const ProcessResult r = Run(args);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
  }
  const ProcessResult rerank = Run({"rerank", "\xff\xfe"});
  EXPECT_EQ(rerank.out, "→ bge-reranker-v2-m3 · 查询 \"\\xff\\xfe\"\n");
}

TEST_F(ProgramRun, EmptyArgumentListRunsTheRoot) {
  // A broken configuration stops the chat start-up before any sign-in.
  std::filesystem::create_directories(home_.path() + "/.vantler");
  std::ofstream(home_.path() + "/.vantler/config.yaml") << "routing: {pure_mode: maybe}\n";
  const ProcessResult r = RunProcess({}, {"HOME=" + home_.path()}, ProgramPath());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("加载配置失败: ")) << r.err;
}

}  // namespace
}  // namespace vantler::cli::testing
