// The queue where the runtime's threads meet: the input thread, the command
// workers and the signal watcher push events, the event thread takes them
// all at once. It outlives the program, so a command finishing after quit
// posts into a closed queue and its result is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "text/width.hpp"
#include "tui/runtime/msg.hpp"

namespace vantler::tui::detail {

// Set up the terminal anew and draw the whole frame (after a stop).
struct RepaintMsg {};
// The terminal may be another one now: its widths are asked again.
struct RemeasureMsg {};
// The terminal said it lays text out by grapheme clusters.
struct GraphemeClustersMsg {};
// The terminal's answers are all in (or it stopped answering): its widths.
struct WidthsAnsweredMsg {
  text::Widths widths;
};

class EventQueue {
 public:
  using Clock = std::chrono::steady_clock;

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

}  // namespace vantler::tui::detail
