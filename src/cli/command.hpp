// The command tree: a command's definition (use line, descriptions, argument
// rule, flags bound to its own values, action, subcommands), running a tree
// on a command line, and the help, usage and fault texts.
//
// Output goes through Io so that tests capture it. An action writes its
// results and returns its failure as a value; running the tree prints that
// failure's text on standard error and turns it into the exit status 1.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.hpp"
#include "core/error.hpp"

namespace vantler::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Where output goes: a C stream or a text buffer.
class OutputSink {
 public:
  explicit OutputSink(std::FILE* file) : file_(file) {}
  explicit OutputSink(std::string* buffer) : buffer_(buffer) {}
  void Write(std::string_view text);

 private:
  std::FILE* file_ = nullptr;
  std::string* buffer_ = nullptr;
};

struct Io {
  OutputSink& out;
  OutputSink& err;
};

class Command;
using Action =
    std::function<core::Status(Command& command, const std::vector<std::string>& args, Io& io)>;

enum class ArgRule {
  kAny,      // any number of positional arguments
  kAtLeast,  // at least min_args
  kNone,     // none at all
};

class Command {
 public:
  Command(std::string use, std::string short_text, std::string long_text = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Definition.
  std::string use;         // first word: the name; the rest is shown only
  std::string short_text;  // one line, for lists
  std::string long_text;   // for the command's own help; may be empty
  std::string version;     // root only: enables -v/--version
  ArgRule arg_rule = ArgRule::kAny;
  size_t min_args = 0;
  bool hidden = false;                // listed nowhere, still callable
  bool disable_flag_parsing = false;  // every word is positional
  Action action;

  FlagSet& flags() { return flags_; }
  const FlagSet& flags() const { return flags_; }
  // Keeps the storage the flags are bound to alive as long as the command,
  // whatever becomes of the action that also uses it.
  void KeepFlagValues(std::shared_ptr<const void> values) {
    flag_values_.push_back(std::move(values));
  }

  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  Command* parent() const { return parent_; }
  Command& Root();

  // Queries of the tree, as help and completion need them.
  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(action); }
  bool IsHelpCommand() const { return is_help_command_; }
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;
  bool IsAdditionalHelpTopic() const;
  Command* FindChild(std::string_view name) const;

  // Adds -h/--help (and -v/--version where a version is set) once, the way
  // running or showing help of a command does.
  void AddDefaultFlags();
  bool help_requested() const { return help_; }
  bool version_requested() const { return version_requested_; }

  // The help text (description, then usage when the command runs or has
  // subcommands) and the usage part alone.
  std::string HelpText() const;
  std::string UsageText() const;

  // Marks the `help` command of the tree (shown in lists, never suggested).
  void MarkAsHelpCommand() { is_help_command_ = true; }

 private:
  std::vector<std::shared_ptr<const void>> flag_values_;
  FlagSet flags_;
  std::vector<std::unique_ptr<Command>> children_;  // kept sorted by name
  Command* parent_ = nullptr;
  bool is_help_command_ = false;
  bool default_flags_added_ = false;
  bool help_ = false;
  bool version_requested_ = false;
};

// The command named by the leading words of `args` and the words left for it,
// or the unknown-command fault when the root gets a word that names nothing.
struct FindResult {
  Command* command = nullptr;
  std::vector<std::string> args;
  std::optional<std::string> fault;
};
FindResult FindCommand(Command& root, const std::vector<std::string>& args);

// Runs the tree on the words after the program's name. The value is the exit
// status: 1 when the action failed (its error text already written to
// io.err). An error is a fault of the command line, already reported on
// io.err, whose text the caller writes once more.
core::Result<int> Execute(Command& root, const std::vector<std::string>& args, Io& io);

// Adds the `help`, `completion` and hidden completion-query commands to a
// root that does not have them yet (Execute does this itself).
void AddDefaultCommands(Command& root);

// "\n\nDid you mean this?\n\t<name>\n..." for the subcommands close to
// `word`, or empty text.
std::string Suggestions(const Command& command, std::string_view word);

}  // namespace vantler::cli
