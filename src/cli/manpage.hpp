// Manual pages generated from the command tree: one roff page for the
// program and one per visible subcommand (vantler.1, vantler-ask.1, ...), so
// the installed manual can never drift from the commands. The hidden command
// `__manpages <dir>` writes them; the build runs it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace vantler::cli {

inline constexpr const char* kManPagesCommand = "__manpages";

// Where a terminal sends Shift+Enter as a bare carriage return (the same as
// Enter), these make it send ESC CR, the Alt+Enter that inserts a line break
// in the chat. Shown on the program's page and in the README, word for word.
// VS Code: an entry of keybindings.json.
inline constexpr std::string_view kVsCodeShiftEnterBinding =
    "{\n"
    "  \"key\": \"shift+enter\",\n"
    "  \"command\": \"workbench.action.terminal.sendSequence\",\n"
    "  \"args\": { \"text\": \"\\u001b\\r\" },\n"
    "  \"when\": \"terminalFocus\"\n"
    "}";
// rxvt-unicode: a line of ~/.Xresources (then xrdb -merge ~/.Xresources).
inline constexpr std::string_view kUrxvtShiftEnterResource = "URxvt.keysym.S-Return: \\033\\015";

// The roff source of one command's page. Non-ASCII text is written as groff
// \[uXXXX] escapes, so the page renders under any input encoding.
std::string ManPage(const Command& command);

// The page's name, "vantler" or "vantler-ask".
std::string PageName(const Command& command);

// The page's file name: "vantler.1", "vantler-ask.1".
std::string ManPageFileName(const Command& command);

std::unique_ptr<Command> NewManPagesCommand();

}  // namespace vantler::cli
