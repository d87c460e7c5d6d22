// Running a command tree: finding the command, reading its flags, the help
// and version flags, the argument rule, the action, and the fault reports.
// Also the `help` command.
#include "cli/command.hpp"
#include "cli/completion.hpp"
#include "text/quote.hpp"
#include "text/runes.hpp"

namespace vantler::cli {
namespace {

core::Status CheckArgs(const Command& command, const std::vector<std::string>& args) {
  switch (command.arg_rule) {
    case ArgRule::kAny:
      return {};
    case ArgRule::kAtLeast:
      if (args.size() < command.min_args) {
        return core::Fail("requires at least " + std::to_string(command.min_args) +
                          " arg(s), only received " + std::to_string(args.size()));
      }
      return {};
    case ArgRule::kNone:
      if (!args.empty()) {
        return core::Fail("unknown command " + text::QuoteLiteral(args[0]) + " for " +
                          text::QuoteLiteral(command.CommandPath()));
      }
      return {};
  }
  return {};
}

// A fault met while running `command`: reported with its usage.
core::Result<int> ReportFault(const Command& command, const core::Error& fault, Io& io) {
  io.err.Write("Error: " + fault.text() + "\n");
  io.err.Write(command.UsageText() + "\n");
  return core::Fail(fault);
}

core::Result<int> Run(Command& command, const std::vector<std::string>& words, Io& io) {
  command.AddDefaultFlags();
  std::vector<std::string> args = words;
  if (!command.disable_flag_parsing) {
    auto parsed = command.flags().Parse(words);
    if (!parsed) return ReportFault(command, parsed.error(), io);
    args = std::move(*parsed);
  }
  if (command.help_requested()) {
    io.out.Write(command.HelpText());
    return kExitSuccess;
  }
  if (command.version_requested()) {
    io.out.Write(command.Name() + " version " + command.version + "\n");
    return kExitSuccess;
  }
  if (!command.Runnable()) {
    io.out.Write(command.HelpText());
    return kExitSuccess;
  }
  if (auto checked = CheckArgs(command, args); !checked) {
    return ReportFault(command, checked.error(), io);
  }
  if (auto done = command.action(command, args, io); !done) {
    io.err.Write(done.error().text() + "\n");
    return kExitFailure;
  }
  return kExitSuccess;
}

// True when `word` can stand between backquotes: valid UTF-8 without
// backquotes, byte order marks and control characters other than the tab.
bool CanBackquote(std::string_view word) {
  size_t pos = 0;
  while (pos < word.size()) {
    char32_t rune = 0;
    const int length = text::DecodeRuneAt(word, pos, &rune);
    if (length == 0) return false;
    if (rune == U'`' || rune == 0xFEFF || rune == 0x7F || (rune < U' ' && rune != U'\t')) {
      return false;
    }
    pos += static_cast<size_t>(length);
  }
  return true;
}

// The topic words as [`a` `b`]; a word that cannot stand between backquotes
// is written as a quoted literal instead.
std::string QuoteTopic(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += " ";
    out += CanBackquote(args[i]) ? "`" + args[i] + "`" : text::QuoteLiteral(args[i]);
  }
  return out + "]";
}

// An unknown topic is no failure: the usage follows on standard error.
core::Status RunHelpCommand(Command& help, const std::vector<std::string>& args, Io& io) {
  Command& root = help.Root();
  FindResult found = FindCommand(root, args);
  if (found.fault) {
    io.err.Write("Unknown help topic " + QuoteTopic(args) + "\n");
    io.err.Write(root.UsageText());
    return {};
  }
  found.command->AddDefaultFlags();
  io.out.Write(found.command->HelpText());
  return {};
}

}  // namespace

void AddDefaultCommands(Command& root) {
  bool has_help = false;
  for (const auto& child : root.children()) has_help = has_help || child->IsHelpCommand();
  if (!has_help) {
    auto help = std::make_unique<Command>(
        "help [command]", "Help about any command",
        "Help provides help for any command in the application.\nSimply type " + root.Name() +
            " help [path to command] for full details.");
    help->action = RunHelpCommand;
    help->MarkAsHelpCommand();
    root.AddCommand(std::move(help));
  }
  if (root.FindChild("completion") == nullptr) root.AddCommand(NewCompletionCommand(root.Name()));
  if (root.FindChild(kCompleteQueryCommand) == nullptr) root.AddCommand(NewCompleteQueryCommand());
}

core::Result<int> Execute(Command& root, const std::vector<std::string>& args, Io& io) {
  AddDefaultCommands(root);
  FindResult found = FindCommand(root, args);
  if (found.fault) {
    io.err.Write("Error: " + *found.fault + "\n");
    io.err.Write("Run '" + found.command->CommandPath() + " --help' for usage.\n");
    return core::Fail(*found.fault);
  }
  return Run(*found.command, found.args, io);
}

}  // namespace vantler::cli
