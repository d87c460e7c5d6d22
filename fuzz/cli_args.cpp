// Fuzz target of the command line: any bytes, cut at NUL bytes into words,
// run through the program's command tree. Actions that would touch files,
// the secret store or the terminal are replaced by no-ops; the parser, help,
// faults, completion and the printing actions run as they are. Replacing an
// action is safe: the command, not its action, keeps the values its flags are
// bound to (ask's --model once pointed into freed memory this way).
//
// Checked: the exit status is 0 or 1, and a failure always says why on
// standard error. Every command of the tree shows the same help for
// "--help", "-h" and "help <command>", with status 0 and nothing on standard
// error (checked once); and words that run without a fault show their
// command's help instead when "--help" follows them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cli/command.hpp"
#include "cli/commands/commands.hpp"
#include "cli/manpage.hpp"

namespace {

namespace cli = vantler::cli;

using vantler::fuzz::Check;

vantler::core::Status DoNothing(cli::Command&, const std::vector<std::string>&, cli::Io&) {
  return {};
}

std::unique_ptr<cli::Command> Tree() {
  auto root = cli::commands::NewRootCommand();
  root->action = DoNothing;
  for (const char* name : {"login", "logout", "init", "ask", cli::kManPagesCommand}) {
    if (cli::Command* command = root->FindChild(name)) command->action = DoNothing;
  }
  cli::AddDefaultCommands(*root);
  return root;
}

struct Run {
  vantler::core::Result<int> status;
  std::string out;
  std::string err;
};

Run Execute(const std::vector<std::string>& args) {
  auto root = Tree();
  std::string out, err;
  cli::OutputSink out_writer(&out), err_writer(&err);
  cli::Io io{out_writer, err_writer};
  auto status = cli::Execute(*root, args, io);
  return {std::move(status), std::move(out), std::move(err)};
}

// The words after the program's name that lead to `command`.
std::vector<std::string> PathWords(const cli::Command& command) {
  std::vector<std::string> words;
  for (const cli::Command* c = &command; c->parent() != nullptr; c = c->parent()) {
    words.insert(words.begin(), c->Name());
  }
  return words;
}

// "--help", "-h" and "help <command>" all show the command's help.
void CheckHelp(const cli::Command& command) {
  if (command.disable_flag_parsing) return;  // every word is its argument
  const std::vector<std::string> path = PathWords(command);
  std::vector<std::string> help_topic = path;
  help_topic.insert(help_topic.begin(), "help");
  std::string shown;
  for (const char* flag : {"--help", "-h"}) {
    std::vector<std::string> words = path;
    words.emplace_back(flag);
    const Run run = Execute(words);
    Check(run.status && *run.status == cli::kExitSuccess && run.err.empty() && !run.out.empty());
    if (shown.empty()) shown = run.out;
    Check(run.out == shown);
  }
  const Run topic = Execute(help_topic);
  Check(topic.status && *topic.status == cli::kExitSuccess && topic.out == shown);
}

void CheckHelpOfEveryCommand(const cli::Command& command) {
  CheckHelp(command);
  for (const auto& child : command.children()) CheckHelpOfEveryCommand(*child);
}

bool SaysSomething(std::string_view text) { return text.find_first_not_of(" \t\n") != text.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool every_command_checked = [] {
    CheckHelpOfEveryCommand(*Tree());
    return true;
  }();
  (void)every_command_checked;

  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= input.size() && args.size() < 64) {
    const size_t end = input.find('\0', start);
    args.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const Run run = Execute(args);
  if (run.status) Check(*run.status == cli::kExitSuccess || *run.status == cli::kExitFailure);
  if (!run.status || *run.status != cli::kExitSuccess) Check(SaysSomething(run.err));

  if (!run.status || *run.status != cli::kExitSuccess) return 0;
  for (const std::string& arg : args) {
    if (arg == "--") return 0;  // "--help" would be an argument
  }
  args.emplace_back("--help");
  auto root = Tree();
  const cli::FindResult found = cli::FindCommand(*root, args);
  if (found.fault || found.command->disable_flag_parsing) return 0;
  found.command->AddDefaultFlags();
  const Run help = Execute(args);
  Check(help.status && *help.status == cli::kExitSuccess && help.err.empty());
  Check(help.out == found.command->HelpText());
  return 0;
}
