// Manual pages generated from the command tree: one roff page for the
// program and one per visible subcommand (vantler.1, vantler-ask.1, ...), so
// the installed manual can never drift from the commands. The hidden command
// `__manpages <dir>` writes them; the build runs it.
#pragma once

#include <memory>
#include <string>

#include "cli/command.hpp"

namespace vantler::cli {

inline constexpr const char* kManPagesCommand = "__manpages";

// The roff source of one command's page. Non-ASCII text is written as groff
// \[uXXXX] escapes, so the page renders under any input encoding.
std::string ManPage(const Command& command);

// The page's name, "vantler" or "vantler-ask".
std::string PageName(const Command& command);

// The page's file name: "vantler.1", "vantler-ask.1".
std::string ManPageFileName(const Command& command);

std::unique_ptr<Command> NewManPagesCommand();

}  // namespace vantler::cli
