// The pty and its emulators; see pty_terminal.hpp.
#include "e2e/pty_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace vantler::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The pointers borrow from `strings`, which must stay alive and unchanged until execve has read
// them. The closing null is how execve finds the end. Callers build the array before fork, so the
// child has nothing to allocate.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The search resumes one character past each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Returns once all bytes are written or a write fails for good; in the second case the rest is
// dropped and the caller is not told.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // xterm.js's host makes the master non-blocking
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Ends a child of ours: it has `grace` to go by itself, then SIGKILL.
void Reap(pid_t pid, std::chrono::milliseconds grace) {
  // A pid of -1 means that no child was started. waitpid would take it as any child and kill as
  // every process we may signal.
  if (pid <= 0) return;
  if (WaitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, grace)) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A new pty of the given size whose line discipline starts as a terminal
// window's does, UTF-8 aware; the slave's name goes to *slave.
int OpenPty(int cols, int rows, std::string* slave) {
  // O_NOCTTY keeps the pty from becoming the test's own controlling terminal. O_CLOEXEC keeps the
  // master out of the command, where a copy would prevent the hang-up when Close closes ours.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    return -1;
  }
  *slave = name;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master, TIOCSWINSZ, &size);
  termios modes{};
  if (::tcgetattr(master, &modes) == 0) {
    // With IUTF8 the kernel's line editing erases a whole multi-byte character on backspace, not
    // just its last byte.
    modes.c_iflag |= IUTF8;
    ::tcsetattr(master, TCSANOW, &modes);
  }
  return master;
}

// The width table's name as host.js takes it on its command line. kLibvterm would fall into the
// default too, but Start sends only the xterm.js kinds here.
const char* WidthsName(Emulator emulator) {
  switch (emulator) {
    case Emulator::kXtermJsUnicode11:
      return "11";
    case Emulator::kXtermJsAmbiguousWide:
      return "11-ambiguous-wide";
    default:
      return "6";
  }
}

}  // namespace

std::string TerminalScreen::RowText(int row) const {
  std::string out;
  for (const Cell& cell : rows[static_cast<size_t>(row)]) {
    // The right half of a wide character has empty text, so without this skip it would add a
    // space: cells "中", its right half and "a" give "中a", not "中 a".
    if (cell.width == 0) continue;
    out += cell.text.empty() ? " " : cell.text;
  }
  const size_t end = out.find_last_not_of(' ');
  out.resize(end == std::string::npos ? 0 : end + 1);
  return out;
}

std::vector<std::string> TerminalScreen::Text() const {
  std::vector<std::string> out;
  for (size_t row = 0; row < rows.size(); ++row) out.push_back(RowText(static_cast<int>(row)));
  return out;
}

std::unique_ptr<PtyTerminal> PtyTerminal::Start(Emulator emulator,
                                                const std::vector<std::string>& command, int cols,
                                                int rows, std::string* error, Link link) {
  // From here on each early return destroys `term`, and its destructor ends whatever was already
  // started: threads, host process and pty.
  std::unique_ptr<PtyTerminal> term(new PtyTerminal());
  term->link_ = link;
  std::string slave;
  term->master_ = OpenPty(cols, rows, &slave);
  if (term->master_ < 0) {
    *error = "cannot open a pty";
    return nullptr;
  }
  // The emulator first, so that it is there to answer the command's queries.
  if (emulator == Emulator::kLibvterm) {
    term->vterm_ = std::make_unique<testing::VtermScreen>(rows, cols);
    if (::pipe2(term->stop_pipe_, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return nullptr;
    }
    // The thread keeps a bare pointer to the object. That holds because the destructor calls
    // Close, which joins the thread before any member goes away.
    term->vterm_reader_ = std::thread([t = term.get()] { t->PumpIntoVterm(); });
    // A direct link needs no second thread, since SendBack then writes straight from the reader
    // thread.
    if (!link.direct()) term->relay_thread_ = std::thread([t = term.get()] { t->RelayAnswers(); });
  } else if (!term->StartXtermJs(emulator, cols, rows, error)) {
    return nullptr;
  }

  std::vector<std::string> args = command;
  auto argv = Pointers(args);
  term->command_pid_ = ::fork();
  if (term->command_pid_ < 0) {
    *error = "fork failed";
    return nullptr;
  }
  if (term->command_pid_ == 0) {
    // A session of its own, whose controlling terminal is the pty.
    ::setsid();
    const int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(127);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // If the slave was opened as 0, 1 or 2 it is itself one of the standard streams and must stay
    // open.
    if (fd > 2) ::close(fd);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  return term;
}

bool PtyTerminal::StartXtermJs(Emulator emulator, int cols, int rows, std::string* error) {
  int to_host[2], from_host[2];
  // Close-on-exec matters for the command forked later: a copy of to_host[1] in it would keep the
  // host's standard input open after Close. The host's own ends survive because dup2 clears the
  // flag on the copies.
  if (::pipe2(to_host, O_CLOEXEC) != 0 || ::pipe2(from_host, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  std::vector<std::string> args = {
      "/usr/bin/env",
      std::string("NODE_PATH=") + VANTLER_XTERM_MODULES + "/node_modules",
      "node",
      std::string(VANTLER_SOURCE_DIR) + "/tests/e2e/xterm/host.js",
      std::to_string(cols),
      std::to_string(rows),
      WidthsName(emulator),
      std::to_string(link_.delay.count()),
      std::to_string(link_.esc_ahead.count())};
  auto argv = Pointers(args);
  // Success means only that the fork worked. If node cannot be run, the child exits with 127 and
  // nothing here reports it.
  host_pid_ = ::fork();
  if (host_pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  if (host_pid_ == 0) {
    ::dup2(to_host[0], 0);
    ::dup2(from_host[1], 1);
    if (master_ == 3) {
      ::fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
      ::dup2(master_, 3);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(to_host[0]);
  ::close(from_host[1]);
  host_in_ = to_host[1];
  host_out_ = from_host[0];
  return true;
}

PtyTerminal::~PtyTerminal() {
  // Closing first hangs up the command's session, so the command normally ends within the grace
  // period that Reap gives it.
  Close();
  Reap(command_pid_, 3s);
}

// May be called twice, as each block resets the state it tests. The master goes last because both
// threads use it, and the reader is joined before the relay because it queues work for it.
void PtyTerminal::Close() {
  if (host_pid_ > 0) {
    ::close(host_in_);  // the host ends with its standard input
    Reap(host_pid_, 3s);
    ::close(host_out_);
    host_pid_ = -1;
  }
  if (vterm_reader_.joinable()) {
    WriteAll(stop_pipe_[1], "x");
    vterm_reader_.join();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  if (relay_thread_.joinable()) {
    {
      std::lock_guard lock(relay_mu_);
      // Set under the mutex: otherwise the relay thread could test the flag just before the
      // change, then sleep through the notification.
      relay_stop_ = true;
    }
    relay_cv_.notify_all();
    relay_thread_.join();
  }
  if (master_ >= 0) {
    ::close(master_);  // the last master gone: the session is hung up
    master_ = -1;
  }
}

// Sends one line and returns the next line from the host, or "" after ten seconds in all, at end
// of file or on an error. Bytes past the newline stay in host_buffered_, which has no lock, so
// calls must not overlap.
std::string PtyTerminal::AskHost(const std::string& command) {
  WriteAll(host_in_, command + "\n");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  size_t end;
  while ((end = host_buffered_.find('\n')) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{host_out_, POLLIN, 0};
    // The time left is tested first because poll takes a negative timeout as no limit.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char chunk[65536];
    const ssize_t n = ::read(host_out_, chunk, sizeof chunk);
    if (n <= 0) return "";
    host_buffered_.append(chunk, static_cast<size_t>(n));
  }
  std::string line = host_buffered_.substr(0, end);
  host_buffered_.erase(0, end + 1);
  return line;
}

void PtyTerminal::PumpIntoVterm() {
  char chunk[65536];
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    // Reached when a signal interrupted poll: both revents are still zero, and reading now could
    // block where the stop pipe is not watched.
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // every writer of the pty is gone
    std::string replies;
    {
      // Cells and raw output change under one lock, so Screen sees switch counts that match the
      // picture. The replies go out after it is released, so a slow write does not hold up Screen.
      std::lock_guard lock(vterm_mu_);
      vterm_->Feed(std::string_view(chunk, static_cast<size_t>(n)));
      vterm_output_.append(chunk, static_cast<size_t>(n));
      replies = vterm_->TakeReplies();
    }
    SendBack(replies);
  }
}

void PtyTerminal::SendBack(const std::string& bytes) {
  if (link_.direct() || bytes.empty()) {
    WriteAll(master_, bytes);
    return;
  }
  std::lock_guard lock(relay_mu_);
  // A reply never starts before the previous one has finished. With a delay of 50 ms and esc_ahead
  // of 20, a reply "ESC [1;1R" made at 0 sends ESC at 50 and the rest at 70; one made at 10 starts
  // at 70, not 60.
  auto at = std::max(std::chrono::steady_clock::now() + link_.delay, link_free_);
  // Each ESC alone, then what follows it up to the next ESC.
  for (size_t start = 0; start < bytes.size();) {
    const bool esc = bytes[start] == '\x1b';
    const size_t end = esc ? start + 1 : std::min(bytes.find('\x1b', start), bytes.size());
    relay_.emplace_back(at, bytes.substr(start, end - start));
    if (esc) at += link_.esc_ahead;
    start = end;
  }
  link_free_ = at;
  relay_cv_.notify_all();
}

void PtyTerminal::RelayAnswers() {
  std::unique_lock lock(relay_mu_);
  while (true) {
    relay_cv_.wait(lock, [&] { return relay_stop_ || !relay_.empty(); });
    if (relay_stop_) return;
    const auto due = relay_.front().first;
    // Only a stop ends this wait early, and pieces still queued are then dropped. New pieces need
    // not cut it short, since link_free_ makes them due no earlier than the front one.
    if (relay_cv_.wait_until(lock, due, [&] { return relay_stop_; })) return;
    std::string piece = std::move(relay_.front().second);
    relay_.pop_front();
    // Unlocked while writing, so that SendBack can queue more and Close can set the stop flag even
    // if the pty is full.
    lock.unlock();
    WriteAll(master_, piece);
    lock.lock();
  }
}

TerminalScreen PtyTerminal::Screen() {
  TerminalScreen screen;
  termios modes{};
  // The master reports the modes the program set on the slave. After Close the call fails and
  // line_mode keeps its default, true.
  if (::tcgetattr(master_, &modes) == 0) {
    screen.line_mode = (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
  }
  if (vterm_) {
    std::lock_guard lock(vterm_mu_);
    const testing::VtermScreen& vt = *vterm_;
    for (int row = 0; row < vt.rows(); ++row) {
      auto& cells = screen.rows.emplace_back();
      for (int col = 0; col < vt.cols(); ++col) {
        const auto bg = vt.Bg(row, col);
        // Room for "#", six hex digits and the final null, as in "#ff8800".
        char name[8];
        if (bg) std::snprintf(name, sizeof name, "#%02x%02x%02x", bg->r, bg->g, bg->b);
        cells.push_back({vt.CellText(row, col), vt.CellWidth(row, col), bg ? name : "default"});
      }
    }
    screen.cursor_row = vt.cursor_row();
    screen.cursor_col = vt.cursor_col();
    screen.alternate = vt.alt_screen();
    screen.cursor_hidden = !vt.cursor_visible();
    // Counted over all output kept so far, not per read, because a sequence may be split between
    // two reads.
    screen.alternate_enters = CountOf(vterm_output_, "\x1b[?1049h");
    screen.alternate_leaves = CountOf(vterm_output_, "\x1b[?1049l");
    screen.cursor_requests = CountOf(vterm_output_, "\x1b[6n");
    return screen;
  }
  // Parsing without exceptions turns an empty or broken answer into a non-object, and the caller
  // gets a screen with no rows.
  const Json dump = Json::parse(AskHost("screen"), nullptr, false);
  if (!dump.is_object()) return screen;
  for (const auto& row : dump["rows"]) {
    auto& cells = screen.rows.emplace_back();
    for (const auto& cell : row) cells.push_back({cell[0], cell[1], cell[2]});
  }
  screen.cursor_col = dump["cursor"][0];
  screen.cursor_row = dump["cursor"][1];
  screen.alternate = dump["alternate"];
  screen.cursor_hidden = dump["cursorHidden"];
  screen.alternate_enters = dump["altEnters"];
  screen.alternate_leaves = dump["altLeaves"];
  return screen;
}

void PtyTerminal::Input(const std::string& bytes) {
  // Typed bytes skip the relay, so they can overtake answers still waiting there. After Close they
  // are dropped.
  if (master_ >= 0) WriteAll(master_, bytes);
}

void PtyTerminal::Resize(int cols, int rows) {
  // The emulator first, as a window does: the program's redraw after
  // SIGWINCH then lands on the new size.
  if (vterm_) {
    std::lock_guard lock(vterm_mu_);
    vterm_->Resize(rows, cols);
  } else {
    // Waiting for the host's answer line is what keeps the order: the pty's size changes, and
    // SIGWINCH goes out, only afterwards.
    AskHost("resize " + std::to_string(cols) + " " + std::to_string(rows));
  }
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

}  // namespace vantler::e2e
