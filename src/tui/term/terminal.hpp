// The only code that makes terminal system calls: keyboard input in raw mode
// (stdin when it is a terminal, else /dev/tty opened anew), output to stdout,
// the window size, and the signals that matter to a full-screen program.
// Everything it changes it gives back exactly: the saved termios settings,
// the modes switched on by the enter sequence, the previous signal handlers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "tui/runtime/msg.hpp"

namespace vantler::tui::term {

struct Modes {
  bool alt_screen = false;
  bool mouse_cell_motion = false;
  bool bracketed_paste = true;
};

// Escape sequences that switch the modes on (and hide the cursor), and the
// ones that switch them back off (and show it), in reverse order.
std::string EnterSequence(const Modes& modes);
std::string LeaveSequence(const Modes& modes);

class Terminal {
 public:
  // Takes over the terminal: raw mode on the keyboard input; with
  // `handle_signals`, SIGWINCH and the terminating signals are caught (their
  // numbers are read from signal_fd()). `leave` is written when the terminal
  // is given back.
  static core::Result<std::unique_ptr<Terminal>> Open(bool handle_signals, std::string leave);
  ~Terminal();

  int input_fd() const;
  // Readable when signals arrived; -1 without signal handling.
  int signal_fd() const;
  // Numbers of the signals that arrived since the last call.
  std::vector<int> ReadSignals();

  std::optional<WindowSizeMsg> Size() const;

  // Writes all bytes to stdout; does nothing once the terminal is restored.
  void Write(std::string_view bytes);

  // Writes the leave sequence and gives back the saved settings and signal
  // handlers. Thread-safe; only the first call acts.
  void Restore();

  // Restores, runs `before_exit` (when given), then ends the process as
  // `sig` would have by default.
  [[noreturn]] void RestoreAndRaise(int sig, const std::function<void()>& before_exit = nullptr);

  static bool IsTerminating(int sig);

  struct Impl;  // opaque; public so the process-wide handlers can see it

 private:
  explicit Terminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantler::tui::term
