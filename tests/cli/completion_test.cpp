// Shell completion: the query's candidates, and the bash script sourced in a
// real bash that completes through the real program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "cli_fixture.hpp"
#include "process.hpp"
#include "temp_home.hpp"

namespace vantler::cli::testing {
namespace {

// The values of the query's candidates, without descriptions.
std::vector<std::string> Values(const std::string& output) {
  std::vector<std::string> values;
  size_t start = 0;
  while (start < output.size()) {
    // Each line has to end in a newline, since the next one is taken to start at end + 1.
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    // Lines starting with ":" carry the query's closing number and are dropped. The value ends at
    // the tab, and a line without a tab is kept whole: "login\tabc\n:1\n" gives just "login".
    if (!line.starts_with(":")) values.push_back(line.substr(0, line.find('\t')));
    start = end + 1;
  }
  return values;
}

using Words = std::vector<std::string>;

TEST(CompletionQuery, CompletesCommandsAndFlags) {
  // The last word is the one being completed and may be empty. After "--model" an empty word
  // stands for the flag's value, so no candidates are offered. An unknown command also gives an
  // empty list, not a failure. The comparison includes the order: for "rerank -" the long names
  // come before the short ones.
  const std::pair<Words, Words> cases[] = {
      {{"tr"}, {"transcribe"}},  // trace has no action: a help topic only
      {{"lo"}, {"login", "logout"}},
      {{"h"}, {"help"}},
      {{"--v"}, {"--version"}},
      {{"draw", "--s"}, {"--size", "--style"}},
      {{"draw", "x", "--q"}, {"--quality"}},
      {{"rerank", "-"}, {"--help", "--model", "--top", "-h", "-m", "-n"}},
      {{"completion", ""}, {"bash", "fish", "zsh"}},
      {{"help", "sp"}, {"speak"}},
      {{"draw", "--model", ""}, {}},
      {{"nothing", ""}, {}},
  };
  for (const auto& [words, expected] : cases) {
    Words args = {"__complete"};
    args.insert(args.end(), words.begin(), words.end());
    const RunResult r = RunProgram(args);
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Values(r.out), expected) << r.out;
  }
  // The number on the last line depends on the position: 1 where a command name is expected, 0 for
  // draw's free argument. The zsh test below expects file names for those same words.
  EXPECT_TRUE(RunProgram({"__complete", ""}).out.ends_with(":1\n"));
  EXPECT_TRUE(RunProgram({"__complete", "draw", ""}).out.ends_with(":0\n"));
  EXPECT_NE(RunProgram({"__complete", "b"}).out.find("balance\t查询余额与套餐用量\n"),
            std::string::npos);
}

TEST(CompletionQuery, HiddenCommandsAreListedNowhere) {
  const RunResult all = RunProgram({"__complete", ""});
  // Searches the whole listing, descriptions included, for the double underscore that starts the
  // name of the query command.
  EXPECT_EQ(all.out.find("__"), std::string::npos);
  // Shows that the listing is not empty and that completion itself stays visible.
  EXPECT_NE(all.out.find("completion\t"), std::string::npos);
  EXPECT_EQ(RunProgram({"--help"}).out.find("__"), std::string::npos);
}

// Sources the script in bash and calls its function for a command line
// whose last word is being completed; gives COMPREPLY, one per line.
std::string CompleteInBash(const std::string& script_path, const std::string& words,
                           const std::string& home) {
  // The words go into the array unquoted, so bash splits them itself and '' becomes an empty last
  // word. "vantler tr" gives two words and COMP_CWORD 1. The path stands in single quotes and must
  // not contain one.
  const std::string code = "source '" + script_path + "'\nCOMP_WORDS=(" + words +
                           ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n__vantler_complete\n"
                           "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // The options keep startup files from changing the result. The build directory comes first on
  // PATH, so the script calls the program under test and not an installed one.
  const ProcessResult r =
      RunProcess({"/bin/bash", "--noprofile", "--norc", "-c", code},
                 {"HOME=" + home, "PATH=" + std::string(VANTLER_BINARY_DIR) + ":/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(BashCompletion, ScriptCompletesThroughTheProgram) {
  TempHome home;
  const std::string script_path = home.path() + "/vantler.bash";
  // The stream closes at the end of this statement, so the script is complete before bash sources
  // it.
  std::ofstream(script_path) << RunProgram({"completion", "bash"}).out;

  EXPECT_EQ(CompleteInBash(script_path, "vantler tr", home.path()), "transcribe\n");
  EXPECT_EQ(CompleteInBash(script_path, "vantler video --d", home.path()), "--duration\n");
  // The value "nova" after -v must not be taken for the word being completed.
  EXPECT_EQ(CompleteInBash(script_path, "vantler speak -v nova --st", home.path()), "--stream\n");
  EXPECT_EQ(CompleteInBash(script_path, "vantler completion ''", home.path()), "bash\nfish\nzsh\n");
  // No candidate matches; the lone newline comes from printf, which applies its format once even
  // without arguments.
  EXPECT_EQ(CompleteInBash(script_path, "vantler zzz", home.path()), "\n");
}

// Runs `code` in a shell with the script at hand and the program on PATH.
std::string RunShell(const std::vector<std::string>& shell, const std::string& code,
                     const std::string& home) {
  // The caller's list ends with -c, so the code has to be the next argument.
  std::vector<std::string> argv = shell;
  argv.push_back(code);
  const ProcessResult r = RunProcess(
      argv, {"HOME=" + home, "PATH=" + std::string(VANTLER_BINARY_DIR) + ":/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(ZshCompletion, ScriptCompletesThroughTheProgram) {
  // zsh is optional on the machine, so its absence skips the test instead of failing it.
  if (access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
  TempHome home;
  const std::string script_path = home.path() + "/_vantler";
  std::ofstream(script_path) << RunProgram({"completion", "zsh"}).out;
  // The completion system's helpers stand in as printers.
  const std::string code =
      "compdef(){}; _describe(){ print -l -- \"${(@P)4}\" }; _files(){ echo FILES }\n"
      "source '" +
      script_path +
      "'\n"
      "words=(vantler tr); CURRENT=2; __vantler_complete\n"
      "words=(vantler draw --s); CURRENT=3; __vantler_complete\n"
      "words=(vantler draw ''); CURRENT=3; __vantler_complete\n";
  EXPECT_EQ(RunShell({"/usr/bin/zsh", "-f", "-c"}, code, home.path()),
            "transcribe:ASR · 语音转文字(Whisper / 通义听悟 / Deepgram)\n"
            "--size:尺寸\n--style:风格:vivid/natural\nFILES\n");
}

TEST(FishCompletion, ScriptCompletesThroughTheProgram) {
  if (access("/usr/bin/fish", X_OK) != 0) GTEST_SKIP() << "fish is not installed";
  TempHome home;
  const std::string script_path = home.path() + "/vantler.fish";
  std::ofstream(script_path) << RunProgram({"completion", "fish"}).out;
  // complete -C makes fish print the candidates for a given command line, so no interactive
  // session is needed.
  const std::string code =
      "source '" + script_path + "'; complete -C 'vantler tr'; complete -C 'vantler draw --s'";
  // fish puts a tab between value and description, where zsh has a colon.
  EXPECT_EQ(RunShell({"/usr/bin/fish", "--no-config", "-c"}, code, home.path()),
            "transcribe\tASR · 语音转文字(Whisper / 通义听悟 / Deepgram)\n"
            "--size\t尺寸\n--style\t风格:vivid/natural\n");
}

TEST(Completion, ScriptsNameTheProgramAndItsQuery) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    const RunResult r = RunProgram({"completion", shell});
    SCOPED_TRACE(shell);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("__complete"), std::string::npos);
    EXPECT_NE(r.out.find("vantler"), std::string::npos);
  }
  // A word after the shell's name is refused, and the fault names the full command path, "vantler
  // completion bash".
  const RunResult extra = RunProgram({"completion", "bash", "x"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.fault, "unknown command \"x\" for \"vantler completion bash\"");
}

}  // namespace
}  // namespace vantler::cli::testing
