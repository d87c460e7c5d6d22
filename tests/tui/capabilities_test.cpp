// The questions to the terminal and the capabilities its answers give: the
// widths measured class by class as real terminals answer, answers in the
// order asked, DA1 closing the round.
#include "tui/term/capabilities.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tui/term/terminal.hpp"

namespace vantler::tui::term {
namespace {

using Cells = std::vector<std::optional<int>>;

// Cells each terminal moves the cursor for the samples, in the order drawn:
// 中, the frame's ambiguous characters, 💰, ❤️, e + acute, 👍🏽, 👨‍👩‍👧,
// 🇨🇳.
TEST(CapabilityProbe, WidthsFromWhatRealTerminalsAnswer) {
  struct Case {
    const char* terminal;
    Cells cells;
    bool grapheme_clusters;
    text::Widths widths;
  };
  const std::vector<Case> cases = {
      {"tmux, our table", {2, 5, 2, 2, 1, 2, 2, 2}, false, {}},
      {"xterm.js, Unicode 11",
       {2, 5, 2, 1, 1, 4, 6, 2},
       false,
       {.vs16 = 1, .modifier = 2, .joined = false}},
      {"xterm.js, Unicode 6",
       {2, 5, 1, 1, 1, 2, 3, 2},
       false,
       {.emoji = 1, .vs16 = 1, .modifier = 1, .joined = false}},
      {"ambiguous wide", {2, 10, 2, 2, 1, 2, 2, 2}, false, {.ambiguous = 2}},
      {"ambiguous wide, one cell more", {2, 11, 2, 2, 1, 2, 2, 2}, false, {.ambiguous = 2}},
      {"no answer", {}, false, {}},
      {"answers out of range", {0, 99, 7, 0, 5, 9, 0, 9}, false, {}},
      // In cluster mode the terminal measures clusters itself; the samples
      // were drawn before the mode was on.
      {"cluster mode", {2, 10, 2, 1, 1, 4, 6, 2}, true, {.ambiguous = 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WidthsFromSamples(c.cells, c.grapheme_clusters), c.widths) << c.terminal;
  }
}

TEST(CapabilityProbe, QuestionsAskEverythingOnceAndEraseTheirSamples) {
  const std::string questions = CapabilityProbe::Questions();
  const std::vector<std::string> samples = ProbeSamples();
  ASSERT_EQ(samples.size(), 8U);
  size_t reports = 0;
  for (size_t at = questions.find("\x1b[6n"); at != std::string::npos;
       at = questions.find("\x1b[6n", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, samples.size()) << "one cursor report per sample";
  for (const std::string& sample : samples) {
    EXPECT_NE(questions.find("\r\x1b[K" + sample + "\x1b[6n"), std::string::npos) << sample;
  }
  EXPECT_TRUE(questions.starts_with(kQueryGraphemeClusters));
  EXPECT_NE(questions.find("\x1b[?u"), std::string::npos);
  EXPECT_NE(questions.find("\x1b[?4m"), std::string::npos);
  EXPECT_LT(questions.rfind("\x1b[6n"), questions.find("\r\x1b[2K")) << "samples erased";
  EXPECT_TRUE(questions.ends_with("\x1b[c")) << "DA1 last: its answer closes the round";
}

TEST(CapabilityProbe, AnswersInTheOrderAskedAndDa1ClosesTheRound) {
  CapabilityProbe probe;
  EXPECT_TRUE(probe.ReportsDue());
  probe.TakeKeyboardFlags(KeyboardFlagsMsg{1});
  probe.TakeKeyModifierOptions(KeyModifierOptionsMsg{4, 2});
  const int columns[] = {3, 6, 3, 2, 2, 5, 7, 3};  // xterm.js, Unicode 11
  for (int column : columns) probe.TakeCursorReport(CursorPositionMsg{1, column});
  EXPECT_FALSE(probe.ReportsDue());
  EXPECT_FALSE(probe.capabilities().complete);
  EXPECT_EQ(probe.capabilities().widths, text::Widths{}) << "nothing applies before DA1";
  probe.TakeDeviceAttributes();
  const Capabilities& caps = probe.capabilities();
  EXPECT_TRUE(caps.complete);
  EXPECT_EQ(caps.widths, (text::Widths{.vs16 = 1, .modifier = 2, .joined = false}));
  EXPECT_EQ(caps.keyboard_flags, 1);
  EXPECT_EQ(caps.modify_other_keys, 2);
}

TEST(CapabilityProbe, Da1WithoutEarlierAnswersMeansNothingIsSupported) {
  CapabilityProbe probe;
  probe.TakeDeviceAttributes();
  EXPECT_FALSE(probe.ReportsDue());
  const Capabilities& caps = probe.capabilities();
  EXPECT_TRUE(caps.complete);
  EXPECT_EQ(caps.widths, text::Widths{});
  EXPECT_FALSE(caps.keyboard_flags);
  EXPECT_FALSE(caps.modify_other_keys);
  EXPECT_FALSE(caps.grapheme_clusters);
}

}  // namespace
}  // namespace vantler::tui::term
