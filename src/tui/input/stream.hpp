// The decoder over a terminal's input as it arrives over time. It keeps the
// bytes not yet decoded and the clock's say in two waits: a lone ESC (or any
// unfinished sequence) is resolved after `esc_timeout` of silence, and a
// bracketed paste is read as it comes. Each read is scanned once for the
// paste's end marker (never the whole paste again), and a paste is ended as
// if the marker had come when it has been silent for `paste_timeout` (a
// terminal that lost the marker must not swallow every later key, Ctrl+C
// included). A paste longer than `paste_limit` bytes is handed on in pieces
// of at most that size, each its own PasteMsg, while the rest still counts
// as pasted text: its line breaks never become Enter presses.
//
// While the terminal still owes answers to questions asked of it, an ESC
// (or an unfinished CSI) that can begin one waits for the rest until the
// caller's deadline instead: over a slow link the rest of a report may come
// long after its ESC, and must not be read as Esc and typed text.
//
// Time is passed in, so the waits are tested without sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/input/decode.hpp"

namespace vantler::tui {

class InputStream {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::chrono::milliseconds esc_timeout{40};
    std::chrono::milliseconds paste_timeout{500};
    size_t paste_limit = size_t{1} << 20;  // at least 16
  };

  InputStream() : InputStream(Options{}) {}
  explicit InputStream(Options options);

  // Adds bytes read at `now`; appends the events they complete to `out`
  // (never std::monostate).
  void Feed(std::string_view bytes, Clock::time_point now, std::vector<InputEvent>& out);
  // Resolves what has waited long enough by `now`.
  void Expire(Clock::time_point now, std::vector<InputEvent>& out);
  // When Expire next has something to do; none when nothing waits.
  std::optional<Clock::time_point> Deadline() const;

  // Until `until` (none: no longer), the start of a report waits for its rest.
  void AwaitReportsUntil(std::optional<Clock::time_point> until) { reports_until_ = until; }
  // True when what waits to be decoded can be the start of a report.
  bool PendingReportStart() const;

 private:
  void DecodePending(bool flush, std::vector<InputEvent>& out);
  // True while the pending bytes wait for a report's rest at `now`.
  bool HeldForReport(Clock::time_point now) const;
  // Takes bytes of an open paste; true when its end marker came (the bytes
  // after it are then back in pending_).
  bool FeedPaste(std::string_view bytes, std::vector<InputEvent>& out);
  void EndPaste(std::vector<InputEvent>& out);

  Options options_;
  std::string pending_;  // bytes outside a paste, not yet decoded
  bool in_paste_ = false;
  std::string paste_;   // text of the open paste (it may end in part of the marker)
  bool split_ = false;  // pieces of the open paste have been handed on
  Clock::time_point last_byte_{};
  std::optional<Clock::time_point> reports_until_;
};

}  // namespace vantler::tui
