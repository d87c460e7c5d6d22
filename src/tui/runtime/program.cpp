// The event loop. Three kinds of threads meet here: the event thread (the
// caller of Run) that alone touches the model and the renderer; one input
// thread (InputReader) that reads and decodes the keyboard, takes the
// terminal's answers out and watches signals; and the command workers. They
// meet in a shared event queue that outlives the program.
#include "tui/runtime/program.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <queue>

#include "text/width.hpp"
#include "tui/runtime/answers.hpp"
#include "tui/runtime/event_queue.hpp"
#include "tui/runtime/input_reader.hpp"
#include "tui/runtime/renderer.hpp"
#include "tui/runtime/signal_hooks.hpp"
#include "tui/runtime/worker_pool.hpp"
#include "tui/term/terminal.hpp"

namespace vantler::tui {
namespace {

using Clock = std::chrono::steady_clock;
using detail::EventQueue;

// Runs a command on a worker; an exception it lets out becomes a value.
Msg RunGuarded(const Cmd& cmd) {
  try {
    return cmd();
  } catch (const std::exception& e) {
    return FailMsg{core::Error("command failed: " + std::string(e.what()))};
  } catch (...) {
    return FailMsg{core::Error("command failed: unknown exception")};
  }
}

}  // namespace

struct Program::Impl {
  Model& model;
  ProgramOptions options;
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
  detail::WorkerPool workers;
  detail::TerminalAnswers answers;

  Impl(Model& m, ProgramOptions o)
      : model(m),
        options(std::move(o)),
        answers(term::ProbeOptions{.ambiguous_sample = options.ambiguous_sample,
                                   .own_screen = options.alt_screen},
                queue) {}

  void RunCommand(Cmd cmd) {
    if (!cmd) return;
    if (auto* tick = cmd.target<detail::TickCommand>()) {
      timers.push(Timer{Clock::now() + tick->delay, next_timer++, std::move(tick->make)});
      return;
    }
    workers.Submit([queue = queue, cmd = std::move(cmd)] {
      Msg msg = RunGuarded(cmd);
      if (msg.has_value()) queue->Push(std::move(msg));
    });
  }

  // Timers of Tick() commands, earliest first (then in the order made).
  struct Timer {
    Clock::time_point due;
    uint64_t order;
    std::function<Msg()> make;
    bool operator>(const Timer& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers;
  uint64_t next_timer = 0;

  term::Modes modes;
  std::unique_ptr<term::Terminal> terminal;  // none when tests bring input and output
  std::function<void(std::string_view)> out;

  core::Status Run();
  core::Status RunReading(detail::InputReader& reader, detail::Renderer& renderer);
  void EnableGraphemeClusters(detail::Renderer& renderer);
  void ApplyWidths(const text::Widths& widths, detail::Renderer& renderer);
  core::Status Loop(detail::Renderer& renderer);
  // Hands one message to the model or the runtime; false when it ends the run.
  bool Handle(Msg& msg, detail::Renderer& renderer, core::Status& status);
};

core::Status Program::Impl::Run() {
  modes = {.alt_screen = options.alt_screen,
           .mouse_cell_motion = options.mouse_cell_motion,
           .bracketed_paste = options.bracketed_paste,
           .unambiguous_keys = options.unambiguous_keys};
  // The questions ride in the set-up write; their answers come back among
  // the keys whenever they come, and the first frame does not wait for them.
  const std::string questions = answers.Questions();
  if (options.input_fd < 0 || !options.output) {
    auto opened = term::Terminal::Open(options.handle_signals, modes, questions);
    if (!opened) return core::Fail(opened.error());
    terminal = std::move(*opened);
  }
  // An opened terminal has written its enter sequence already.
  out = options.output;
  if (!out) out = [t = terminal.get()](std::string_view bytes) { t->Write(bytes); };
  if (!terminal) out(term::EnterSequence(modes) + questions);
  answers.Begin(Clock::now());
  // Until the terminal has answered, rows keep room for the widest widths.
  text::SetWidthsKnown(false);

  std::optional<WindowSizeMsg> size = options.initial_size;
  if (!size && terminal) size = terminal->Size();

  const int input_fd = options.input_fd >= 0 ? options.input_fd : terminal->input_fd();
  const int signal_fd = terminal ? terminal->signal_fd() : -1;
  detail::InputReader reader(input_fd, signal_fd, options.esc_timeout, queue, answers);
  if (terminal) {
    reader.SetHooks(detail::MakeSignalHooks(*terminal, options, queue, reader, answers, size));
  }

  detail::Renderer renderer(options.alt_screen);
  if (size) {
    renderer.Resize(size->width, size->height);
    queue->Push(*size);
  }
  core::Status status = RunReading(reader, renderer);
  // Answers still on their way would land in the shell's input.
  if (terminal) answers.AwaitEnd();
  reader.Stop();
  queue->Close();
  workers.Shutdown();
  out(renderer.Finish());
  // The widths were this terminal's; the process's measures go back to the table.
  text::SetWidths(text::Widths{});
  text::SetWidthMode(text::WidthMode::kTable);
  text::SetWidthsKnown(true);
  if (terminal) {
    // Restores and puts the signal handlers back now, not when the Program
    // goes: a SIGTERM after Run must end the process as usual.
    terminal.reset();
  } else {
    out(term::LeaveSequence(modes));
  }
  return status;
}

core::Status Program::Impl::RunReading(detail::InputReader& reader, detail::Renderer& renderer) {
  if (auto started = reader.Start(); !started) return started;
  try {
    return Loop(renderer);
  } catch (const std::exception& e) {
    return core::Fail(std::string("program failed: ") + e.what());
  } catch (...) {
    return core::Fail("program failed: unknown exception");
  }
}

void Program::Impl::EnableGraphemeClusters(detail::Renderer& renderer) {
  if (modes.grapheme_clusters) return;
  modes.grapheme_clusters = true;
  if (terminal) {
    terminal->EnableGraphemeClusters();
  } else {
    out(term::kEnableGraphemeClusters);
  }
  text::SetWidthMode(text::WidthMode::kClusters);
  renderer.Repaint();
}

void Program::Impl::ApplyWidths(const text::Widths& widths, detail::Renderer& renderer) {
  if (!(widths == text::CurrentWidths())) {
    text::SetWidths(widths);
    renderer.Repaint();
  }
  text::SetWidthsKnown(true);
}

bool Program::Impl::Handle(Msg& msg, detail::Renderer& renderer, core::Status& status) {
  if (std::any_cast<QuitMsg>(&msg)) return false;
  if (auto* failed = std::any_cast<FailMsg>(&msg)) {
    status = core::Fail(std::move(failed->error));
    return false;
  }
  if (auto* batch = std::any_cast<BatchMsg>(&msg)) {
    for (Cmd& cmd : batch->cmds) RunCommand(std::move(cmd));
    return true;
  }
  if (auto* size = std::any_cast<WindowSizeMsg>(&msg)) {
    renderer.Resize(size->width, size->height);
  }
  // The runtime's own messages are not the model's.
  if (std::any_cast<detail::RepaintMsg>(&msg)) {
    renderer.Repaint();
    return true;
  }
  if (std::any_cast<detail::RemeasureMsg>(&msg)) {
    // Rows keep room for the widest widths until the answers are in.
    text::SetWidthsKnown(false);
    return true;
  }
  if (std::any_cast<detail::GraphemeClustersMsg>(&msg)) {
    EnableGraphemeClusters(renderer);
    return true;
  }
  if (auto* answered = std::any_cast<detail::WidthsAnsweredMsg>(&msg)) {
    ApplyWidths(answered->widths, renderer);
    return true;
  }
  RunCommand(model.Update(msg));
  return true;
}

core::Status Program::Impl::Loop(detail::Renderer& renderer) {
  const auto frame_interval = std::chrono::microseconds(1'000'000 / std::max(1, options.max_fps));
  Clock::time_point last_frame{};
  bool dirty = true;
  std::string frame;
  core::Status status;
  auto draw = [&] {
    frame.clear();
    renderer.Render(model.View(), frame);
    if (!frame.empty()) out(frame);
    last_frame = Clock::now();
    dirty = false;
  };

  // Init's commands start once the first frame is out, so that their work
  // (a first network call loading its libraries) never delays that frame.
  Cmd init = model.Init();
  // The starting window size is already queued: hand it over first, so that
  // the first frame drawn is the full one rather than a placeholder.
  for (Msg& msg : queue->Take(Clock::now())) {
    if (!Handle(msg, renderer, status)) {
      if (status) draw();
      return status;
    }
  }
  draw();
  RunCommand(std::move(init));
  while (true) {
    std::optional<Clock::time_point> deadline;
    if (dirty) deadline = last_frame + frame_interval;
    if (!timers.empty() && (!deadline || timers.top().due < *deadline)) {
      deadline = timers.top().due;
    }
    std::deque<Msg> events = queue->Take(deadline);
    while (!timers.empty() && timers.top().due <= Clock::now()) {
      Msg msg = timers.top().make();
      timers.pop();
      if (msg.has_value()) events.push_back(std::move(msg));
    }
    for (Msg& msg : events) {
      if (!Handle(msg, renderer, status)) {
        if (dirty && status) draw();
        return status;
      }
      dirty = true;
    }
    if (dirty && Clock::now() >= last_frame + frame_interval) draw();
  }
}

Program::Program(Model& model, ProgramOptions options)
    : impl_(std::make_shared<Impl>(model, std::move(options))) {}

Program::~Program() = default;

core::Status Program::Run() { return impl_->Run(); }

void Program::Send(Msg msg) { impl_->queue->Push(std::move(msg)); }

void Program::Quit() { impl_->queue->Push(QuitMsg{}); }

}  // namespace vantler::tui
