// The terminal's answers to the runtime's questions, taken out of the input
// on the input thread before anything else sees it. While the round of
// questions is open, reports are matched against what is due; after it,
// a cursor report is the modified F3 it encodes, and every other report is
// dropped: none ever reaches the model. What the answers change reaches the
// event thread as messages (GraphemeClustersMsg, WidthsAnsweredMsg).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tui/input/decode.hpp"
#include "tui/runtime/event_queue.hpp"
#include "tui/term/capabilities.hpp"

namespace vantler::tui::detail {

class TerminalAnswers {
 public:
  using Clock = std::chrono::steady_clock;

  TerminalAnswers(term::ProbeOptions options, std::shared_ptr<EventQueue> queue);

  // The questions, and the moment they were written.
  std::string Questions() const;
  void Begin(Clock::time_point now);
  // A new round, for a terminal that may have changed (its questions are
  // to be written at `now`).
  void Restart(Clock::time_point now);

  // Input thread: takes the answers out of `events`, turns the reports that
  // are no answers into their keys, and ends the round when it is over.
  void Filter(std::vector<InputEvent>& events, Clock::time_point now);
  void SawProgress(Clock::time_point now);
  void Expire(Clock::time_point now);
  // When the open round gives up; none once it has ended.
  std::optional<Clock::time_point> OpenUntil() const;

  // Any thread: waits until the round has ended, by its answers or by its
  // deadline.
  void AwaitEnd();

 private:
  // With mutex_ held.
  bool Take(InputEvent& event, Clock::time_point now);
  void Ended();

  term::ProbeOptions options_;
  std::shared_ptr<EventQueue> queue_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  term::ProbeRound round_;
};

}  // namespace vantler::tui::detail
