// The round of questions to the terminal: the widths that real terminals'
// answers give, reports told apart from keys by their row and column, and
// the round's end by DA1 or by its deadline.
#include "tui/term/capabilities.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tui/input/decode.hpp"
#include "vterm_screen.hpp"

namespace vantler::tui::term {
namespace {

using namespace std::chrono_literals;
using Clock = ProbeRound::Clock;

// The ambiguous sample of a program whose frame draws these ("░" is not
// East Asian Ambiguous: one cell everywhere).
constexpr const char* kFrameSample = "─│·█┃░";

ProbeRound OpenRound(bool own_screen = true) {
  ProbeRound round(ProbeOptions{.ambiguous_sample = kFrameSample, .own_screen = own_screen});
  round.Begin(Clock::now());
  return round;
}

// The cursor reports a terminal sends for the samples (their cells), on
// the samples' row, then DA1.
Capabilities Answer(const std::vector<int>& cells, bool grapheme_clusters = false) {
  ProbeRound round = OpenRound();
  const Clock::time_point now = Clock::now();
  if (grapheme_clusters) round.TakeModeReport(ModeReportMsg{2027, 2, true}, now);
  for (int c : cells) EXPECT_TRUE(round.TakeCursorReport(CursorPositionMsg{2, c + 1}, now));
  round.TakeDeviceAttributes();
  EXPECT_FALSE(round.Open());
  return round.capabilities();
}

// Cells the cursor moved for the samples, in the order drawn: 中, the
// frame sample, 💰, ❤️, e + acute, 👍🏽, 👨‍👩‍👧, 🇨🇳.
TEST(ProbeRound, WidthsFromWhatRealTerminalsAnswer) {
  struct Case {
    const char* terminal;
    std::vector<int> cells;
    bool grapheme_clusters;
    text::Widths widths;
  };
  const std::vector<Case> cases = {
      {"tmux, our table", {2, 6, 2, 2, 1, 2, 2, 2}, false, {}},
      {"xterm.js, Unicode 11",
       {2, 6, 2, 1, 1, 4, 6, 2},
       false,
       {.vs16 = 1, .modifier = 2, .joined = false}},
      {"xterm.js, Unicode 6",
       {2, 6, 1, 1, 1, 2, 3, 2},
       false,
       {.emoji = 1, .vs16 = 1, .modifier = 1, .joined = false}},
      // "─│·█┃" two cells each and "░" one; the ZWJ family eight cells:
      // three emoji and both joiners.
      {"XTerm -cjk_width",
       {2, 11, 2, 1, 1, 4, 8, 2},
       false,
       {.ambiguous = 2, .vs16 = 1, .modifier = 2, .joined = false, .joiner = 1}},
      {"VTE, ambiguous wide", {2, 11, 2, 2, 1, 2, 2, 2}, false, {.ambiguous = 2}},
      {"answers out of range", {0, 99, 7, 0, 5, 9, 0, 9}, false, {}},
      // In cluster mode the terminal measures clusters itself; the samples
      // were drawn before the mode was on.
      {"cluster mode", {2, 11, 2, 1, 1, 4, 6, 2}, true, {.ambiguous = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    const Capabilities caps = Answer(c.cells, c.grapheme_clusters);
    EXPECT_TRUE(caps.complete);
    EXPECT_EQ(caps.grapheme_clusters, c.grapheme_clusters);
    EXPECT_EQ(caps.widths, c.widths);
  }
}

// A ZWJ family measured at eight cells is laid out at eight, not six.
TEST(ProbeRound, ZwjFamilyCountsAsTheTerminalDrawsIt) {
  const Capabilities caps = Answer({2, 11, 2, 1, 1, 4, 8, 2});
  text::SetWidths(caps.widths);
  EXPECT_EQ(text::Width("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 8);
  EXPECT_EQ(text::Width("\U0001F468\u200D\U0001F4BB"), 5);
  text::SetWidths(text::Widths{});
}

// libvterm, a real terminal, is asked the questions and its own answers
// are fed back: the round ends, the samples are gone from the screen, and
// the cursor is home for the first frame.
TEST(ProbeRound, ARealTerminalAnswersEverythingAndKeepsNoSample) {
  for (bool own_screen : {true, false}) {
    SCOPED_TRACE(own_screen ? "own screen" : "inline");
    ProbeRound round = OpenRound(own_screen);
    testing::VtermScreen screen(5, 30);
    screen.Feed(round.Questions());
    std::string replies = screen.TakeReplies();
    ASSERT_FALSE(replies.empty());
    while (!replies.empty()) {
      const Decoded d = Decode(replies, true);
      ASSERT_GT(d.consumed, 0U);
      if (auto* report = std::get_if<CursorPositionMsg>(&d.event)) {
        EXPECT_TRUE(round.TakeCursorReport(*report, Clock::now())) << replies;
      } else if (auto* mode = std::get_if<ModeReportMsg>(&d.event)) {
        round.TakeModeReport(*mode, Clock::now());
      } else if (std::holds_alternative<DeviceAttributesMsg>(d.event)) {
        round.TakeDeviceAttributes();
      }
      replies.erase(0, d.consumed);
    }
    EXPECT_FALSE(round.Open());
    EXPECT_TRUE(round.capabilities().complete);
    for (int row = 0; row < 5; ++row) EXPECT_EQ(screen.RowText(row), "") << row;
    EXPECT_EQ(screen.cursor_col(), 0);
    if (own_screen) {
      EXPECT_EQ(screen.cursor_row(), 0);
    }
  }
}

// Modified F3 is a cursor report at row 1 (Ctrl+F3: CSI 1;5R). Pressed
// between the questions and the answers it is never taken as an answer,
// and the samples after it keep their own reports.
TEST(ProbeRound, ModifiedF3InTheRoundIsAKeyAndShiftsNoSample) {
  const std::vector<int> unicode11 = {2, 6, 2, 1, 1, 4, 6, 2};
  for (bool own_screen : {true, false}) {
    SCOPED_TRACE(own_screen ? "own screen" : "inline");
    ProbeRound round = OpenRound(own_screen);
    const int row = own_screen ? 2 : 1;
    const Clock::time_point now = Clock::now();
    EXPECT_FALSE(round.TakeCursorReport(CursorPositionMsg{1, 5}, now)) << "ctrl+f3 first";
    for (size_t i = 0; i < unicode11.size(); ++i) {
      EXPECT_TRUE(round.TakeCursorReport(CursorPositionMsg{row, unicode11[i] + 1}, now)) << i;
      if (i == 0 || i == 1) {
        EXPECT_FALSE(round.TakeCursorReport(CursorPositionMsg{1, 5}, now)) << "ctrl+f3 after " << i;
      }
    }
    round.TakeDeviceAttributes();
    EXPECT_EQ(round.capabilities().widths,
              (text::Widths{.vs16 = 1, .modifier = 2, .joined = false}));
  }
}

TEST(ProbeRound, NothingIsAnAnswerOnceTheRoundHasEnded) {
  ProbeRound round = OpenRound();
  round.TakeDeviceAttributes();
  EXPECT_FALSE(round.TakeCursorReport(CursorPositionMsg{2, 3}, Clock::now()));
  round.TakeModeReport(ModeReportMsg{2027, 1, true}, Clock::now());
  EXPECT_FALSE(round.capabilities().grapheme_clusters);
  EXPECT_EQ(round.capabilities().widths, text::Widths{});
}

// A terminal that never answers DA1: the round gives up after its patience,
// counted from the last answer, with what did come.
TEST(ProbeRound, EndsAtItsDeadlineWithWhatCame) {
  ProbeRound round(ProbeOptions{.ambiguous_sample = kFrameSample, .own_screen = true});
  const Clock::time_point start{};
  round.Begin(start);
  EXPECT_FALSE(round.Expire(start + ProbeRound::kPatience - 1ms));
  const Clock::time_point late = start + 900ms;
  EXPECT_TRUE(round.TakeCursorReport(CursorPositionMsg{2, 3}, late));
  EXPECT_TRUE(round.TakeCursorReport(CursorPositionMsg{2, 12}, late));
  EXPECT_FALSE(round.Expire(start + ProbeRound::kPatience)) << "an answer came: it waits on";
  EXPECT_TRUE(round.Open());
  EXPECT_TRUE(round.Expire(late + ProbeRound::kPatience));
  EXPECT_FALSE(round.Open());
  EXPECT_TRUE(round.capabilities().complete);
  EXPECT_EQ(round.capabilities().widths, (text::Widths{.ambiguous = 2}));
}

}  // namespace
}  // namespace vantler::tui::term
