// The runtime's stock commands.
#include "tui/runtime/msg.hpp"

#include <thread>

namespace vantler::tui {

// Builds commands as callables that return a message, so nothing happens until the runtime runs
// them.
Cmd Quit() {
  return [] { return Msg(QuitMsg{}); };
}

Cmd QuitWithError(core::Error error) {
  return [error = std::move(error)] { return Msg(FailMsg{error}); };
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& cmd) { return !cmd; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  // Calling the closure copies cmds into the message, so the command can run again.
  return [cmds = std::move(cmds)] { return Msg(BatchMsg{cmds}); };
}

Cmd Tick(std::chrono::milliseconds delay, std::function<Msg()> make) {
  // A named type, so that the runtime can find it with Cmd::target.
  return detail::TickCommand{delay, std::move(make)};
}

Msg detail::TickCommand::operator()() const {
  std::this_thread::sleep_for(delay);
  return make();
}

}  // namespace vantler::tui
