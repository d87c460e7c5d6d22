// Spinner (see spinner.hpp).
#include "tui/components/spinner.hpp"

#include <atomic>

namespace vantler::tui {
namespace {

// Advances a list of frames by tick messages: a new spinner takes its id from this shared counter,
// and a tick counts only when its id and tag both match.
std::atomic<int> g_next_id{1};

}  // namespace

Spinner::Spinner() : Spinner({"|", "/", "-", "\\"}, std::chrono::milliseconds(100)) {}

Spinner::Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval, Style style)
    : frames_(std::move(frames)), interval_(interval), style_(style), id_(g_next_id.fetch_add(1)) {
  // Update divides by the frame count and View indexes the list, so an empty list becomes one
  // blank frame.
  if (frames_.empty()) frames_.push_back(" ");
}

Cmd Spinner::Tick() const {
  return [msg = SpinnerTickMsg{id_, tag_}] { return Msg(msg); };
}

Cmd Spinner::Update(const Msg& msg) {
  auto* tick = std::any_cast<SpinnerTickMsg>(&msg);
  if (!tick || tick->id != id_ || tick->tag != tag_) return {};
  frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
  ++tag_;
  return tui::Tick(interval_, [next = SpinnerTickMsg{id_, tag_}] { return Msg(next); });
}

std::string Spinner::View() const { return style_.Render(frames_[frame_]); }

}  // namespace vantler::tui
