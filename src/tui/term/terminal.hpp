// The only code that makes terminal system calls: keyboard input in raw mode
// (stdin when it is a terminal, else /dev/tty opened anew), output to stdout,
// the window size, and the signals that matter to a full-screen program.
// Everything it changes it gives back exactly: the saved termios settings,
// the modes switched on by the enter sequence, the previous signal handlers.
// It also gives the terminal back while the process is stopped (Ctrl+Z,
// SIGTSTP) and takes it over again when the process continues.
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
  // Unambiguous modified keys: the progressive keyboard protocol's first
  // level (pushed, then popped) and xterm's modifyOtherKeys level 1.
  bool unambiguous_keys = true;
  // DEC mode 2027: the terminal lays text out by grapheme clusters. Only
  // switched on once the terminal said it has the mode.
  bool grapheme_clusters = false;
};

// Escape sequences that switch the modes on (auto-wrap off first, then the
// alternate screen, hidden cursor, mouse, paste, keyboard), and the ones that
// switch them back off in reverse order (ending with auto-wrap on).
std::string EnterSequence(const Modes& modes);
std::string LeaveSequence(const Modes& modes);

// Asks whether the terminal has grapheme cluster mode (DECRQM 2027); the
// answer comes back through the keyboard input as a ModeReportMsg.
inline constexpr std::string_view kQueryGraphemeClusters = "\x1b[?2027$p";
inline constexpr std::string_view kEnableGraphemeClusters = "\x1b[?2027h";
// The end of the leave sequence with the alternate screen: clear, home, leave.
inline constexpr std::string_view kClearAndLeaveAltScreen = "\x1b[2J\x1b[H\x1b[?1049l";

class Terminal {
 public:
  // Takes over the terminal: raw mode on the keyboard input and the enter
  // sequence of `modes`, followed in the same write by `questions` (asked
  // only this once, not after a stop); with `handle_signals`, SIGWINCH,
  // SIGTSTP, SIGCONT and the terminating signals are caught (their numbers
  // are read from signal_fd()).
  static core::Result<std::unique_ptr<Terminal>> Open(bool handle_signals, const Modes& modes,
                                                      std::string_view questions = {});
  ~Terminal();

  int input_fd() const;
  // Readable when signals arrived; -1 without signal handling.
  int signal_fd() const;
  // Numbers of the signals that arrived since the last call.
  std::vector<int> ReadSignals();
  // False when the terminal is not the process's controlling terminal (e.g.
  // under setsid): no SIGWINCH comes, so the size has to be polled.
  bool SignalsSizeChanges() const;

  std::optional<WindowSizeMsg> Size() const;

  // Writes all bytes to stdout; does nothing while the terminal is given back.
  void Write(std::string_view bytes);

  // Switches grapheme cluster mode on; the leave sequence switches it off.
  void EnableGraphemeClusters();

  // Gives the terminal back (leave sequence, saved settings) and stops the
  // process group as SIGTSTP does; Continue takes the terminal over again.
  // Where the stop cannot happen (an orphaned process group, or one the
  // process table cannot tell about) it takes the terminal over at once and
  // returns true. Call on the thread that reads signals.
  bool Suspend();
  // After SIGCONT: takes the terminal over again after Suspend, or sets it
  // up anew when someone else changed its settings while the process was
  // stopped (a stop it did not see coming); true in that case: whoever had
  // the terminal meanwhile may have made it another one (a multiplexer
  // attached elsewhere).
  bool Continue();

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
