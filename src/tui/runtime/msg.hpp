// Messages and commands of the model-update-view runtime.
//
// A message (Msg) is any copyable value: the runtime's own records below, the
// input events of tui/input/events.hpp, and whatever records a program
// defines for the results of its commands. Test a message with
// `if (auto* key = std::any_cast<KeyMsg>(&msg))`. An empty Msg is "no event".
//
// A command (Cmd) is a function that the runtime runs on a worker thread; the
// message it returns is handed to Update on the event thread (an empty one is
// dropped unseen). An empty Cmd is "no command". Commands may outlive the
// program (quitting does not wait for them), so a command must own what it
// captures (values, shared_ptr), never a reference to the model.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <vector>

#include "core/error.hpp"
#include "tui/input/events.hpp"

namespace vantler::tui {

using Msg = std::any;
using Cmd = std::function<Msg()>;

// The terminal's size in cells: sent once at start and after every change.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSizeMsg&) const = default;
};

// Ends the program's loop (see Quit()).
struct QuitMsg {};

// A command that failed: ends the program, whose Run() returns `error`. A
// command that throws instead is reported the same way ("command failed: "
// and the exception's text).
struct FailMsg {
  core::Error error;
};

// Commands to run side by side; each result is handed over on its own, in
// whatever order they finish (see Batch()).
struct BatchMsg {
  std::vector<Cmd> cmds;
};

// A command whose message ends the program.
Cmd Quit();

// A command whose message ends the program with `error`.
Cmd QuitWithError(core::Error error);

// One command running all of `cmds` side by side. Empty commands are dropped;
// none left gives an empty Cmd, a single one is returned as it is.
Cmd Batch(std::vector<Cmd> cmds);

// A command whose message is `make()` after `delay`. The runtime keeps it as
// a timer on its event thread (no worker waits for it; `make` runs there, so
// keep it cheap); called directly, it sleeps and then returns the message.
Cmd Tick(std::chrono::milliseconds delay, std::function<Msg()> make);

namespace detail {
// What Tick() returns; the runtime recognises it among commands.
struct TickCommand {
  std::chrono::milliseconds delay;
  std::function<Msg()> make;
  Msg operator()() const;
};
}  // namespace detail

}  // namespace vantler::tui
