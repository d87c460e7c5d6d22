// The model-update-view runtime. A Program drives one Model on one event
// thread: Init once, then Update with every event (keys, mouse, paste, window
// size, command results), and View once at start and after events, drawn at
// most about 60 times a second with only the changed lines written.
//
// By default the program takes over the real terminal: raw mode, keyboard
// from stdin when it is a terminal (else /dev/tty opened anew), output to
// stdout, auto-wrap off, bracketed paste, hidden cursor, unambiguous
// modified keys, grapheme cluster mode when the terminal answers that it has
// it, window size at start and on SIGWINCH (polled without a controlling
// terminal); it gives the terminal back exactly as it was on every way out
// (quit, an error, SIGTERM/SIGHUP/SIGINT/SIGQUIT, which then end the process
// with the signal's usual status) and while the process is stopped (Ctrl+Z,
// SIGTSTP), and leaves none of the terminal's answers to its questions in
// the input for whoever reads it next. Tests inject input, output and size and run a whole program
// without a terminal.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "tui/runtime/msg.hpp"

namespace vantler::tui {

class Model {
 public:
  virtual ~Model() = default;
  // The first command (may be empty). Called once on the event thread.
  virtual Cmd Init() = 0;
  // Changes the model for one message; returns the next command or none.
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole frame, lines separated by "\n".
  virtual std::string View() = 0;
};

struct ProgramOptions {
  // Draw on the alternate screen buffer (the shell's screen comes back after).
  bool alt_screen = false;
  // Report presses, releases, wheel and motion while a button is held.
  bool mouse_cell_motion = false;
  bool bracketed_paste = true;
  // Ask the terminal for unambiguous modified keys (shift+enter, ctrl+i
  // apart from tab), where it offers them; plain keys stay as they are.
  bool unambiguous_keys = true;
  // Keyboard bytes from this file descriptor instead of the terminal (the
  // program does not close it; end of input just stops reading). -1: terminal.
  int input_fd = -1;
  // Where the frames go instead of stdout (called on the event thread).
  std::function<void(std::string_view)> output = nullptr;
  // The size to assume instead of asking the terminal (needed with `output`;
  // later sizes come by Send(WindowSizeMsg{...})).
  std::optional<WindowSizeMsg> initial_size = std::nullopt;
  // Restore the terminal and end the process on SIGTERM/SIGHUP/SIGINT/SIGQUIT,
  // follow SIGWINCH, and give the terminal back while stopped (Ctrl+Z, which
  // then never reaches the model, or SIGTSTP), drawing everything anew on
  // SIGCONT. Only when the real terminal is used.
  bool handle_signals = true;
  // How long a lone ESC waits for the rest of a sequence. (A bracketed paste
  // whose end marker does not come ends after half a second of silence.)
  std::chrono::milliseconds esc_timeout{40};
  int max_fps = 60;
  // Characters of East Asian Ambiguous width that the model draws most (its
  // frame, say): the terminal's width for that class is measured on them.
  std::string ambiguous_sample = "\u2500\u2502\u00B7";  // "─│·"
  // Runs on a terminating signal after the terminal is restored and before
  // the process ends with that signal's usual status (on the thread that
  // watches signals): the place for bounded last work such as flushing files.
  std::function<void()> on_terminate = nullptr;
};

class Program {
 public:
  explicit Program(Model& model, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Blocks until the model quits (or Quit() is called) or the program fails,
  // e.g. when the terminal cannot be taken over. The terminal is restored in
  // every case; commands still running are left to finish on their own.
  core::Status Run();

  // Hands a message to the model's Update from any thread (dropped when the
  // program has ended).
  void Send(Msg msg);
  // Ends the program from any thread.
  void Quit();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantler::tui
