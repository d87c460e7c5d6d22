// The program's command tree: the root, whose action opens the chat, and its
// fifteen subcommands with their flags and actions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace vantler::cli::commands {

inline constexpr const char* kProgramName = "vantler";

// The whole tree, subcommands in the order of the program's command list.
std::unique_ptr<Command> NewRootCommand();

// Account and project commands.
std::unique_ptr<Command> newLoginCmd();
std::unique_ptr<Command> newLogoutCmd();
std::unique_ptr<Command> newBalanceCmd();
std::unique_ptr<Command> newPlanCmd();
std::unique_ptr<Command> newInitCmd();

// Media and data commands.
std::unique_ptr<Command> newAskCmd();
std::unique_ptr<Command> newMigrateCmd();
std::unique_ptr<Command> newTranscribeCmd();
std::unique_ptr<Command> newSpeakCmd();
std::unique_ptr<Command> newDrawCmd();
std::unique_ptr<Command> newVideoCmd();
std::unique_ptr<Command> newEmbedCmd();
std::unique_ptr<Command> newRerankCmd();

// The root's action: configuration, sign-in when needed, then the chat.
core::Status runInteractive(Command& command, const std::vector<std::string>& args, Io& io);

}  // namespace vantler::cli::commands
