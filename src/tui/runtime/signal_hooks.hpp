// What the input thread does for a program on the real terminal: the
// signals (give back and end on the terminating ones, give back and stop on
// SIGTSTP, take over again on SIGCONT, follow the size on SIGWINCH), the
// suspend key in raw mode, the size poll without a controlling terminal, and
// the end when the terminal goes away. Before the terminal is given back,
// the terminal's answers still due are read out of the way; after a stop
// in which someone else set the terminal up, it is asked again.
#pragma once

#include <optional>

#include "tui/runtime/event_queue.hpp"
#include "tui/runtime/input_reader.hpp"
#include "tui/runtime/program.hpp"
#include "tui/term/terminal.hpp"

namespace vantler::tui::detail {

InputHooks MakeSignalHooks(term::Terminal& terminal, const ProgramOptions& options,
                           const std::shared_ptr<EventQueue>& queue, InputReader& reader,
                           TerminalAnswers& answers, std::optional<WindowSizeMsg> size);

}  // namespace vantler::tui::detail
