// A terminal emulator in front of a pty of the test's own: a command runs as
// the pty's session leader (the pty is its controlling terminal) and the
// emulator draws what it writes and answers its queries, as a terminal
// window would. The emulator is headless xterm.js (tests/e2e/xterm/host.js,
// with one of its width tables) or libvterm. The screen is read back cell by
// cell, with the terminal's own width of every cell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tui/vterm_screen.hpp"

namespace vantler::e2e {

enum class Emulator {
  kXtermJsUnicode6,       // xterm.js's default widths
  kXtermJsUnicode11,      // its Unicode 11 addon, as VS Code's terminal
  kXtermJsAmbiguousWide,  // Unicode 11, East Asian ambiguous characters two cells wide
  kLibvterm,
};

// The link between the emulator and the pty, for what the emulator sends
// back (its answers; typed keys go straight): each write arrives `delay`
// late, and each ESC in it `esc_ahead` before the bytes that follow it, as
// over a slow SSH link.
struct Link {
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds esc_ahead{0};
  bool direct() const { return delay.count() == 0 && esc_ahead.count() == 0; }
};

struct Cell {
  std::string text;        // "" for a blank cell and for the right half of a wide one
  int width = 1;           // 0 for the right half of a wide character
  std::string background;  // "default", or the emulator's name of the colour
};

struct TerminalScreen {
  std::vector<std::vector<Cell>> rows;
  int cursor_col = 0, cursor_row = 0;
  bool alternate = false;  // the alternate screen is shown
  bool cursor_hidden = false;
  bool line_mode = true;     // the pty reads lines and echoes them (ICANON, ECHO)
  int alternate_enters = 0;  // `CSI ? 1049 h` seen so far
  int alternate_leaves = 0;  // `CSI ? 1049 l`
  int cursor_requests = 0;   // `CSI 6 n` seen so far (libvterm only)

  int cols() const { return rows.empty() ? 0 : static_cast<int>(rows[0].size()); }
  // A row's characters, blank cells as spaces, trailing blanks removed.
  std::string RowText(int row) const;
  std::vector<std::string> Text() const;
};

class PtyTerminal {
 public:
  // Starts `command` on a new pty of `cols` x `rows` with `emulator` in
  // front; nullptr and *error on failure.
  static std::unique_ptr<PtyTerminal> Start(Emulator emulator,
                                            const std::vector<std::string>& command, int cols,
                                            int rows, std::string* error, Link link = {});
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  TerminalScreen Screen();
  // Bytes typed on the terminal's keyboard.
  void Input(const std::string& bytes);
  void Resize(int cols, int rows);
  // Closes the terminal window: the command's session is hung up.
  void Close();

 private:
  PtyTerminal() = default;
  bool StartXtermJs(Emulator emulator, int cols, int rows, std::string* error);
  std::string AskHost(const std::string& command);
  void PumpIntoVterm();
  // libvterm's answers, over the link.
  void SendBack(const std::string& bytes);
  void RelayAnswers();

  int master_ = -1;
  pid_t command_pid_ = -1;
  // xterm.js: a node process holding the pty's master, spoken to by lines.
  pid_t host_pid_ = -1;
  int host_in_ = -1, host_out_ = -1;
  std::string host_buffered_;
  // libvterm: fed by a thread of ours, which also writes its answers back.
  std::unique_ptr<testing::VtermScreen> vterm_;
  std::mutex vterm_mu_;
  std::string vterm_output_;
  std::thread vterm_reader_;
  Link link_;
  std::mutex relay_mu_;
  std::condition_variable relay_cv_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> relay_;
  std::chrono::steady_clock::time_point link_free_{};
  bool relay_stop_ = false;
  std::thread relay_thread_;
  int stop_pipe_[2] = {-1, -1};
};

}  // namespace vantler::e2e
