// The input thread (see input_reader.hpp).
#include "tui/runtime/input_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vantler::tui::detail {

// Runs one thread that sleeps in poll on a wake pipe, the signal descriptor and the input, and
// queues what it reads as messages. Each Step feeds the decoder, resolves what has waited long
// enough, filters out answers and dispatches the rest. Decoder and answers inform each other: an
// unfinished report counts as progress for the round, and the round's deadline keeps that report
// waiting.
InputReader::InputReader(int fd, int signal_fd, std::chrono::milliseconds esc_timeout,
                         std::shared_ptr<EventQueue> queue, TerminalAnswers& answers)
    : fd_(fd),
      signal_fd_(signal_fd),
      stream_(InputStream::Options{.esc_timeout = esc_timeout}),
      queue_(std::move(queue)),
      answers_(answers) {}

core::Status InputReader::Start() {
  if (pipe2(wake_, O_CLOEXEC) != 0) return core::Fail(core::SystemError("pipe", "", errno));
  thread_ = std::thread([this] { Loop(); });
  return {};
}

void InputReader::Stop() {
  if (!thread_.joinable()) return;
  char byte = 0;
  [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
  // Joined before the pipe is closed, since the thread still polls its read end.
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
}

void InputReader::FinishAnswers() {
  // A hook run by the nested Step may call this again, and then returns at once.
  if (finishing_) return;
  finishing_ = true;
  while (answers_.OpenUntil() && Step(false)) {
  }
  finishing_ = false;
}

int InputReader::PollTimeout() const {
  std::optional<Clock::time_point> due = stream_.Deadline();
  const auto earlier = [&](Clock::time_point t) {
    if (!due || t < *due) due = t;
  };
  if (auto round_ends = answers_.OpenUntil()) earlier(*round_ends);
  if (hooks_.tick.count() > 0) earlier(next_tick_);
  if (!due) return -1;
  // Rounded up: with 0.4 ms left, a timeout of 0 would make poll return early and spin until the
  // time is due.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void InputReader::Loop() {
  next_tick_ = Clock::now() + hooks_.tick;
  while (Step(true)) {
  }
}

bool InputReader::Step(bool watch_signals) {
  pollfd fds[3] = {
      {wake_[0], POLLIN, 0}, {watch_signals ? signal_fd_ : -1, POLLIN, 0}, {fd_, POLLIN, 0}};
  const int ready = poll(fds, 3, PollTimeout());
  if (ready < 0) return errno == EINTR;
  // The byte is never read, so a nested Step that stops here leaves it for the Step of Loop as
  // well.
  if (fds[0].revents) return false;
  if (fds[1].revents & POLLIN) hooks_.on_signals();
  if (hooks_.tick.count() > 0 && Clock::now() >= next_tick_) {
    hooks_.on_tick();
    next_tick_ = Clock::now() + hooks_.tick;
  }
  std::vector<InputEvent> events;
  if (fds[2].revents) {
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      fd_ = -1;  // end of input: poll ignores a negative descriptor
      if (hooks_.on_input_end) hooks_.on_input_end();
    } else {
      stream_.Feed(std::string_view(buf, static_cast<size_t>(n)), Clock::now(), events);
      if (stream_.PendingReportStart()) answers_.SawProgress(Clock::now());
    }
  }
  const Clock::time_point now = Clock::now();
  // Set before Expire, so a report's start is not resolved as Esc while its round is open.
  stream_.AwaitReportsUntil(answers_.OpenUntil());
  stream_.Expire(now, events);
  answers_.Filter(events, now);
  // Once the round is over, the start of a report waits no longer than Esc.
  stream_.AwaitReportsUntil(answers_.OpenUntil());
  Dispatch(events);
  return true;
}

void InputReader::Dispatch(std::vector<InputEvent>& events) {
  for (InputEvent& event : events) {
    // While FinishAnswers runs, keys skip take_key and go straight to the queue.
    if (auto* key = std::get_if<KeyMsg>(&event);
        key && !finishing_ && hooks_.take_key && hooks_.take_key(*key)) {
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

}  // namespace vantler::tui::detail
