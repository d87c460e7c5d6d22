// What the terminal can do, as it answers when asked: how wide it draws each
// class of character whose width terminals disagree on, and which keyboard
// reports it offers. The questions go out once, in the same write as the
// set-up, and nothing waits for them; the answers come back through the
// input decoder in the order asked, whenever they come (late over a slow
// link), and never reach the program's model.
//
// Widths are measured, not looked up: for each class one sample is drawn at
// the start of a row and the cursor position asked for (CSI 6 n); the column
// it moved is the terminal's width for that class. The samples are erased
// before the first frame is drawn. DA1 (CSI c), which every terminal
// answers, is asked last: its answer closes the round, and a question
// without an answer by then is one the terminal does not know.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "text/width.hpp"
#include "tui/input/events.hpp"

namespace vantler::tui::term {

struct Capabilities {
  // How wide the terminal draws each class (the table's widths until the
  // round is closed, and for what it did not answer).
  text::Widths widths;
  // DEC mode 2027: it lays text out by grapheme clusters.
  bool grapheme_clusters = false;
  // The progressive keyboard protocol's flags in force; none: no protocol.
  std::optional<int> keyboard_flags;
  // XTerm's modifyOtherKeys level; none: the terminal did not say.
  std::optional<int> modify_other_keys;
  // DA1 has been answered: everything the terminal will answer has come.
  bool complete = false;
};

class CapabilityProbe {
 public:
  // The questions, to be written right after the set-up sequence.
  static std::string Questions();

  // Cursor position reports still due: while any are, a report is an answer
  // (modified F3 looks the same at row 1).
  bool ReportsDue() const { return next_sample_ < measured_.size() && !caps_.complete; }

  // The answers, as the decoder gives them.
  void TakeModeReport(const ModeReportMsg& report);
  void TakeKeyboardFlags(const KeyboardFlagsMsg& flags);
  void TakeKeyModifierOptions(const KeyModifierOptionsMsg& options);
  void TakeCursorReport(const CursorPositionMsg& report);
  // Closes the round: the widths are final from here on.
  void TakeDeviceAttributes();

  const Capabilities& capabilities() const { return caps_; }

  CapabilityProbe();

 private:
  Capabilities caps_;
  std::vector<std::optional<int>> measured_;  // cells per sample, in the order asked
  size_t next_sample_ = 0;
};

// The widths the samples' cells give (`cells` in the order of the samples;
// none where no answer came), on top of the table's. With grapheme cluster
// mode on, the terminal measures clusters itself: the cluster classes keep
// the table's widths.
text::Widths WidthsFromSamples(const std::vector<std::optional<int>>& cells,
                               bool grapheme_clusters);

// The samples, in the order they are drawn (one per class).
std::vector<std::string> ProbeSamples();

}  // namespace vantler::tui::term
