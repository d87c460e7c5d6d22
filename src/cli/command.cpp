// Command definitions, tree queries, help and usage texts, the command
// finder and the near-miss suggestions.
#include "cli/command.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/runes.hpp"
#include "text/trim.hpp"

namespace vantler::cli {
namespace {

// Resolves a command line to a node in a tree of commands and renders the help, usage and
// suggestion texts of that tree. FindCommand starts at the root and goes down one subcommand per
// round: StripFlags picks the next name and WithoutName takes it out of the words handed down.
// Both rely on TakesNextWord, so they agree on which words are flag values. Parents own their
// children, and a child's raw parent pointer is what command paths and use lines are built from. A
// command's own flags must be declared before AddDefaultFlags, which checks which shorthands are
// taken.
constexpr size_t kMinNamePadding = 11;
// Subcommands within this many edits of an unknown word are suggested.
constexpr size_t kSuggestionDistance = 2;

// A flag word whose value the command finder takes to be the next word:
// "--name" or "-x" without "=", unless declared as a boolean. Flags not
// declared (help and version are added only when the command runs) count as
// taking a value.
bool TakesNextWord(const Command& command, const std::string& word) {
  if (word.find('=') != std::string::npos || !word.starts_with("-")) return false;
  // A longer single-dash word such as "-ab" does not claim the word after it; "-a" can.
  if (!word.starts_with("--") && word.size() != 2) return false;
  return !IsBoolFlagWord(command.flags(), word);
}

// Words that name subcommands, with flags and their values left out.
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const Command& command) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Tested before TakesNextWord, which would take "--" itself for an undeclared flag with a
    // value.
    if (word == "--") break;
    if (TakesNextWord(command, word)) {
      // At most one word is left and it is the flag's value, so no name can follow: for
      // {"--profile", "work"} at i = 0, 2 - 0 - 1 = 1 ends the scan.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') words.push_back(word);
  }
  return words;
}

// `args` without the first occurrence of the subcommand's name (flag values
// skipped over).
std::vector<std::string> WithoutName(const std::vector<std::string>& args, const Command& command,
                                     const std::string& name) {
  // Walks the words as StripFlags does, so a flag value equal to the name stays: removing "chat"
  // from {"--profile", "chat", "chat"} takes the last word and keeps the flag with its value for
  // the subcommand.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (TakesNextWord(command, word)) {
      ++i;
      continue;
    }
    if (word == name) {
      std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return rest;
    }
  }
  return args;
}

// Levenshtein distance over bytes, kept in one row: before round i, row[j] is the distance from
// the first i - 1 bytes of a to the first j of b. A swap of neighbours costs 2, so "caht" is still
// within the limit of "chat".
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      // The old row[j] is the diagonal neighbour of the next column; it was saved because row[j]
      // has just been overwritten.
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

void OutputSink::Write(std::string_view text) {
  if (buffer_ != nullptr) {
    buffer_->append(text);
  } else if (file_ != nullptr) {
    std::fwrite(text.data(), 1, text.size(), file_);
    // Flushed on each write, so text sent to two streams on one terminal keeps its order.
    std::fflush(file_);
  }
}

Command::Command(std::string use_line, std::string short_description, std::string long_description)
    : use(std::move(use_line)),
      short_text(std::move(short_description)),
      long_text(std::move(long_description)) {}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  const std::string name = child->Name();
  // upper_bound puts a child after those of equal name, so FindChild returns the one added first.
  // The order rests on the name at insertion; changing `use` later does not re-sort.
  auto position = std::upper_bound(
      children_.begin(), children_.end(), name,
      [](const std::string& key, const std::unique_ptr<Command>& c) { return key < c->Name(); });
  return **children_.insert(position, std::move(child));
}

Command& Command::Root() {
  Command* command = this;
  while (command->parent_ != nullptr) command = command->parent_;
  return *command;
}

std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

// A subcommand "chat [text]" with flags under the root "vantler" gives "vantler chat [text]
// [flags]"; the suffix is left off when `use` already has it.
std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? use : parent_->CommandPath() + " " + use;
  if (!flags_.empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::IsAvailable() const {
  if (hidden || is_help_command_) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& child) { return child->IsAvailable(); });
}

bool Command::IsAdditionalHelpTopic() const {
  if (Runnable() || hidden) return false;
  // True for a command without children, so a visible leaf with no action counts as a help topic.
  return std::all_of(children_.begin(), children_.end(),
                     [](const auto& child) { return child->IsAdditionalHelpTopic(); });
}

Command* Command::FindChild(std::string_view name) const {
  for (const auto& child : children_) {
    if (child->Name() == name) return child.get();
  }
  return nullptr;
}

void Command::AddDefaultFlags() {
  // A later call does nothing, so `version` has to be set before the first one.
  if (default_flags_added_) return;
  default_flags_added_ = true;
  const std::string name = Name();
  flags_.Bool(&help_, "help", flags_.LookupShorthand('h') ? 0 : 'h', false,
              "help for " + (name.empty() ? std::string("this command") : name));
  if (!version.empty()) {
    flags_.Bool(&version_requested_, "version", flags_.LookupShorthand('v') ? 0 : 'v', false,
                "version for " + name);
  }
}

std::string Command::HelpText() const {
  std::string out;
  const std::string& description = long_text.empty() ? short_text : long_text;
  if (!description.empty()) {
    out += text::TrimEnd(description, text::kAsciiSpace);
    out += "\n\n";
  }
  if (Runnable() || !children_.empty()) out += UsageText();
  return out;
}

std::string Command::UsageText() const {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  const bool has_subcommands = HasAvailableSubCommands();
  const std::string path = CommandPath();
  if (has_subcommands) out += "\n  " + path + " [command]";
  // Column widths start at 11 and grow to the longest child, hidden ones included.
  size_t name_padding = kMinNamePadding, path_padding = kMinNamePadding;
  for (const auto& child : children_) {
    name_padding = std::max(name_padding, child->Name().size());
    path_padding = std::max(path_padding, child->CommandPath().size());
  }
  if (has_subcommands) {
    out += "\n\nAvailable Commands:";
    for (const auto& child : children_) {
      // IsAvailable is false for the help command, so it is let in separately; it is listed only
      // when some other subcommand is available.
      if (!child->IsAvailable() && !child->IsHelpCommand()) continue;
      out += "\n  " + text::PadRight(child->Name(), name_padding) + " " + child->short_text;
    }
  }
  if (!flags_.empty()) {
    out += "\n\nFlags:\n";
    out += text::TrimEnd(flags_.Usages(), text::kAsciiSpace);
  }
  const bool has_topics = std::any_of(children_.begin(), children_.end(),
                                      [](const auto& c) { return c->IsAdditionalHelpTopic(); });
  if (has_topics) {
    out += "\n\nAdditional help topics:";
    for (const auto& child : children_) {
      if (!child->IsAdditionalHelpTopic()) continue;
      out += "\n  " + text::PadRight(child->CommandPath(), path_padding) + " " + child->short_text;
    }
  }
  if (has_subcommands) {
    out += "\n\nUse \"" + path + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

std::string Suggestions(const Command& command, std::string_view word) {
  const std::string typed = text::AsciiLower(word);
  std::string out;
  for (const auto& child : command.children()) {
    if (!child->IsAvailable()) continue;
    const std::string name = text::AsciiLower(child->Name());
    // Lengths that differ by more than the limit cannot be within it.
    const size_t longer = std::max(typed.size(), name.size());
    const bool close = longer - std::min(typed.size(), name.size()) <= kSuggestionDistance &&
                       EditDistance(typed, name) <= kSuggestionDistance;
    // A prefix counts at any distance: "comp" is 6 edits from "completion" but still suggests it.
    if (close || name.starts_with(typed)) {
      out += "\t" + child->Name() + "\n";
    }
  }
  if (out.empty()) return out;
  return "\n\nDid you mean this?\n" + out;
}

FindResult FindCommand(Command& root, const std::vector<std::string>& args) {
  Command* command = &root;
  std::vector<std::string> rest = args;
  for (;;) {
    // Words are read again with the flags of the command just reached, since what is boolean can
    // differ between commands.
    const std::vector<std::string> words = StripFlags(rest, *command);
    if (words.empty()) break;
    Command* child = command->FindChild(words[0]);
    if (child == nullptr) break;
    // Flags typed before the name travel on: {"--profile", "work", "chat", "hi"} becomes
    // {"--profile", "work", "hi"} for chat, if --profile takes a value.
    rest = WithoutName(rest, *command, words[0]);
    command = child;
  }
  FindResult result{command, rest, std::nullopt};
  // Only the root refuses words that name no subcommand; other commands
  // with subcommands leave them to their own argument rule.
  if (command->arg_rule == ArgRule::kAny && command->parent() == nullptr &&
      !command->children().empty()) {
    // Words after "--" are not seen here, so they never raise the unknown-command fault.
    const std::vector<std::string> words = StripFlags(rest, *command);
    if (!words.empty()) {
      result.fault = "unknown command " + text::QuoteLiteral(words[0]) + " for " +
                     text::QuoteLiteral(command->CommandPath()) + Suggestions(*command, words[0]);
    }
  }
  return result;
}

}  // namespace vantler::cli
