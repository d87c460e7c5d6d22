// What the terminal can do, as it answers when asked: how wide it draws each
// class of character whose width terminals disagree on, and whether it lays
// text out by grapheme clusters. The questions go out once, in the same
// write as the set-up; the answers come back through the input decoder.
//
// Widths are measured, not looked up: for each class one sample is drawn at
// the start of a row and the cursor position asked for (CSI 6 n); the column
// it moved is the terminal's width for that class. The samples are erased
// before the first frame is drawn. DA1 (CSI c), which every terminal
// answers, is asked last: its answer ends the round, and a question without
// an answer by then is one the terminal does not know.
//
// The round has a beginning (the questions written) and an end: DA1, or a
// deadline one second after the last sign of an answer, for a terminal that
// never answers. Only while it is open is a report taken as an answer, and
// only when it can be the answer to the sample due: on the samples' own row
// (when that row is known) with a column the sample can reach. A report that
// cannot be an answer is the key it encodes (modified F3 is a cursor report
// at row 1).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/width.hpp"
#include "tui/input/events.hpp"

namespace vantler::tui::term {

struct Capabilities {
  // How wide the terminal draws each class (the table's widths until the
  // round has ended, and for what it did not answer).
  text::Widths widths;
  // DEC mode 2027: it lays text out by grapheme clusters.
  bool grapheme_clusters = false;
  // The round has ended (by DA1 or by its deadline).
  bool complete = false;
};

struct ProbeOptions {
  // Characters of East Asian Ambiguous width that the program draws most
  // (a frame's box drawing, say); their width is measured on this sample.
  std::string ambiguous_sample = "\u2500\u2502\u00B7";  // "─│·"
  // The questions go out on a screen of the program's own whose cursor is
  // at the home position (the alternate screen): the samples are drawn on
  // its second row, where no key report can come from.
  bool own_screen = false;
};

class ProbeRound {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the round waits in silence for the answers still due.
  static constexpr std::chrono::milliseconds kPatience{1000};

  explicit ProbeRound(ProbeOptions options = {});

  // The questions, to be written right after the set-up sequence.
  std::string Questions() const;

  // The questions were written at `now`: the round is open.
  void Begin(Clock::time_point now);
  bool Open() const { return open_; }
  // When an open round gives up waiting.
  Clock::time_point Deadline() const { return deadline_; }
  // Something that may be the start of an answer arrived at `now`: the
  // round waits a full patience from here.
  void SawProgress(Clock::time_point now);
  // Ends an open round whose deadline has passed by `now`; true when it ended.
  bool Expire(Clock::time_point now);

  // True when `report` is taken as an answer (then it is not a key).
  bool TakeCursorReport(const CursorPositionMsg& report, Clock::time_point now);
  void TakeModeReport(const ModeReportMsg& report, Clock::time_point now);
  // DA1 ends the round: the widths are final from here on.
  void TakeDeviceAttributes();

  const Capabilities& capabilities() const { return caps_; }

 private:
  void End();

  ProbeOptions options_;
  int ambiguous_count_ = 0;  // ambiguous characters in the sample
  int other_cells_ = 0;      // cells of the sample's other characters
  Capabilities caps_;
  std::vector<std::optional<int>> measured_;  // cells per sample, in the order asked
  size_t next_sample_ = 0;
  bool open_ = false;
  Clock::time_point deadline_{};
};

// The widths the samples' cells give (`cells` in the order of the samples;
// none where no answer came), on top of the table's; the ambiguous sample
// holds `ambiguous_count` ambiguous characters and others of `other_cells`
// cells. With grapheme cluster mode on, the terminal measures clusters
// itself: the cluster classes keep the table's widths.
text::Widths WidthsFromSamples(const std::vector<std::optional<int>>& cells, bool grapheme_clusters,
                               int ambiguous_count = 3, int other_cells = 0);

// The samples, in the order they are drawn (one per class).
std::vector<std::string> ProbeSamples(const ProbeOptions& options = {});

}  // namespace vantler::tui::term
