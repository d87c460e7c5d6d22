// End-to-end harness: the real `vantler` binary in a tmux server of the
// test's own, against the local gateway stand-in and a gnome-keyring on a
// private D-Bus bus. Every process it starts is stopped by pid (tmux by its
// own socket) when the harness goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/pty_terminal.hpp"
#include "fakes/keyring.hpp"

namespace vantler::e2e {

struct RunResult {
  int status = -1;
  std::string output;
};

// Runs argv (looked up on PATH) and waits; standard output is captured
// unless `capture` is false.
RunResult Run(const std::vector<std::string>& argv, const std::string& input = "",
              bool capture = true);

// A started program that is stopped (SIGTERM, then SIGKILL) by pid.
class Child {
 public:
  // Starts argv; its standard output goes to `stdout_path` (or /dev/null).
  static std::unique_ptr<Child> Start(const std::vector<std::string>& argv,
                                      const std::string& stdout_path = "");
  ~Child();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Polls `ready` every 20 ms until it holds or `limit` passes.
bool WaitFor(const std::function<bool()>& ready,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

struct ChatOptions {
  std::vector<std::string> standin_args;  // extra options of the stand-in
  bool token = true;                      // store a token before the start
  bool pure_mode = false;
  std::string project_memory;  // VANTLER.md in the working folder when not empty
  int width = 100, height = 40;
  // How the pane runs the chat: from a script (exit status recorded), from an
  // interactive shell with job control (the chat is its foreground job; the
  // status is the shell's to tell), from a script without a controlling
  // terminal (setsid: no SIGWINCH), or from a script that then reads what is
  // left in the terminal's input for a second, as the shell would
  // (LeftoverInput()).
  enum class Launch { kScript, kJobControlShell, kNoControllingTerminal, kScriptThenReadInput };
  Launch launch = Launch::kScript;
  // The shell of Launch::kJobControlShell. dash has no line editor: what
  // reaches it unasked shows on its command line as it is.
  std::string job_shell = "bash --norc --noprofile -i";
  std::string tmux_options;  // extra lines of the tmux configuration
  // The terminal: tmux; GNU screen in its default configuration (no
  // alternate screen), itself in tmux; or `emulator` on a pty of our own.
  enum class Terminal { kTmux, kGnuScreen, kPty };
  Terminal terminal = Terminal::kTmux;
  Emulator emulator = Emulator::kXtermJsUnicode6;
  Link link;  // between `emulator` and the pty (Terminal::kPty)
};

class ChatSession {
 public:
  // Starts keyring, stand-in and the chat in tmux; nullptr and *error on failure.
  static std::unique_ptr<ChatSession> Start(const ChatOptions& options, std::string* error);
  ~ChatSession();

  // The visible screen as text, one string per row (trailing blanks trimmed).
  std::vector<std::string> Screen() const;
  // The screen cell by cell, as the emulator has it (Terminal::kPty only).
  TerminalScreen Cells() const;
  // The visible screen with its SGR sequences.
  std::string ScreenWithEscapes() const;
  bool ScreenHas(const std::string& text) const;
  bool WaitForText(const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  void Type(const std::string& literal) const;
  void Keys(const std::string& tmux_key) const;  // "Enter", "C-c", "C-d", "C-z"
  // Writes raw bytes to the pane's input in one go (escape sequences included).
  void SendBytes(const std::string& bytes) const;
  void Resize(int width, int height) const;
  // Ends tmux, and with it the chat's terminal.
  void CloseTerminal();

  // The chat's process id (0 while it is not running).
  pid_t ChatPid() const;
  // tmux's view of the pane's modes (Terminal::kTmux), e.g. "alternate_on=0 mouse_any_flag=0
  // cursor_flag=1" for the given format variable names.
  std::string PaneFlags(const std::vector<std::string>& names) const;

  // How often the chat's output entered and left the alternate screen
  // (`CSI ? 1049 h` / `l`), from the raw bytes the terminal received.
  struct Switches {
    int enters = 0, leaves = 0;
    bool operator==(const Switches&) const = default;
  };
  Switches AlternateScreenSwitches() const;

  // The exit status once the program has ended (-1 until then).
  int ExitStatus() const;
  bool WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // What the shell after the chat found in the terminal's input
  // (Launch::kScriptThenReadInput); none until it has read it.
  std::optional<std::string> LeftoverInput() const;

  // The stand-in's record: one JSON text per request.
  std::vector<std::string> Requests() const;
  std::string Home() const { return keyring_->home(); }
  std::string StoredToken() const;

 private:
  ChatSession() = default;
  RunResult Tmux(std::vector<std::string> args) const;
  bool StartTerminal(const ChatOptions& options, const std::string& run_script, std::string* error);

  std::unique_ptr<testing::PrivateKeyring> keyring_;
  std::unique_ptr<testing::TempDir> work_;
  std::unique_ptr<Child> standin_;
  std::string socket_;
  bool tmux_started_ = false;
  std::string screen_dir_;  // GNU screen's sockets, when it runs
  std::unique_ptr<PtyTerminal> pty_;
};

}  // namespace vantler::e2e
