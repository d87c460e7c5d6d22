// A spinner: a list of frames shown one after another at a fixed interval, in
// a style. It is driven by tick messages that carry the spinner's id and a
// tag: of two ticks in flight only the first to arrive is accepted (it
// advances one frame and schedules the next tick), so an extra Tick() moves
// the animation on at once without doubling its speed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tui/runtime/msg.hpp"
#include "tui/style/style.hpp"

namespace vantler::tui {

struct SpinnerTickMsg {
  int id = 0;
  int tag = 0;
};

class Spinner {
 public:
  // Defaults: the "|/-\" line spinner, 100 ms a frame, no style.
  Spinner();
  Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval, Style style = {});

  int id() const { return id_; }
  int frame() const { return frame_; }
  const std::vector<std::string>& frames() const { return frames_; }
  std::chrono::milliseconds interval() const { return interval_; }
  void SetStyle(Style style) { style_ = style; }

  // A command whose tick message arrives at once.
  Cmd Tick() const;
  // Accepts this spinner's current tick: next frame, and the next tick
  // after the interval. Anything else: no change, no command.
  Cmd Update(const Msg& msg);
  // The current frame rendered in the style.
  std::string View() const;

 private:
  std::vector<std::string> frames_;
  std::chrono::milliseconds interval_;
  Style style_;
  int id_;
  int tag_ = 0;
  int frame_ = 0;
};

}  // namespace vantler::tui
