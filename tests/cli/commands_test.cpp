// The actions of the media, account and project commands: their summaries
// and fixed texts on standard output, their complaints on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <type_traits>
#include <variant>

#include "cli_fixture.hpp"
#include "temp_home.hpp"

namespace vantler::cli::testing {
namespace {

// Runs the commands in process through RunProgram and compares what they print and return with
// fixed texts. The plain cases go through ExpectOutputs as tables; tests that care about side
// effects also look at the files left under the temporary home or at the working directory. A
// TempHome is created before the first run, and the runs of one test share it, so a later run sees
// the files an earlier one made. The last test works on the command tree itself and checks where
// parsed flag values end up.
TEST(MediaCommands, PrintTheSummaryOfTheirRequest) {
  TempHome home;
  ExpectOutputs({
      {{"migrate"}, "正在从 claude-code 迁移配置…\n"},
      {{"migrate", "x", "--from", "aider"}, "正在从 aider 迁移配置…\n"},
      {{"transcribe", "a.mp3"}, "→ 使用 whisper-large-v3 转写 a.mp3(语言: )…\n"},
      {{"transcribe", "--lang", "zh", "-m", "w2", "a.mp3", "b.mp3"},
       "→ 使用 w2 转写 a.mp3(语言: zh)…\n"},
      {{"transcribe", "--realtime", "a.mp3"}, "→ 启动麦克风实时识别(按 Ctrl+C 停止)…\n"},
      {{"transcribe"}, "", "❌ 请指定音频文件,或加 --realtime\n", 1},
      {{"transcribe", "--realtime=false"}, "", "❌ 请指定音频文件,或加 --realtime\n", 1},
      {{"speak"}, "→ 使用 tts-1 · 音色 alloy · 合成 0 字符…\n"},
      {{"speak", "你好"}, "→ 使用 tts-1 · 音色 alloy · 合成 2 字符…\n"},
      {{"speak", "-v", "nova", "hi there", "--speed", "2.5"},
       "→ 使用 tts-1 · 音色 nova · 合成 8 字符…\n"},
      {{"speak", "--voice=echo", "-m", "tts-1-hd", "😀"},
       "→ 使用 tts-1-hd · 音色 echo · 合成 1 字符…\n"},
      {{"draw", "猫"}, "→ 使用 dall-e-3 · 尺寸 1024x1024 · 生成 1 张…\n  prompt: \"猫\"\n"},
      {{"draw", "-n", "4", "a \"b\" \\c\nd"},
       "→ 使用 dall-e-3 · 尺寸 1024x1024 · 生成 4 张…\n  prompt: \"a \\\"b\\\" \\\\c\\nd\"\n"},
      {{"draw", "--n", "4", "-s", "1792x1024", "-m", "mj", "x"},
       "→ 使用 mj · 尺寸 1792x1024 · 生成 4 张…\n  prompt: \"x\"\n"},
      {{"draw", "全角\u3000空格"},
       "→ 使用 dall-e-3 · 尺寸 1024x1024 · 生成 1 张…\n  prompt: \"全角\\u3000空格\"\n"},
      {{"draw", ""}, "→ 使用 dall-e-3 · 尺寸 1024x1024 · 生成 1 张…\n  prompt: \"\"\n"},
      {{"draw"}, "", "❌ 请提供提示词\n", 1},
      {{"video", "海豚"},
       "→ 使用 kling-1.5 · 时长 5s · 比例 16:9 · 提交任务…\n  prompt: \"海豚\"\n"},
      {{"video", "-d", "8", "--ratio", "9:16", "x", "--wait=false"},
       "→ 使用 kling-1.5 · 时长 8s · 比例 9:16 · 提交任务…\n  prompt: \"x\"\n"},
      {{"video", "--task", "vid_01", "x"}, "→ 查询任务 vid_01…\n"},
      {{"video", "--task", "vid_01"}, "→ 查询任务 vid_01…\n"},
      {{"video"}, "", "❌ 请提供提示词,或用 --task 查询任务\n", 1},
      {{"embed"}, ""},
      {{"embed", "文本"}, "→ text-embedding-3-large 向量化(维度 0)\n"},
      {{"embed", "x", "--model", "bge-m3", "--dim", "1024"}, "→ bge-m3 向量化(维度 1024)\n"},
      {{"embed", "--batch", "docs.txt", "x"}, "→ 批量处理 docs.txt(每行一条)…\n"},
      {{"rerank", "AI 路由", "--top", "2"}, "→ bge-reranker-v2-m3 · 查询 \"AI 路由\"\n"},
      {{"rerank", "-m", "r2", "tab\there"}, "→ r2 · 查询 \"tab\\there\"\n"},
      {{"rerank"}, "", "❌ 请提供查询\n", 1},
  });
}

TEST(AccountCommands, BalanceAndPlanPrintFixedTexts) {
  TempHome home;
  const std::string balance = "💰 余额:¥482.36\n📦 套餐:专业版 · 3,142 / 5,000 调用\n";
  const std::string plan =
      "当前套餐:专业版 · ¥99/月\n"
      "续期:2026-06-18\n"
      "\n"
      "可升级套餐:\n"
      "  lite   轻享版    ¥29/月  1K 调用\n"
      "  pro    专业版    ¥99/月  5K 调用  ← 当前\n"
      "  max    旗舰版    ¥299/月 20K 调用\n";
  // Surplus words are accepted and change nothing: "plan upgrade max" prints the same text as
  // "plan".
  ExpectOutputs({
      {{"balance"}, balance},
      {{"balance", "extra", "words"}, balance},
      {{"plan"}, plan},
      {{"plan", "upgrade", "max"}, plan},
  });
  // Neither reads nor writes the configuration.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.vantler"));
}

TEST(AskCommand, AnswersWithTheConfiguredOrGivenModel) {
  TempHome home;
  // The order matters for the checks below: the first run has no --model and meets an empty home,
  // the second overrides the model with the file already in place.
  ExpectOutputs({
      {{"ask", "你好"}, "使用 claude-opus-4-7 回答:你好\n"},
      {{"ask", "--model", "gpt-x", "q", "ignored"}, "使用 gpt-x 回答:q\n"},
      {{"ask", ""}, "使用 claude-opus-4-7 回答:\n"},
  });
  // The first use created the file; --model was not saved into it.
  std::ifstream file(home.path() + "/.vantler/config.yaml");
  // Stops here if the file is missing, since the search for gpt-x below would also succeed on
  // empty content.
  ASSERT_TRUE(file.good());
  const std::string content((std::istreambuf_iterator<char>(file)), {});
  // Finding the default model shows that real content was read, which gives the absence of gpt-x
  // its meaning.
  EXPECT_NE(content.find("claude-opus-4-7"), std::string::npos);
  EXPECT_EQ(content.find("gpt-x"), std::string::npos);
}

TEST(AskCommand, BrokenConfigurationFails) {
  TempHome home;
  std::filesystem::create_directories(home.path() + "/.vantler");
  // The bracket is never closed, so this is not valid YAML. The unnamed stream is destroyed at the
  // end of the statement, which puts the text on disk before the first run reads it.
  std::ofstream(home.path() + "/.vantler/config.yaml") << "auth: [unclosed\n";
  // login and logout are included because they too have to stop at the configuration, before they
  // report anything on standard output.
  for (const char* command : {"ask", "login", "logout"}) {
    const RunResult r = RunProgram({command, "q"});
    SCOPED_TRACE(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the prefix is compared; the rest of the message describes the parse error.
    EXPECT_TRUE(r.err.starts_with("加载配置失败: ")) << r.err;
  }
  // The chat start-up stops there too, before looking for a token.
  const RunResult chat = RunProgram({});
  EXPECT_EQ(chat.status, 1);
  EXPECT_EQ(chat.out, "");
  EXPECT_TRUE(chat.err.starts_with("加载配置失败: ")) << chat.err;
  // The first newline is also the last character, so the message is a single line. With empty text
  // both sides would be npos and compare equal; the prefix check above rules that case out.
  EXPECT_EQ(chat.err.find('\n'), chat.err.size() - 1);
}

TEST(AskCommand, CarriesOnWhenTheFirstUseFileCannotBeSaved) {
  // Permission bits do not hold root back, so the save would succeed and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempHome home;
  std::filesystem::create_directories(home.path() + "/.vantler");
  // The directory can still be read and entered, but without the write bit no file can be created
  // in it. The configuration is therefore found missing, and saving the defaults fails.
  std::filesystem::permissions(home.path() + "/.vantler", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_exec);
  const RunResult r = RunProgram({"ask", "q"});
  std::filesystem::permissions(home.path() + "/.vantler", std::filesystem::perms::owner_all);
  // The command answers with the default model it could not save, and the failed save does not
  // change the status.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "使用 claude-opus-4-7 回答:q\n");
}

TEST(LogoutCommand, ReportsSuccessWhateverTheStoreSays) {
  TempHome home;
  // The test stores no token beforehand, and the extra word is ignored.
  const RunResult r = RunProgram({"logout", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✓ 已注销\n");
  EXPECT_EQ(r.err, "");
}

TEST(InitCommand, ScaffoldsTheWorkingDirectory) {
  TempHome home;
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the checks, or later tests would run inside this temporary home.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  const RunResult first = RunProgram({"init", "ignored"});
  // The second run finds the files of the first and must report the same success.
  const RunResult second = RunProgram({"init"});
  std::filesystem::current_path(previous);
  for (const RunResult& r : {first, second}) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✓ 已创建 .vantler/project.yaml 和 VANTLER.md\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/.vantler/project.yaml"));
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/VANTLER.md"));
}

TEST(InitCommand, FailureGivesTheErrorTextAlone) {
  TempHome home;
  // A regular file takes the name of the directory that init needs, so creating the directory
  // fails.
  std::ofstream(home.path() + "/.vantler") << "a file in the way";
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  const RunResult r = RunProgram({"init"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message starts with the failing call itself: no "Error:" line and no usage come first. The
  // path in the middle is not compared.
  EXPECT_TRUE(r.err.starts_with("mkdir ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(": not a directory\n")) << r.err;
}

// Replacing a command's action used to free the values its flags are bound
// to, and the next parse wrote into freed memory (heap-use-after-free in
// FlagSet::Set, found by the cli_args fuzz target; the sanitizer suite sees it).
TEST(CommandTree, FlagValuesOutliveAReplacedAction) {
  // One tree serves the whole loop, because RunProgram would build a new one and lose the replaced
  // actions.
  auto root = commands::NewRootCommand();
  AddDefaultCommands(*root);  // before the loop: running the tree would add them
  int commands_with_flags = 0;
  for (const auto& child : root->children()) {
    if (child->flags().empty()) continue;
    ++commands_with_flags;
    // Assigning destroys the old action with everything it captured, so the flag targets must be
    // owned elsewhere. The new action does nothing and succeeds, which leaves the status to depend
    // on parsing alone.
    child->action = [](Command&, const std::vector<std::string>&, Io&) { return core::Status(); };
    std::vector<std::string> args{child->Name()};
    for (const Flag& flag : child->flags().all()) {
      // A bool flag is given bare, which sets it to true. The others get "=7", a value that is
      // valid as a string, an integer and a floating-point number alike.
      args.push_back("--" + flag.name + (flag.type == FlagType::kBool ? "" : "=7"));
    }
    // Satisfies commands that require an argument; those with kNone are left without one.
    if (child->arg_rule != ArgRule::kNone) args.push_back("subject");
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = RunTree(*root, args);
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    for (const Flag& flag : child->flags().all()) {
      if (flag.name == "help") continue;
      // The target is a variant of pointers, one type for each kind of value. Reading through it
      // also touches the storage after the old action is gone.
      const bool stored = std::visit(
          [](const auto* target) {
            using Value = std::remove_cvref_t<decltype(*target)>;
            if constexpr (std::is_same_v<Value, std::string>) {
              return *target == "7";
            } else if constexpr (std::is_same_v<Value, bool>) {
              return *target;
            } else {
              // Covers the integer and the floating-point flags, as 7 is exact in both.
              return *target == 7;
            }
          },
          flag.target);
      EXPECT_TRUE(stored) << flag.name;
    }
  }
  // Keeps the test from passing with nothing checked, should the loop skip the commands for having
  // no flags.
  EXPECT_GE(commands_with_flags, 8);
}

}  // namespace
}  // namespace vantler::cli::testing
