// The input thread: reads the keyboard, decodes it over time, takes the
// terminal's answers out (TerminalAnswers) and hands every other event to
// the event queue. It also watches the signal pipe and runs the hooks the
// runtime gives it for signals, keys it acts on itself and a size poll.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "tui/input/stream.hpp"
#include "tui/runtime/answers.hpp"
#include "tui/runtime/event_queue.hpp"

namespace vantler::tui::detail {

// What the input thread does besides decoding, all on that thread.
struct InputHooks {
  std::function<void()> on_signals;  // reads and acts on pending signals
  // True when the runtime itself acts on the key (it never reaches the model).
  std::function<bool(const KeyMsg&)> take_key;
  std::chrono::milliseconds tick{0};  // 0: no tick
  std::function<void()> on_tick;
  std::function<void()> on_input_end;  // the input ended or failed
};

class InputReader {
 public:
  using Clock = std::chrono::steady_clock;

  InputReader(int fd, int signal_fd, std::chrono::milliseconds esc_timeout,
              std::shared_ptr<EventQueue> queue, TerminalAnswers& answers);
  ~InputReader() { Stop(); }
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Before Start.
  void SetHooks(InputHooks hooks) { hooks_ = std::move(hooks); }
  core::Status Start();
  void Stop();

  // Input thread only (from a hook): reads on until the terminal has
  // answered everything asked, or the round's deadline has passed, so that
  // no answer is left for whoever gets the terminal next. Keys typed
  // meanwhile go on to the model; signals wait until after.
  void FinishAnswers();

 private:
  // Milliseconds until the earliest of the stream's deadline, the round's
  // and the tick; -1: none.
  int PollTimeout() const;
  void Loop();
  // One poll and what it brings; false when the reader is to stop.
  bool Step(bool watch_signals);
  void Dispatch(std::vector<InputEvent>& events);

  int fd_;
  int signal_fd_;
  InputStream stream_;
  std::shared_ptr<EventQueue> queue_;
  TerminalAnswers& answers_;
  InputHooks hooks_;
  Clock::time_point next_tick_{};
  bool finishing_ = false;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vantler::tui::detail
