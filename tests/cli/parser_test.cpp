// Reading command lines: flag forms, value rules, interspersed flags, "--",
// combined one-letter booleans, and the command finder. Runs a small test
// tree whose action records what it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "cli_fixture.hpp"

namespace vantler::cli::testing {
namespace {

// Checks the command-line parser by running small command trees and looking at what reached the
// action. NewTestTree binds its flags and action to a Values object, the fixture's run() builds
// that tree anew and passes it with args to RunTree, and the tests then read values and result.
// Two tables cover accepted forms and faults, and the remaining tests cover failing actions, help,
// nested commands and unknown words. Tests that need another tree build it themselves and call
// RunTree directly.
struct Values {
  std::string text;
  std::string name;
  int64_t count = 0;
  // Starts at 0 while the flag's default is 0.5; text and keep differ from their flag defaults in
  // the same way. A default seen in a test therefore came through the flag and not from this
  // struct.
  double ratio = 0;
  bool on = false;
  bool keep = false;
  // The words handed to the action, with command names and flags already taken out.
  std::vector<std::string> args;
  // Tells an action that ran without words from one that was not called, which args alone cannot
  // show.
  bool ran = false;
};

// app
//   run    --text/-t text "x", --count/-c int 0, --ratio/-r float 0.5,
//          --on/-o bool false, --keep/-k bool true, --name text (no letter)
//   group
//     leaf
std::unique_ptr<Command> NewTestTree(Values& v) {
  auto root = std::make_unique<Command>("app", "test app");
  root->version = "9.9";
  // Captures v by reference, and the flags below hold pointers into it, so v must outlive the
  // tree.
  root->action = [&v](Command&, const std::vector<std::string>& args, Io&) {
    v.ran = true;
    v.args = args;
    return core::Status();
  };
  // The first word is the name used to find the command; the rest appears in its usage line, `app
  // run [things] [flags]`.
  auto run = std::make_unique<Command>("run [things]", "runs");
  run->flags().Text(&v.text, "text", 't', "x", "a text");
  run->flags().Int64(&v.count, "count", 'c', 0, "a count");
  run->flags().Double(&v.ratio, "ratio", 'r', 0.5, "a ratio");
  run->flags().Bool(&v.on, "on", 'o', false, "a switch");
  // On by default, so that switching off with `=false` can be seen; `on` covers the other
  // direction.
  run->flags().Bool(&v.keep, "keep", 'k', true, "a switch on by default");
  // The letter 0 means that the flag has no short form.
  run->flags().Text(&v.name, "name", 0, "", "a text without letter");
  // Copies the root's action, which must be set by now. Whichever command runs, the same Values
  // object records it.
  run->action = root->action;
  root->AddCommand(std::move(run));
  // Gets no action on purpose: FindsNestedCommandsAroundFlags expects its help for words that name
  // no child.
  auto group = std::make_unique<Command>("group", "has children");
  auto leaf = std::make_unique<Command>("leaf", "a leaf");
  leaf->action = root->action;
  group->AddCommand(std::move(leaf));
  root->AddCommand(std::move(group));
  return root;
}

class ParserTest : public ::testing::Test {
 protected:
  void run() {
    // Must come before the tree is built. It clears what an earlier call left, above all `ran`,
    // which would otherwise make a later fault look as if the action had been called.
    values = Values{};
    auto root = NewTestTree(values);
    // The tree ends with this call, while values and result belong to the fixture and stay
    // readable.
    result = RunTree(*root, args);
  }

  std::vector<std::string> args;
  Values values;
  RunResult result;
};

// The initial values repeat the flag defaults of the test tree, so a case names just what it
// changes and the loop still checks every field. If a default changes in NewTestTree, it must
// change here too. Designated initializers have to follow the order of declaration, which is why
// `.count` stands before `.on`.
struct ValueCase {
  std::vector<std::string> args;
  std::string text = "x";
  int64_t count = 0;
  double ratio = 0.5;
  bool on = false;
  bool keep = true;
  std::vector<std::string> positional = {};
};

TEST_F(ParserTest, FlagFormsAndValueRules) {
  // Integers take their base from the prefix: 0x1F is 31, and both 0o17 and 017 are 8 + 7 = 15.
  // The float 0x1p-2 is 1 times 2 to the power -2, or 0.25. `-t=hello` drops the equals sign, but
  // `-t=` has nothing after it and yields "=". In `-okc 3` two switches are set before c takes the
  // next word, while in `-oc3` it takes the rest of its own word. Only the first `--` is removed,
  // and a repeated flag keeps its last value.
  const ValueCase cases[] = {
      {.args = {"run"}},
      {.args = {"run", "--text", "hello"}, .text = "hello"},
      {.args = {"run", "--text=hello"}, .text = "hello"},
      {.args = {"run", "--text="}, .text = ""},
      {.args = {"run", "--text=a=b"}, .text = "a=b"},
      {.args = {"run", "-t", "hello"}, .text = "hello"},
      {.args = {"run", "-thello"}, .text = "hello"},
      {.args = {"run", "-t=hello"}, .text = "hello"},
      {.args = {"run", "-t="}, .text = "="},
      // The next word is the value even when it begins with a dash.
      {.args = {"run", "--text", "--count"}, .text = "--count"},
      {.args = {"run", "-t", "-o"}, .text = "-o"},
      {.args = {"run", "-c", "-5"}, .count = -5},
      {.args = {"run", "--count", "0x1F"}, .count = 31},
      {.args = {"run", "--count=0o17"}, .count = 15},
      {.args = {"run", "--count=017"}, .count = 15},
      {.args = {"run", "--count=0b101"}, .count = 5},
      {.args = {"run", "--count=1_000"}, .count = 1000},
      {.args = {"run", "--count=+7"}, .count = 7},
      {.args = {"run", "--count=-9223372036854775808"}, .count = INT64_MIN},
      {.args = {"run", "--count=9223372036854775807"}, .count = INT64_MAX},
      {.args = {"run", "-r", "1.25"}, .ratio = 1.25},
      {.args = {"run", "--ratio=1e3"}, .ratio = 1000},
      {.args = {"run", "--ratio=.5"}, .ratio = 0.5},
      {.args = {"run", "--ratio=0x1p-2"}, .ratio = 0.25},
      {.args = {"run", "--ratio=-Inf"}, .ratio = -HUGE_VAL},
      {.args = {"run", "--ratio=1_0.5"}, .ratio = 10.5},
      // Booleans: alone true, a value only after "=".
      {.args = {"run", "--on"}, .on = true},
      {.args = {"run", "--on", "false"}, .on = true, .positional = {"false"}},
      {.args = {"run", "--keep=false"}, .keep = false},
      {.args = {"run", "-k=false"}, .keep = false},
      {.args = {"run", "-k=0"}, .keep = false},
      {.args = {"run", "--on=T"}, .on = true},
      {.args = {"run", "-ok"}, .on = true},
      {.args = {"run", "-okc", "3"}, .count = 3, .on = true},
      {.args = {"run", "-oc3"}, .count = 3, .on = true},
      // Interspersed flags, "--" and "-".
      {.args = {"run", "a", "-o", "b", "--count", "2", "c"},
       .count = 2,
       .on = true,
       .positional = {"a", "b", "c"}},
      {.args = {"run", "--", "-o", "--count"}, .positional = {"-o", "--count"}},
      {.args = {"run", "a", "--", "--", "b"}, .positional = {"a", "--", "b"}},
      {.args = {"run", "-"}, .positional = {"-"}},
      {.args = {"run", ""}, .positional = {""}},
      {.args = {"run", "-t", "x", "-t", "y"}, .text = "y"},
  };
  for (const ValueCase& c : cases) {
    args = c.args;
    run();
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Stops the whole test, since the values below mean nothing when the line was refused.
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(values.ran);
    EXPECT_EQ(values.text, c.text);
    EXPECT_EQ(values.count, c.count);
    // Exact comparison works here: the finite ratios in the table have exact binary forms, and
    // infinity equals itself.
    EXPECT_EQ(values.ratio, c.ratio);
    EXPECT_EQ(values.on, c.on);
    EXPECT_EQ(values.keep, c.keep);
    EXPECT_EQ(values.args, c.positional);
  }
}

// The fault is the bare message; the `Error: ` in front and the usage behind it are checked in the
// loop.
struct FaultCase {
  std::vector<std::string> args;
  std::string fault;
};

TEST_F(ParserTest, FlagFaults) {
  // A bad value names the flag in both forms, `-c, --count`, whichever was typed. In `-oxk` the o
  // is already used up, so the message quotes the rest as `-xk`. For a two-byte letter the first
  // byte is named as a character of its own. 9223372036854775808 is one above INT64_MAX, and a
  // number that is too long is reported as out of range even with an x at its end. 08 fails
  // because the leading zero makes it octal, and 0x1 fails as a float because it lacks a p
  // exponent.
  const FaultCase cases[] = {
      {{"run", "--nope"}, "unknown flag: --nope"},
      {{"run", "--nope=1"}, "unknown flag: --nope"},
      {{"run", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"run", "-oxk"}, "unknown shorthand flag: 'x' in -xk"},
      {{"run", "-\xc3\xa9"}, "unknown shorthand flag: '\u00c3' in -\xc3\xa9"},
      {{"run", "-o="}, "unknown shorthand flag: '=' in -="},
      {{"run", "---x"}, "bad flag syntax: ---x"},
      {{"run", "--=x"}, "bad flag syntax: --=x"},
      {{"run", "--text"}, "flag needs an argument: --text"},
      {{"run", "-t"}, "flag needs an argument: 't' in -t"},
      {{"run", "-ot"}, "flag needs an argument: 't' in -t"},
      {{"run", "--count", "abc"},
       "invalid argument \"abc\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"run", "--count="},
       "invalid argument \"\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"\": invalid "
       "syntax"},
      {{"run", "-c", "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"-c, --count\" flag: strconv.ParseInt: "
       "parsing \"9223372036854775808\": value out of range"},
      {{"run", "-c", "99999999999999999999x"},
       "invalid argument \"99999999999999999999x\" for \"-c, --count\" flag: strconv.ParseInt: "
       "parsing \"99999999999999999999x\": value out of range"},
      {{"run", "-c", "08"},
       "invalid argument \"08\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"08\": "
       "invalid syntax"},
      {{"run", "-c", "1__0"},
       "invalid argument \"1__0\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"1__0\": "
       "invalid syntax"},
      {{"run", "-c", "1.5"},
       "invalid argument \"1.5\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"1.5\": "
       "invalid syntax"},
      {{"run", "--ratio", "x"},
       "invalid argument \"x\" for \"-r, --ratio\" flag: strconv.ParseFloat: parsing \"x\": "
       "invalid syntax"},
      {{"run", "--ratio", "1e999"},
       "invalid argument \"1e999\" for \"-r, --ratio\" flag: strconv.ParseFloat: parsing "
       "\"1e999\": value out of range"},
      {{"run", "--ratio", "0x1"},
       "invalid argument \"0x1\" for \"-r, --ratio\" flag: strconv.ParseFloat: parsing \"0x1\": "
       "invalid syntax"},
      {{"run", "--on=yes"},
       "invalid argument \"yes\" for \"-o, --on\" flag: strconv.ParseBool: parsing \"yes\": "
       "invalid syntax"},
      {{"run", "--name", "x", "--count", "\xff"},
       "invalid argument \"\\xff\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"\\xff\": "
       "invalid syntax"},
      {{"run", "--version"}, "unknown flag: --version"},
      {{"run", "-v"}, "unknown shorthand flag: 'v' in -v"},
  };
  for (const FaultCase& c : cases) {
    args = c.args;
    run();
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.fault, c.fault);
    // One bad flag keeps the action from running at all, even when valid flags stand before it.
    EXPECT_FALSE(values.ran);
    // Every case starts with `run`, so the usage shown is that of this command and not of the
    // root. Just the beginning of the error text is compared.
    EXPECT_TRUE(
        result.err.starts_with("Error: " + c.fault + "\nUsage:\n  app run [things] [flags]\n"))
        << result.err;
    EXPECT_TRUE(result.out.empty());
  }
}

TEST_F(ParserTest, FailedActionIsWrittenOnceWithoutUsage) {
  auto root = std::make_unique<Command>("app", "test app");
  // Writes before it fails, to show that output already made is kept.
  root->action = [](Command&, const std::vector<std::string>&, Io& io) -> core::Status {
    io.out.Write("partial\n");
    return core::Fail("went wrong");
  };
  result = RunTree(*root, {});
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.out, "partial\n");
  // The message stands alone, without `Error: ` or a usage text, unlike a fault found while
  // parsing.
  EXPECT_EQ(result.err, "went wrong\n");
  EXPECT_EQ(result.fault, "") << "not a fault of the command line";
}

TEST_F(ParserTest, FlagWithoutLetterIsNamedByItsLongFormOnly) {
  auto root = std::make_unique<Command>("app", "test app");
  int64_t dim = 0;
  auto embed = std::make_unique<Command>("embed", "e");
  // The first 0 stands for no letter, the second is the default value.
  embed->flags().Int64(&dim, "dim", 0, 0, "dims");
  embed->action = [](Command&, const std::vector<std::string>&, Io&) { return core::Status(); };
  root->AddCommand(std::move(embed));
  result = RunTree(*root, {"embed", "--dim", "x"});
  EXPECT_EQ(result.fault,
            "invalid argument \"x\" for \"--dim\" flag: strconv.ParseInt: parsing \"x\": invalid "
            "syntax");
}

TEST_F(ParserTest, HelpWinsOverTheActionButNotOverFaults) {
  // The flag after `-h` is valid, so help is printed and the action is skipped.
  args = {"run", "a", "-h", "-c", "3"};
  run();
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(values.ran);
  EXPECT_TRUE(result.out.starts_with("runs\n\nUsage:\n  app run [things] [flags]\n"));

  // Reading goes on past `--help`, so the bad count is still found. The fault then wins and no
  // help is printed.
  args = {"run", "--help", "--count", "x"};
  run();
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty());

  // An explicit false counts as not asking for help, and the action runs with the remaining word.
  args = {"run", "--help=false", "z"};
  run();
  EXPECT_TRUE(values.ran);
  EXPECT_EQ(values.args, std::vector<std::string>{"z"});
}

TEST_F(ParserTest, FindsNestedCommandsAroundFlags) {
  // Both command names are consumed on the way down; the leaf's action sees just `x`.
  args = {"group", "leaf", "x"};
  run();
  EXPECT_TRUE(values.ran);
  EXPECT_EQ(values.args, std::vector<std::string>{"x"});

  // A command with children and no action shows its help for any words.
  args = {"group", "nothing"};
  run();
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(values.ran);
  EXPECT_TRUE(result.out.starts_with("has children\n\nUsage:\n  app group [command]\n"));

  // Answered from the root's version field without calling the root's action.
  args = {"--version"};
  run();
  EXPECT_EQ(result.out, "app version 9.9\n");
  EXPECT_FALSE(values.ran);

  args = {"-v", "run"};  // the root's flags are not known before it runs: "run" is eaten
  run();
  EXPECT_EQ(result.out, "app version 9.9\n");
}

TEST_F(ParserTest, RootRefusesWordsThatNameNoCommand) {
  args = {"nope"};
  run();
  EXPECT_EQ(result.status, 1);
  // The message appears twice, first after `Error: ` with a hint to `--help` and then alone on the
  // last line. No usage text is printed, unlike for a flag fault.
  EXPECT_EQ(result.err,
            "Error: unknown command \"nope\" for \"app\"\nRun 'app --help' for usage.\n"
            "unknown command \"nope\" for \"app\"\n");
  EXPECT_FALSE(values.ran);

  // One letter short of `run`, which is close enough for a suggestion. The suggestion is part of
  // the fault text itself.
  args = {"rn"};
  run();
  EXPECT_EQ(result.fault, "unknown command \"rn\" for \"app\"\n\nDid you mean this?\n\trun\n");

  // Matches the start of `group` when case is ignored. It is still refused: a near match is
  // suggested and not run.
  args = {"GR"};
  run();
  EXPECT_EQ(result.fault, "unknown command \"GR\" for \"app\"\n\nDid you mean this?\n\tgroup\n");

  // With no words there is nothing to refuse, so the root's own action runs.
  args = {};
  run();
  EXPECT_TRUE(values.ran);
  EXPECT_TRUE(values.args.empty());
}

}  // namespace
}  // namespace vantler::cli::testing
