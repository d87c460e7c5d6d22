// Answers taken out of the input (see answers.hpp).
#include "tui/runtime/answers.hpp"

#include <utility>

namespace vantler::tui::detail {

// Sorts the terminal's reports out of decoded input, with one mutex around the round so that the
// input thread and a thread blocked in AwaitEnd see the same state. Begin or Restart sets the
// round going, and Filter passes each event through Take. A device attributes report or a passed
// deadline ends it through Ended, which queues the widths and wakes the waiters.
TerminalAnswers::TerminalAnswers(term::ProbeOptions options, std::shared_ptr<EventQueue> queue)
    : options_(options), queue_(std::move(queue)), round_(std::move(options)) {}

std::string TerminalAnswers::Questions() const {
  std::lock_guard lock(mutex_);
  return round_.Questions();
}

void TerminalAnswers::Begin(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  round_.Begin(now);
}

void TerminalAnswers::Restart(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Replaces the whole round, so grapheme clusters can be reported again; the event thread ignores
  // the repeat once the mode is on.
  round_ = term::ProbeRound(options_);
  round_.Begin(now);
}

void TerminalAnswers::Filter(std::vector<InputEvent>& events, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::vector<InputEvent> kept;
  for (InputEvent& event : events) {
    if (!Take(event, now)) kept.push_back(std::move(event));
  }
  events = std::move(kept);
  if (round_.Expire(now)) Ended();
}

void TerminalAnswers::SawProgress(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  round_.SawProgress(now);
}

void TerminalAnswers::Expire(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (round_.Expire(now)) Ended();
}

std::optional<TerminalAnswers::Clock::time_point> TerminalAnswers::OpenUntil() const {
  std::lock_guard lock(mutex_);
  if (!round_.Open()) return std::nullopt;
  return round_.Deadline();
}

void TerminalAnswers::AwaitEnd() {
  std::unique_lock lock(mutex_);
  // The deadline moves on while answers keep coming.
  while (round_.Open() && Clock::now() < round_.Deadline()) {
    // Waiting releases mutex_, which lets Filter take answers meanwhile; the loop then reads the
    // deadline afresh.
    ended_.wait_until(lock, round_.Deadline());
  }
}

bool TerminalAnswers::Take(InputEvent& event, Clock::time_point now) {
  if (auto* report = std::get_if<CursorPositionMsg>(&event)) {
    if (round_.TakeCursorReport(*report, now)) return true;
    std::optional<KeyMsg> key = CursorReportAsKey(*report);
    if (!key) return true;
    event = *std::move(key);
    return false;
  }
  if (auto* report = std::get_if<ModeReportMsg>(&event)) {
    // Compared before and after, so only the report that turns the capability on queues a message.
    const bool had = round_.capabilities().grapheme_clusters;
    round_.TakeModeReport(*report, now);
    if (!had && round_.capabilities().grapheme_clusters) queue_->Push(GraphemeClustersMsg{});
    return true;
  }
  if (std::holds_alternative<DeviceAttributesMsg>(event)) {
    // A report that comes after the round has ended is dropped without queuing the widths twice.
    if (round_.Open()) {
      round_.TakeDeviceAttributes();
      Ended();
    }
    return true;
  }
  // Keyboard protocol reports: nobody asked; not the model's either.
  return std::holds_alternative<KeyboardFlagsMsg>(event) ||
         std::holds_alternative<KeyModifierOptionsMsg>(event);
}

void TerminalAnswers::Ended() {
  queue_->Push(WidthsAnsweredMsg{round_.capabilities().widths});
  ended_.notify_all();
}

}  // namespace vantler::tui::detail
