// Shell completion: the `completion` command with its bash, zsh and fish
// subcommands, which print a script, and the hidden query command that the
// scripts run on every TAB.
//
// The query takes the words typed after the program's name, the last one
// being the word under the cursor (possibly empty), and prints one candidate
// per line ("value<TAB>description"), then a line ":<directive>": ":0" lets
// the shell fall back to file names when there is no candidate, ":1" does
// not.
#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace vantler::cli {

inline constexpr const char* kCompleteQueryCommand = "__complete";

std::unique_ptr<Command> NewCompletionCommand(const std::string& program);
std::unique_ptr<Command> NewCompleteQueryCommand();

// The scripts, for a program of the given name.
std::string BashCompletionScript(const std::string& program);
std::string ZshCompletionScript(const std::string& program);
std::string FishCompletionScript(const std::string& program);

}  // namespace vantler::cli
