// Faults of the program's command line: the report on standard error (with
// the usage, or the hint line for unknown commands), the repeated text, and
// status 1; nothing on standard output and no action run.
#include <gtest/gtest.h>

#include "cli_fixture.hpp"

namespace vantler::cli::testing {
namespace {

// Feeds wrong command lines to the program in process and checks the report, the status and the
// empty standard output. A fault's text shows up twice in the captured standard error: first in
// the report that Execute writes, then as the line RunTree adds in place of the entry. The
// expected strings are built from the same two parts, with the usage constants or the hint line
// between them. The last test also covers odd arguments that are accepted and give normal output.
constexpr const char* kLoginUsage =
    "Usage:\n  vantler login [flags]\n\nFlags:\n  -h, --help   help for login\n";

// Ends with a single newline; UsageFault adds the blank line that follows the usage.
constexpr const char* kAskUsage =
    "Usage:\n  vantler ask [问题] [flags]\n\nFlags:\n"
    "  -h, --help           help for ask\n"
    "  -m, --model string   指定模型(覆盖默认)\n";

// Status and standard output are not part of a case, as the loop expects 1 and nothing for all of
// them.
struct FaultCase {
  std::vector<std::string> args;
  std::string err;
};

// For "unknown flag: --version" this gives the "Error: " line, the usage, a blank line and then
// the bare text again, which is the part RunTree appends.
std::string UsageFault(const std::string& text, const std::string& usage) {
  return "Error: " + text + "\n" + usage + "\n" + text + "\n";
}

TEST(Faults, ReportedTwiceWithStatusOne) {
  const std::string unknown_hello = "unknown command \"hello\" for \"vantler\"";
  const std::string duration_fault =
      "invalid argument \"abc\" for \"-d, --duration\" flag: strconv.ParseInt: parsing \"abc\": "
      "invalid syntax";
  // Unknown commands get the hint line instead of a usage, and --help after one does not change
  // that. Suggestions cover a near miss ("transcrib") and a prefix in another case ("LOG" finds
  // login and logout). They are part of the fault text, which itself ends in a newline, so the
  // repeated copy ends in two. In "-mx -zq" the x is the value of -m, and the fault is about z.
  const FaultCase cases[] = {
      {{"hello"},
       "Error: " + unknown_hello + "\nRun 'vantler --help' for usage.\n" + unknown_hello + "\n"},
      {{"hello", "--help"},
       "Error: " + unknown_hello + "\nRun 'vantler --help' for usage.\n" + unknown_hello + "\n"},
      {{"transcrib"},
       "Error: unknown command \"transcrib\" for \"vantler\"\n\nDid you mean this?\n"
       "\ttranscribe\n\nRun 'vantler --help' for usage.\n"
       "unknown command \"transcrib\" for \"vantler\"\n\nDid you mean this?\n\ttranscribe\n\n"},
      {{"LOG"},
       "Error: unknown command \"LOG\" for \"vantler\"\n\nDid you mean this?\n\tlogin\n\tlogout\n"
       "\nRun 'vantler --help' for usage.\n"
       "unknown command \"LOG\" for \"vantler\"\n\nDid you mean this?\n\tlogin\n\tlogout\n\n"},
      {{"login", "--version"}, UsageFault("unknown flag: --version", kLoginUsage)},
      {{"login", "-v"}, UsageFault("unknown shorthand flag: 'v' in -v", kLoginUsage)},
      {{"ask"}, UsageFault("requires at least 1 arg(s), only received 0", kAskUsage)},
      {{"ask", "--model"}, UsageFault("flag needs an argument: --model", kAskUsage)},
      {{"ask", "q", "-m"}, UsageFault("flag needs an argument: 'm' in -m", kAskUsage)},
      {{"ask", "-mx", "-zq"}, UsageFault("unknown shorthand flag: 'z' in -zq", kAskUsage)},
  };
  for (const FaultCase& c : cases) {
    const RunResult r = RunProgram(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Faults, WrongValueTypesNameTheFlag) {
  // The flag is named with its shorthand where it has one, however it was typed: "--duration" is
  // reported as "-d, --duration", while --dim stands alone. Twenty nines exceed the largest signed
  // 64-bit integer, which has 19 digits, so that case is out of range and not a syntax error. The
  // bytes given to -n are valid UTF-8 and appear as the character, not as escapes.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"video", "p", "--duration", "abc"},
       "invalid argument \"abc\" for \"-d, --duration\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"embed", "--dim", "1.5"},
       "invalid argument \"1.5\" for \"--dim\" flag: strconv.ParseInt: parsing \"1.5\": invalid "
       "syntax"},
      {{"speak", "--speed", "fast"},
       "invalid argument \"fast\" for \"--speed\" flag: strconv.ParseFloat: parsing \"fast\": "
       "invalid syntax"},
      {{"video", "-w=no", "p"},
       "invalid argument \"no\" for \"-w, --wait\" flag: strconv.ParseBool: parsing \"no\": "
       "invalid syntax"},
      {{"draw", "-n", "\xe4\xbd\xa0"},
       "invalid argument \"你\" for \"-n, --n\" flag: strconv.ParseInt: parsing \"你\": invalid "
       "syntax"},
      {{"rerank", "q", "--top", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-n, --top\" flag: strconv.ParseInt: "
       "parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& [args, fault] : cases) {
    const RunResult r = RunProgram(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fault, fault);
    // The start and the end are compared separately because the usage between them differs with
    // the command.
    EXPECT_TRUE(r.err.starts_with("Error: " + fault + "\nUsage:\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n\n" + fault + "\n")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Arguments far longer than the fuzz target's inputs (128 KiB) and bytes
// that are not UTF-8: each gets its exact status and the start of its
// report, a long argument is repeated whole (never cut), and raw bytes are
// shown escaped wherever the text is quoted.
TEST(Faults, HugeAndInvalidArgumentsGetTheirReport) {
  // The tree runs in this process, so the system's limits on the arguments of a new program do not
  // apply.
  const std::string huge(1 << 17, 'x');
  // None of these eight bytes belongs to a valid UTF-8 sequence, so the escaped form has one \x
  // group for each.
  const std::string bytes = "\xff\xfe\x80\xc0\xaf\xed\xa0\x80";
  const std::string escaped = "\\xff\\xfe\\x80\\xc0\\xaf\\xed\\xa0\\x80";
  // Stops after the opening quote; a case adds the prompt, the closing quote and the newline.
  const std::string draw_intro = "→ 使用 dall-e-3 · 尺寸 1024x1024 · 生成 1 张…\n  prompt: \"";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;        // exactly
    std::string err_start;  // the start of standard error
  };
  // ask repeats the model's bytes raw because it does not quote them, while draw and the fault
  // texts show them escaped. A long group of short flags is reported by its first unknown letter,
  // followed by the whole argument. help with an unknown topic complains on standard error but
  // still returns 0.
  const Case cases[] = {
      {{huge},
       1,
       "",
       "Error: unknown command \"" + huge + "\" for \"vantler\"\nRun 'vantler --help'"},
      {{"draw", huge}, 0, draw_intro + huge + "\"\n", ""},
      {{"--" + huge}, 1, "", "Error: unknown flag: --" + huge + "\nUsage:\n"},
      {{"-" + huge}, 1, "", "Error: unknown shorthand flag: 'x' in -" + huge + "\nUsage:\n"},
      {{bytes}, 1, "", "Error: unknown command \"" + escaped + "\" for \"vantler\"\n"},
      {{"draw", bytes}, 0, draw_intro + escaped + "\"\n", ""},
      {{"ask", "--model", bytes, ""}, 0, "使用 " + bytes + " 回答:\n", ""},
      {{"video", "--duration", bytes},
       1,
       "",
       "Error: invalid argument \"" + escaped +
           "\" for \"-d, --duration\" flag: "
           "strconv.ParseInt: parsing \"" +
           escaped + "\": invalid syntax\nUsage:\n"},
      {{"help", bytes, "`x`"}, 0, "", "Unknown help topic [\"" + escaped + "\" \"`x`\"]\nUsage:\n"},
      {{"help", "\x01", "a`b"}, 0, "", "Unknown help topic [\"\\x01\" \"a`b\"]\n"},
      {{"__complete", bytes, "-" + bytes}, 0, ":1\n", ""},
      {{"completion", "bash", "extra"},
       1,
       "",
       "Error: unknown command \"extra\" for \"vantler completion bash\"\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunProgram(c.args);
    // Cuts the arguments to 20 bytes, so that a failure does not print 128 KiB of x.
    SCOPED_TRACE(c.args.front().substr(0, 20) +
                 (c.args.size() > 1 ? " " + c.args[1].substr(0, 20) : ""));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err.substr(0, 300);
    // An empty err_start matches the start of any text, so this line is what requires standard
    // error to be empty in those cases.
    EXPECT_EQ(r.err.empty(), c.err_start.empty());
  }
}

}  // namespace
}  // namespace vantler::cli::testing
