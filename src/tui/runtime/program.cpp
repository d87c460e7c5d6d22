// The event loop. Three kinds of threads meet here: the event thread (the
// caller of Run) that alone touches the model and the renderer; one input
// thread that reads and decodes the keyboard and watches signals; and the
// command workers. They meet in a shared event queue that outlives the
// program, so a command finishing after quit posts into a closed queue.
#include "tui/runtime/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>

#include "text/width.hpp"
#include "tui/input/decode.hpp"
#include "tui/input/stream.hpp"
#include "tui/runtime/renderer.hpp"
#include "tui/runtime/worker_pool.hpp"
#include "tui/term/capabilities.hpp"
#include "tui/term/terminal.hpp"

namespace vantler::tui {
namespace {

using Clock = std::chrono::steady_clock;

// How often the size is read when no SIGWINCH comes (no controlling terminal).
constexpr std::chrono::milliseconds kSizePollInterval{250};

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

// Set up the terminal anew and draw the whole frame (after a stop).
struct RepaintMsg {};

class EventQueue {
 public:
  void Push(Msg msg) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      events_.push_back(std::move(msg));
    }
    ready_.notify_one();
  }

  // Waits until an event arrives or `deadline` passes (no deadline: waits).
  std::deque<Msg> Take(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto has_events = [&] { return !events_.empty(); };
    if (deadline) {
      ready_.wait_until(lock, *deadline, has_events);
    } else {
      ready_.wait(lock, has_events);
    }
    std::deque<Msg> taken;
    taken.swap(events_);
    return taken;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Msg> events_;
  bool closed_ = false;
};

// What the input thread does besides decoding, all on that thread.
struct InputHooks {
  std::function<void()> on_signals;  // reads and acts on pending signals
  // True when the runtime itself acts on the key (it never reaches the model).
  std::function<bool(const KeyMsg&)> take_key;
  std::chrono::milliseconds tick{0};  // 0: no tick
  std::function<void()> on_tick;
  std::function<void()> on_input_end;  // the input ended or failed
};

// Reads keyboard bytes and hands their events to the queue; the stream
// decides how long a lone ESC and a silent paste wait.
class InputReader {
 public:
  InputReader(int fd, int signal_fd, std::chrono::milliseconds esc_timeout,
              std::shared_ptr<EventQueue> queue, InputHooks hooks)
      : fd_(fd),
        signal_fd_(signal_fd),
        stream_(InputStream::Options{.esc_timeout = esc_timeout}),
        queue_(std::move(queue)),
        hooks_(std::move(hooks)) {}

  core::Status Start() {
    if (pipe2(wake_, O_CLOEXEC) != 0) return core::Fail(core::SystemError("pipe", "", errno));
    thread_ = std::thread([this] { Loop(); });
    return {};
  }

  void Stop() {
    if (!thread_.joinable()) return;
    char byte = 0;
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
  }

  ~InputReader() { Stop(); }

 private:
  // Milliseconds until the earlier of the stream's deadline and the tick;
  // -1: none.
  int PollTimeout(Clock::time_point next_tick) const {
    std::optional<Clock::time_point> due = stream_.Deadline();
    if (hooks_.tick.count() > 0 && (!due || next_tick < *due)) due = next_tick;
    if (!due) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
  }

  void Loop() {
    Clock::time_point next_tick = Clock::now() + hooks_.tick;
    std::vector<InputEvent> events;
    while (true) {
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {signal_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
      int ready = poll(fds, 3, PollTimeout(next_tick));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) hooks_.on_signals();
      if (hooks_.tick.count() > 0 && Clock::now() >= next_tick) {
        hooks_.on_tick();
        next_tick = Clock::now() + hooks_.tick;
      }
      if (fds[2].revents) {
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          fd_ = -1;  // end of input: poll ignores a negative descriptor
          if (hooks_.on_input_end) hooks_.on_input_end();
        } else {
          stream_.Feed(std::string_view(buf, static_cast<size_t>(n)), Clock::now(), events);
        }
      }
      stream_.Expire(Clock::now(), events);
      Dispatch(events);
    }
  }

  void Dispatch(std::vector<InputEvent>& events) {
    for (InputEvent& event : events) {
      if (auto* key = std::get_if<KeyMsg>(&event);
          key && hooks_.take_key && hooks_.take_key(*key)) {
        continue;
      }
      std::visit(
          [&](auto& e) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
              queue_->Push(Msg(std::move(e)));
            }
          },
          event);
    }
    events.clear();
  }

  int fd_;
  int signal_fd_;
  InputStream stream_;
  std::shared_ptr<EventQueue> queue_;
  InputHooks hooks_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

struct Program::Impl {
  Model& model;
  ProgramOptions options;
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
  detail::WorkerPool workers;

  Impl(Model& m, ProgramOptions o) : model(m), options(std::move(o)) {}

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
  InputHooks MakeInputHooks(std::optional<WindowSizeMsg> size);
  term::CapabilityProbe probe;
  void EnableGraphemeClusters(detail::Renderer& renderer);
  // Takes the terminal's answers to the runtime's questions; false for
  // anything else (a report nobody asked for may be a key: modified F3).
  bool TakeAnswer(Msg& msg, detail::Renderer& renderer);
  void ApplyWidths(detail::Renderer& renderer);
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
  // the keys whenever they come, and nothing waits for them.
  const std::string questions = term::CapabilityProbe::Questions();
  if (options.input_fd < 0 || !options.output) {
    auto opened = term::Terminal::Open(options.handle_signals, modes, questions);
    if (!opened) return core::Fail(opened.error());
    terminal = std::move(*opened);
  }
  // An opened terminal has written its enter sequence already.
  out = options.output;
  if (!out) out = [t = terminal.get()](std::string_view bytes) { t->Write(bytes); };
  if (!terminal) out(term::EnterSequence(modes) + questions);
  // Until the terminal has answered, rows keep room for the widest widths.
  text::SetWidthsKnown(false);

  std::optional<WindowSizeMsg> size = options.initial_size;
  if (!size && terminal) size = terminal->Size();

  int input_fd = options.input_fd >= 0 ? options.input_fd : terminal->input_fd();
  int signal_fd = terminal ? terminal->signal_fd() : -1;
  InputReader reader(input_fd, signal_fd, options.esc_timeout, queue, MakeInputHooks(size));

  detail::Renderer renderer(options.alt_screen);
  if (size) {
    renderer.Resize(size->width, size->height);
    queue->Push(*size);
  }
  core::Status status;
  if (auto started = reader.Start(); !started) {
    status = started;
  } else {
    try {
      status = Loop(renderer);
    } catch (const std::exception& e) {
      status = core::Fail(std::string("program failed: ") + e.what());
    } catch (...) {
      status = core::Fail("program failed: unknown exception");
    }
  }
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

InputHooks Program::Impl::MakeInputHooks(std::optional<WindowSizeMsg> size) {
  InputHooks hooks;
  term::Terminal* t = terminal.get();
  if (!t) return hooks;
  // Input thread only: the last size handed to the model.
  auto last_size = std::make_shared<std::optional<WindowSizeMsg>>(size);
  auto check_size = [this, t, last_size] {
    std::optional<WindowSizeMsg> now = t->Size();
    if (now && now != *last_size) {
      *last_size = now;
      queue->Push(*now);
    }
  };
  // The frame comes back with SIGCONT (or at once when no stop happened).
  auto suspend = [this, t, check_size] {
    if (!t->Suspend()) return;
    queue->Push(RepaintMsg{});
    check_size();
  };
  hooks.on_signals = [this, t, check_size, suspend] {
    for (int sig : t->ReadSignals()) {
      if (term::Terminal::IsTerminating(sig)) t->RestoreAndRaise(sig, options.on_terminate);
      if (sig == SIGTSTP) suspend();
      if (sig == SIGCONT) {
        t->Continue();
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
    hooks.on_input_end = [this, t] { t->RestoreAndRaise(SIGHUP, options.on_terminate); };
  }
  if (!t->SignalsSizeChanges()) {
    hooks.tick = kSizePollInterval;
    hooks.on_tick = check_size;
  }
  return hooks;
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

void Program::Impl::ApplyWidths(detail::Renderer& renderer) {
  const text::Widths widths = probe.capabilities().widths;
  if (!(widths == text::CurrentWidths())) {
    text::SetWidths(widths);
    renderer.Repaint();
  }
  text::SetWidthsKnown(true);
}

bool Program::Impl::TakeAnswer(Msg& msg, detail::Renderer& renderer) {
  if (auto* report = std::any_cast<ModeReportMsg>(&msg)) {
    probe.TakeModeReport(*report);
    if (probe.capabilities().grapheme_clusters) EnableGraphemeClusters(renderer);
    return true;
  }
  if (auto* flags = std::any_cast<KeyboardFlagsMsg>(&msg)) {
    probe.TakeKeyboardFlags(*flags);
    return true;
  }
  if (auto* options = std::any_cast<KeyModifierOptionsMsg>(&msg)) {
    probe.TakeKeyModifierOptions(*options);
    return true;
  }
  if (auto* report = std::any_cast<CursorPositionMsg>(&msg)) {
    if (probe.ReportsDue()) {
      probe.TakeCursorReport(*report);
      return true;
    }
    std::optional<KeyMsg> key = CursorReportAsKey(*report);
    if (!key) return true;
    msg = *std::move(key);
    return false;
  }
  if (std::any_cast<DeviceAttributesMsg>(&msg)) {
    if (!probe.capabilities().complete) {
      probe.TakeDeviceAttributes();
      ApplyWidths(renderer);
    }
    return true;
  }
  return false;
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
  if (std::any_cast<RepaintMsg>(&msg)) {
    renderer.Repaint();
    return true;
  }
  // Answers to the runtime's own queries are not the model's.
  if (TakeAnswer(msg, renderer)) return true;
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
