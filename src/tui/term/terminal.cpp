// Terminal take-over and give-back. Signal handlers only write the signal
// number into a self-pipe; the program's input thread reads it and acts
// (size query on SIGWINCH, give back and stop on SIGTSTP, set up again on
// SIGCONT, restore and re-raise on the terminating signals). Frame writes and
// give-backs are ordered by one mutex, so no frame is ever half-written over
// the restored screen.
#include "tui/term/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <mutex>

#include "tui/term/process_group.hpp"

namespace vantler::tui::term {
namespace {

constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};

std::atomic<int> g_signal_write_fd{-1};

void OnSignal(int sig) {
  int saved_errno = errno;
  int fd = g_signal_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        usleep(1000);
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void MakeRaw(termios& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

void Unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

std::string EnterSequence(const Modes& modes) {
  // Without auto-wrap a line the terminal measures wider than we do is cut
  // at the edge instead of pushing the rest of the frame down.
  std::string out = "\x1b[?7l";
  if (modes.alt_screen) out += "\x1b[?1049h\x1b[H\x1b[2J";
  if (modes.grapheme_clusters) out += kEnableGraphemeClusters;
  out += "\x1b[?25l";
  if (modes.mouse_cell_motion) out += "\x1b[?1002h\x1b[?1006h";
  if (modes.bracketed_paste) out += "\x1b[?2004h";
  // Pushed after entering the alternate screen: terminals keep one keyboard
  // mode stack per screen.
  if (modes.unambiguous_keys) out += "\x1b[>1u\x1b[>4;1m";
  return out;
}

std::string LeaveSequence(const Modes& modes) {
  // End any frame cut short (synchronized output) and its colours first.
  std::string out = "\x1b[?2026l\x1b[0m";
  if (modes.unambiguous_keys) out += "\x1b[>4m\x1b[<u";
  if (modes.bracketed_paste) out += "\x1b[?2004l";
  if (modes.mouse_cell_motion) out += "\x1b[?1006l\x1b[?1002l";
  out += "\x1b[?25h";
  if (modes.grapheme_clusters) out += "\x1b[?2027l";
  // Cleared and homed first: where the host has no alternate screen (GNU
  // screen's default), the shell's prompt then starts on a clean screen.
  if (modes.alt_screen) out += kClearAndLeaveAltScreen;
  out += "\x1b[?7h";
  return out;
}

struct Terminal::Impl {
  int input_fd = -1;
  bool own_input = false;
  int signal_pipe[2] = {-1, -1};
  termios saved{};
  termios raw{};
  Modes modes;
  struct sigaction action {};
  struct sigaction previous[std::size(kHandledSignals)]{};
  bool handling_signals = false;
  std::mutex mutex;         // orders frame writes against give-backs
  bool given_back = false;  // while stopped, or for good once restored
  bool restored = false;
  bool stopping = false;  // stopped by Suspend: the takeover waits for SIGCONT

  // Both with `mutex` held.
  void GiveBackLocked() {
    if (given_back) return;
    given_back = true;
    WriteAll(STDOUT_FILENO, LeaveSequence(modes));
    // Whatever came in and was not read (late answers) is not the next
    // reader's.
    tcsetattr(input_fd, TCSAFLUSH, &saved);
  }
  void TakeOverLocked() {
    if (restored) return;
    tcsetattr(input_fd, TCSANOW, &raw);
    WriteAll(STDOUT_FILENO, EnterSequence(modes));
    given_back = false;
  }

  void UninstallSignals() {
    if (!handling_signals) return;
    for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
      sigaction(kHandledSignals[i], &previous[i], nullptr);
    }
    g_signal_write_fd.store(-1);
    handling_signals = false;
  }
};

namespace {

std::atomic<Terminal::Impl*> g_active{nullptr};
std::terminate_handler g_previous_terminate = nullptr;

// An uncaught exception elsewhere still leaves a usable shell behind.
void OnTerminate() {
  if (Terminal::Impl* impl = g_active.load()) {
    WriteAll(STDOUT_FILENO, LeaveSequence(impl->modes));
    tcsetattr(impl->input_fd, TCSANOW, &impl->saved);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

core::Result<std::unique_ptr<Terminal>> Terminal::Open(bool handle_signals, const Modes& modes,
                                                       std::string_view questions) {
  auto impl = std::make_unique<Impl>();
  impl->modes = modes;
  if (isatty(STDIN_FILENO)) {
    impl->input_fd = STDIN_FILENO;
  } else {
    impl->input_fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (impl->input_fd < 0) {
      return core::Fail(core::Error::Wrap("could not open a new TTY",
                                          core::SystemError("open", "/dev/tty", errno)));
    }
    impl->own_input = true;
  }
  auto fail = [&](std::string_view op) {
    core::Error error = core::SystemError(op, "/dev/tty", errno);
    if (impl->own_input) close(impl->input_fd);
    return core::Fail(core::Error::Wrap("error entering raw mode", std::move(error)));
  };
  if (tcgetattr(impl->input_fd, &impl->saved) != 0) return fail("tcgetattr");
  impl->raw = impl->saved;
  MakeRaw(impl->raw);
  if (tcsetattr(impl->input_fd, TCSANOW, &impl->raw) != 0) return fail("tcsetattr");

  if (handle_signals && pipe2(impl->signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_signal_write_fd.store(impl->signal_pipe[1]);
    impl->action.sa_handler = OnSignal;
    sigemptyset(&impl->action.sa_mask);
    impl->action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
      sigaction(kHandledSignals[i], &impl->action, &impl->previous[i]);
    }
    impl->handling_signals = true;
  }
  std::string setup = EnterSequence(modes);
  setup += questions;
  WriteAll(STDOUT_FILENO, setup);
  g_active.store(impl.get());
  g_previous_terminate = std::set_terminate(OnTerminate);
  return std::unique_ptr<Terminal>(new Terminal(std::move(impl)));
}

Terminal::~Terminal() {
  Restore();
  impl_->UninstallSignals();
  for (int fd : impl_->signal_pipe) {
    if (fd >= 0) close(fd);
  }
  if (impl_->own_input) close(impl_->input_fd);
}

int Terminal::input_fd() const { return impl_->input_fd; }

int Terminal::signal_fd() const { return impl_->handling_signals ? impl_->signal_pipe[0] : -1; }

std::vector<int> Terminal::ReadSignals() {
  std::vector<int> signals;
  unsigned char buf[64];
  while (impl_->handling_signals) {
    ssize_t n = read(impl_->signal_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    signals.insert(signals.end(), buf, buf + n);
  }
  return signals;
}

bool Terminal::SignalsSizeChanges() const {
  return impl_->handling_signals && tcgetsid(impl_->input_fd) == getsid(0);
}

std::optional<WindowSizeMsg> Terminal::Size() const {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) {
    if (ioctl(impl_->input_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  }
  return WindowSizeMsg{ws.ws_col, ws.ws_row};
}

void Terminal::Write(std::string_view bytes) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->given_back) WriteAll(STDOUT_FILENO, bytes);
}

void Terminal::EnableGraphemeClusters() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->modes.grapheme_clusters || impl_->restored) return;
  impl_->modes.grapheme_clusters = true;
  if (!impl_->given_back) WriteAll(STDOUT_FILENO, kEnableGraphemeClusters);
}

bool Terminal::Suspend() {
  // Decided before the frame lock is taken: reading the process table takes
  // a while. Where it cannot tell, the stop is taken as dropped: the
  // program then takes the terminal over again and stays usable, instead of
  // waiting handed back for a SIGCONT that never comes.
  const bool orphaned = ProcessGroupOrphaned().value_or(true);
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->restored || impl_->stopping) return false;
    impl_->GiveBackLocked();
    // An orphaned group ignores the stop and simply goes on.
    if (orphaned) {
      impl_->TakeOverLocked();
      return true;
    }
    impl_->stopping = true;
  }
  // Stop the whole process group, as the terminal's own Ctrl+Z would. The
  // default action stays in place until SIGCONT: the stop may be delivered
  // to another thread after kill returns, and our own handler back in its
  // place by then would catch it and have the program suspend again.
  signal(SIGTSTP, SIG_DFL);
  Unblock(SIGTSTP);
  kill(0, SIGTSTP);
  return false;
}

bool Terminal::Continue() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->restored) return false;
  if (impl_->stopping) {
    impl_->stopping = false;
    if (impl_->handling_signals) sigaction(SIGTSTP, &impl_->action, nullptr);
    impl_->TakeOverLocked();
    return false;
  }
  termios now{};
  if (!impl_->given_back && tcgetattr(impl_->input_fd, &now) == 0 &&
      SameSettings(now, impl_->raw)) {
    return false;
  }
  impl_->GiveBackLocked();
  impl_->TakeOverLocked();
  return true;
}

void Terminal::Restore() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->restored) {
      // Given back already while stopped: only the settings are missing.
      if (impl_->given_back) {
        tcsetattr(impl_->input_fd, TCSAFLUSH, &impl_->saved);
      } else {
        impl_->GiveBackLocked();
      }
      impl_->restored = true;
    }
  }
  Impl* expected = impl_.get();
  if (g_active.compare_exchange_strong(expected, nullptr)) {
    std::set_terminate(g_previous_terminate);
  }
}

void Terminal::RestoreAndRaise(int sig, const std::function<void()>& before_exit) {
  Restore();
  if (before_exit) before_exit();
  impl_->UninstallSignals();
  signal(sig, SIG_DFL);
  Unblock(sig);
  raise(sig);
  _exit(128 + sig);
}

bool Terminal::IsTerminating(int sig) {
  for (int s : kTerminatingSignals) {
    if (s == sig) return true;
  }
  return false;
}

}  // namespace vantler::tui::term
