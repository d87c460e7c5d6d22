// Signals and the suspend key on the input thread (see signal_hooks.hpp).
#include "tui/runtime/signal_hooks.hpp"

#include <signal.h>

#include <chrono>

namespace vantler::tui::detail {
namespace {

// How often the size is read when no SIGWINCH comes (no controlling terminal).
constexpr std::chrono::milliseconds kSizePollInterval{250};

}  // namespace

InputHooks MakeSignalHooks(term::Terminal& terminal, const ProgramOptions& options,
                           const std::shared_ptr<EventQueue>& queue, InputReader& reader,
                           TerminalAnswers& answers, std::optional<WindowSizeMsg> size) {
  InputHooks hooks;
  term::Terminal* t = &terminal;
  // Input thread only: the last size handed to the model.
  auto last_size = std::make_shared<std::optional<WindowSizeMsg>>(size);
  auto check_size = [t, queue, last_size] {
    std::optional<WindowSizeMsg> now = t->Size();
    if (now && now != *last_size) {
      *last_size = now;
      queue->Push(*now);
    }
  };
  // The frame comes back with SIGCONT (or at once when no stop happened).
  auto suspend = [t, queue, check_size, &reader] {
    reader.FinishAnswers();
    if (!t->Suspend()) return;
    queue->Push(RepaintMsg{});
    check_size();
  };
  auto on_terminate = options.on_terminate;
  // Whoever had the terminal meanwhile may have made it another one.
  auto ask_again = [t, queue, &answers] {
    answers.Restart(std::chrono::steady_clock::now());
    t->Write(answers.Questions());
    queue->Push(RemeasureMsg{});
  };
  hooks.on_signals = [t, queue, check_size, suspend, on_terminate, ask_again, &reader] {
    for (int sig : t->ReadSignals()) {
      if (term::Terminal::IsTerminating(sig)) {
        reader.FinishAnswers();
        t->RestoreAndRaise(sig, on_terminate);
      }
      if (sig == SIGTSTP) suspend();
      if (sig == SIGCONT) {
        if (t->Continue()) ask_again();
        queue->Push(RepaintMsg{});
        check_size();
      }
      if (sig == SIGWINCH) check_size();
    }
  };
  if (options.handle_signals) {
    // Raw mode turns the terminal's suspend key into a byte; act as it would.
    hooks.take_key = [suspend](const KeyMsg& key) {
      if (key.name != "ctrl+z") return false;
      suspend();
      return true;
    };
  }
  if (options.input_fd < 0) {
    // The terminal went away. Without a controlling terminal (setsid) no
    // SIGHUP comes, so end as that signal would.
    hooks.on_input_end = [t, on_terminate] { t->RestoreAndRaise(SIGHUP, on_terminate); };
  }
  if (!t->SignalsSizeChanges()) {
    hooks.tick = kSizePollInterval;
    hooks.on_tick = check_size;
  }
  return hooks;
}

}  // namespace vantler::tui::detail
