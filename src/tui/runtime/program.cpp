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

#include "tui/input/stream.hpp"
#include "tui/runtime/renderer.hpp"
#include "tui/runtime/worker_pool.hpp"
#include "tui/term/terminal.hpp"

namespace vantler::tui {
namespace {

using Clock = std::chrono::steady_clock;

// A command that threw: ends the program with this text.
struct CommandFailedMsg {
  std::string what;
};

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

// Decodes keyboard bytes into events; a lone ESC waits `esc_timeout`, an
// unfinished paste half a second.
class InputReader {
 public:
  InputReader(int fd, int signal_fd, std::chrono::milliseconds esc_timeout,
              std::shared_ptr<EventQueue> queue, std::function<void()> on_signals)
      : fd_(fd),
        signal_fd_(signal_fd),
        queue_(std::move(queue)),
        on_signals_(std::move(on_signals)),
        stream_({.esc_timeout = esc_timeout}) {}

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
  void Loop() {
    std::vector<InputEvent> events;
    while (true) {
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {signal_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
      int timeout = -1;
      if (auto due = stream_.Deadline()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
        timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
      }
      int ready = poll(fds, 3, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) on_signals_();
      if (fds[2].revents) {
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          fd_ = -1;  // end of input: poll ignores a negative descriptor
        } else {
          stream_.Feed(std::string_view(buf, static_cast<size_t>(n)), Clock::now(), events);
        }
      }
      stream_.Expire(Clock::now(), events);
      for (InputEvent& event : events) {
        std::visit(
            [&](auto&& e) {
              if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
                queue_->Push(Msg(std::move(e)));
              }
            },
            std::move(event));
      }
      events.clear();
    }
  }

  int fd_;
  int signal_fd_;
  std::shared_ptr<EventQueue> queue_;
  std::function<void()> on_signals_;  // reads and acts on pending signals
  InputStream stream_;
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
      try {
        Msg msg = cmd();
        if (msg.has_value()) queue->Push(std::move(msg));
      } catch (const std::exception& e) {
        queue->Push(CommandFailedMsg{e.what()});
      } catch (...) {
        queue->Push(CommandFailedMsg{"unknown exception"});
      }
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

  core::Status Run();
  core::Status Loop(detail::Renderer& renderer, const std::function<void(std::string_view)>& out);
  // Hands one message to the model or the runtime; false when it ends the run.
  bool Handle(Msg& msg, detail::Renderer& renderer, core::Status& status);
};

core::Status Program::Impl::Run() {
  term::Modes modes{.alt_screen = options.alt_screen,
                    .mouse_cell_motion = options.mouse_cell_motion,
                    .bracketed_paste = options.bracketed_paste};
  std::unique_ptr<term::Terminal> terminal;
  if (options.input_fd < 0 || !options.output) {
    auto opened = term::Terminal::Open(options.handle_signals, term::LeaveSequence(modes));
    if (!opened) return core::Fail(opened.error());
    terminal = std::move(*opened);
  }
  std::function<void(std::string_view)> out = options.output;
  if (!out) out = [t = terminal.get()](std::string_view bytes) { t->Write(bytes); };

  std::optional<WindowSizeMsg> size = options.initial_size;
  if (!size && terminal) size = terminal->Size();

  int input_fd = options.input_fd >= 0 ? options.input_fd : terminal->input_fd();
  int signal_fd = terminal ? terminal->signal_fd() : -1;
  auto on_signals = [this, t = terminal.get()] {
    for (int sig : t->ReadSignals()) {
      if (term::Terminal::IsTerminating(sig)) t->RestoreAndRaise(sig, options.on_terminate);
      if (sig == SIGWINCH) {
        if (auto now = t->Size()) queue->Push(*now);
      }
    }
  };
  InputReader reader(input_fd, signal_fd, options.esc_timeout, queue, on_signals);

  out(term::EnterSequence(modes));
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
      status = Loop(renderer, out);
    } catch (const std::exception& e) {
      status = core::Fail(std::string("program failed: ") + e.what());
    } catch (...) {
      status = core::Fail("program failed: unknown exception");
    }
  }
  reader.Stop();
  queue->Close();
  workers.Shutdown();
  out(renderer.Finish() + term::LeaveSequence(modes));
  if (terminal) terminal->Restore();
  return status;
}

bool Program::Impl::Handle(Msg& msg, detail::Renderer& renderer, core::Status& status) {
  if (std::any_cast<QuitMsg>(&msg)) return false;
  if (auto* failed = std::any_cast<CommandFailedMsg>(&msg)) {
    status = core::Fail("command failed: " + failed->what);
    return false;
  }
  if (auto* batch = std::any_cast<BatchMsg>(&msg)) {
    for (Cmd& cmd : batch->cmds) RunCommand(std::move(cmd));
    return true;
  }
  if (auto* size = std::any_cast<WindowSizeMsg>(&msg)) {
    renderer.Resize(size->width, size->height);
  }
  RunCommand(model.Update(msg));
  return true;
}

core::Status Program::Impl::Loop(detail::Renderer& renderer,
                                 const std::function<void(std::string_view)>& out) {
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

  RunCommand(model.Init());
  // The starting window size is already queued: hand it over first, so that
  // the first frame drawn is the full one rather than a placeholder.
  for (Msg& msg : queue->Take(Clock::now())) {
    if (!Handle(msg, renderer, status)) {
      if (status) draw();
      return status;
    }
  }
  draw();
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
