// Status bar and trace bar: texts, colours, quota bars, the gap between the
// two parts of the status bar, and outside text that must not reach the
// terminal as control sequences.
#include "ui/bars.hpp"

#include <gtest/gtest.h>

#include "text/width.hpp"
#include "tui/vterm_screen.hpp"
#include "ui/palette.hpp"

namespace vantler::ui {
namespace {

using testing::VtermScreen;
using tui::Color;

// Feeds each bar's view string to an emulated terminal and compares the resulting cells, so the
// tests check what the escape codes do rather than their bytes. Status bar tests share a fixture
// whose config they may change before ViewWith builds a bar from it; trace bar tests go through
// TraceView. Both helpers return the raw string because the width and line-break checks need it
// before Draw puts it on a screen. One test changes the shared width settings and must restore
// them, since other tests measure text with the same settings.
std::unique_ptr<VtermScreen> Draw(const std::string& text, int cols = 100) {
  auto screen = std::make_unique<VtermScreen>(4, cols);
  screen->FeedLines(text);
  return screen;
}

// Column of the first cell whose text is `what`, or -1.
int FindCell(const VtermScreen& s, int row, const std::string& what) {
  // Compares whole cells and returns a screen column. A byte offset into RowText would not do,
  // because the emoji and box characters take several bytes each.
  for (int col = 0; col < s.cols(); ++col) {
    if (s.CellText(row, col) == what) return col;
  }
  return -1;
}

// The defaults leave the plan empty and the total at 0, which keeps the quota segment out of the
// bar.
client::AccountInfo Account(int64_t cents, std::string plan = "", int64_t used = 0,
                            int64_t total = 0) {
  client::AccountInfo info;
  info.BalanceCents = cents;
  info.Plan = std::move(plan);
  info.QuotaUsed = used;
  info.QuotaTotal = total;
  return info;
}

class StatusBarTest : public ::testing::Test {
 protected:
  // The right part of the bar shows this name, so the expected texts and the widths in GapRules
  // depend on it.
  StatusBarTest() { cfg.Defaults.Model = "claude-opus-4-7"; }

  // Builds a new bar on each call, so a change to cfg takes effect if it is made before the call.
  std::string ViewWith(client::AccountInfo info, int width = 100) {
    StatusBar bar(cfg);
    bar.SetAccount(std::make_shared<const client::AccountInfo>(std::move(info)));
    return bar.View(width);
  }

  // GoogleTest creates a new fixture for each test, so changes made here do not carry over to the
  // next one.
  config::Config cfg;
};

TEST_F(StatusBarTest, WaitsForTheAccount) {
  StatusBar bar(cfg);
  auto s = Draw(bar.View(100));
  EXPECT_EQ(s->RowText(0), " Loading account info…");
  EXPECT_EQ(s->Fg(0, 1), palette::kDimGrey);
  // Unlike the loaded bar, the placeholder has no background and is not stretched to the given
  // width: 21 columns of text plus one blank on each side make the 23 below.
  EXPECT_EQ(s->Bg(0, 1), std::nullopt);
  EXPECT_EQ(tui::Width(bar.View(100)), 23);
}

TEST_F(StatusBarTest, BalanceFormats) {
  // 5 cents checks the zero padding after the point, and -150 that the sign appears once, after
  // the currency mark.
  const std::pair<int64_t, const char*> cases[] = {
      {12345, " 💰 ¥123.45"}, {5, " 💰 ¥0.05"}, {-150, " 💰 ¥-1.50"}, {0, " 💰 ¥0.00"}};
  for (const auto& [cents, text] : cases) {
    auto s = Draw(ViewWith(Account(cents)));
    // rfind with position 0 tests for a prefix; the gap and the right part of the bar follow it.
    EXPECT_EQ(s->RowText(0).rfind(text, 0), 0u) << s->RowText(0);
    // Column 4 holds the currency mark: a blank, two columns of emoji and another blank come
    // before it. The colour stays green for a negative balance too.
    EXPECT_EQ(s->Fg(0, 4), palette::kGreen);
    EXPECT_TRUE(s->Bold(0, 4));
  }
}

TEST_F(StatusBarTest, QuotaBars) {
  struct Case {
    int64_t used, total;
    const char* segment;
    Color color;
  };
  // The fill is 12 x used / total, cut to a whole number and held within 0..12: 95 of 100 gives
  // 11.4, so 11 cells. The colour follows the ratio, not the cells: 70% is still green and 75%
  // amber, 90% still amber and 11 of 12 (91.7%) red. The figures after the bar are printed
  // unclamped, as in -50/100 and 300/100.
  const Case cases[] = {
      {30, 100, " │ 📦 pro [███░░░░░░░░░] 30/100", palette::kGreen},
      {75, 100, " │ 📦 pro [█████████░░░] 75/100", palette::kAmber},
      {90, 100, " │ 📦 pro [██████████░░] 90/100", palette::kAmber},
      {95, 100, " │ 📦 pro [███████████░] 95/100", palette::kRed},
      {100, 100, " │ 📦 pro [████████████] 100/100", palette::kRed},
      {101, 100, " │ 📦 pro [████████████] 101/100", palette::kRed},
      {70, 100, " │ 📦 pro [████████░░░░] 70/100", palette::kGreen},
      {11, 12, " │ 📦 pro [███████████░] 11/12", palette::kRed},
      {-5, 100, " │ 📦 pro [░░░░░░░░░░░░] -5/100", palette::kGreen},
      {-50, 100, " │ 📦 pro [░░░░░░░░░░░░] -50/100", palette::kGreen},
      {300, 100, " │ 📦 pro [████████████] 300/100", palette::kRed},
  };
  for (const Case& c : cases) {
    const std::string balance = " 💰 ¥1.00";
    auto s = Draw(ViewWith(Account(100, "pro", c.used, c.total)));
    const std::string row = s->RowText(0);
    EXPECT_EQ(row.rfind(balance + c.segment, 0), 0u) << row;
    const int open = FindCell(*s, 0, "[");
    // A result of -1 would make the colour checks below look at unrelated cells, so the test stops
    // here.
    ASSERT_GT(open, 0);
    // Filled and empty cells carry the same colour, so all twelve are checked whatever the fill
    // is.
    for (int cell = 1; cell <= 12; ++cell) {
      EXPECT_EQ(s->Fg(0, open + cell), c.color) << c.used << " cell " << cell;
    }
    EXPECT_EQ(s->Fg(0, open), palette::kGrey);
    EXPECT_EQ(s->Fg(0, open + 13), palette::kGrey) << "after the bar";
    // Ending the bar's colour must not end the background as well, or the rest of the row would
    // lose it.
    EXPECT_EQ(s->Bg(0, open + 13), palette::kStatusBg);
  }
}

// Where the terminal draws the frame's "│", "·" and "█" two cells wide, the
// status bar still spans exactly the width by the terminal's count, and the
// quota bar keeps its twelve cells.
TEST_F(StatusBarTest, SpansTheWidthWhereTheTerminalDrawsAmbiguousWide) {
  text::SetWidths({.ambiguous = 2});
  for (int64_t used : {0, 30, 95, 100}) {
    const std::string view = ViewWith(Account(100, "pro", used, 100));
    EXPECT_EQ(tui::Width(view), 100) << used;
    // Colour codes in the raw view contain "[" themselves, so the search includes the plan name.
    // Adding 4 lands on the bracket, and the text measured below starts one byte later.
    const size_t open = view.find("pro [") + 4;
    const size_t close = view.find("] ", open);
    EXPECT_EQ(tui::Width(std::string_view(view).substr(open + 1, close - open - 1)), 12) << used;
  }
  // The setting outlives the test. The checks above are EXPECT, not ASSERT, so a failure still
  // reaches this line.
  text::SetWidths({});
}

TEST(QuotaFilledCells, TruncatesTheDoubleProduct) {
  EXPECT_EQ(QuotaFilledCells(30, 100), 3);  // 12 x 0.3 is just below 3.6
  EXPECT_EQ(QuotaFilledCells(1, 12), 1);
  // Small negative products and ratios beyond either end must all land in 0..12; -13 of 12 would
  // otherwise ask for -13 cells.
  EXPECT_EQ(QuotaFilledCells(-1, 100), 0);
  EXPECT_EQ(QuotaFilledCells(13, 12), 12);
  EXPECT_EQ(QuotaFilledCells(-13, 12), 0);
}

TEST_F(StatusBarTest, NoPlanSegmentWithoutPlanOrTotal) {
  // Either an empty plan or a total that is not positive hides the segment, even when the other
  // value is usable.
  const client::AccountInfo cases[] = {
      Account(100, "", 5, 100),
      Account(100, "pro", 5, 0),
      Account(100, "pro", 5, -3),
  };
  for (const auto& info : cases) {
    auto s = Draw(ViewWith(info));
    EXPECT_EQ(s->RowText(0).find("📦"), std::string::npos) << s->RowText(0);
  }
}

TEST_F(StatusBarTest, RightPartEndsOneColumnBeforeTheEdge) {
  for (bool pure : {false, true}) {
    cfg.Routing.PureMode = pure;
    auto s = Draw(ViewWith(Account(100)));
    const std::string right = pure ? "🤖 claude-opus-4-7 │ 🔒 pure │ vantler.ai"
                                   : "🤖 claude-opus-4-7 │ vantler.ai";
    const std::string row = s->RowText(0);
    // Guards the subtraction below: sizes are unsigned, so a shorter row would wrap around to a
    // huge position and substr would throw.
    ASSERT_GE(row.size(), right.size());
    EXPECT_EQ(row.substr(row.size() - right.size()), right) << row;
    // On 100 columns the last letter sits in column 98, and column 99 is the right padding, which
    // RowText does not show.
    EXPECT_EQ(s->CellText(0, 98), "i");
    EXPECT_EQ(s->Fg(0, 98), palette::kGrey);
    // Samples the left padding, the gap and the right padding, where there is only background to
    // see.
    for (int col : {0, 50, 99}) EXPECT_EQ(s->Bg(0, col), palette::kStatusBg) << col;
    EXPECT_EQ(s->RowText(1), "");
  }
}

TEST_F(StatusBarTest, GapRules) {
  const client::AccountInfo info = Account(100);
  // " 💰 ¥1.00" + "🤖 claude-opus-4-7 │ vantler.ai" need 9 + 31 columns and the padding.
  const int left = tui::Width("💰 ¥1.00");
  const int right = tui::Width("🤖 claude-opus-4-7 │ vantler.ai");
  // 8 + 31 + 2 = 41 columns, the 2 being one blank at each edge. At this width the gap shrinks to
  // nothing and the two parts touch.
  const int exact = left + right + 2;
  {
    auto s = Draw(ViewWith(info, exact), exact);
    EXPECT_EQ(s->RowText(0), " 💰 ¥1.00🤖 claude-opus-4-7 │ vantler.ai");
    EXPECT_EQ(s->RowText(1), "");
  }
  {
    // At 36 columns the parts no longer fit. The gap then becomes one blank instead of zero, and
    // the bar wraps.
    const int narrow = exact - 5;
    const std::string bar = ViewWith(info, narrow);
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '\n'), 1) << "wraps onto a second line";
    auto s = Draw(bar, narrow);
    EXPECT_EQ(s->RowText(0).rfind(" 💰 ¥1.00 🤖", 0), 0u) << s->RowText(0);
    // The second row is padded to the full width too, so the background reaches its last column.
    EXPECT_EQ(s->Bg(1, narrow - 1), palette::kStatusBg);
    EXPECT_EQ(tui::Width(bar), narrow);
  }
}

TEST_F(StatusBarTest, OutsideTextIsShownNotActedOn) {
  cfg.Defaults.Model = "m\x1b]0;owned\x07";
  // A used count of 1 out of 2 is there to make the plan segment appear; without a positive total
  // the hostile plan name would not be drawn.
  auto s = Draw(ViewWith(Account(1, "p\x1b[2J\nx", 1, 2)));
  // Had the sequence in the model name reached the terminal, the title would now read "owned".
  EXPECT_EQ(s->title(), "");
  EXPECT_EQ(s->bells(), 0);
  EXPECT_NE(s->RowText(0).find("📦 p␛[2J"), std::string::npos) << s->RowText(0);
  EXPECT_NE(s->RowText(0).find("🤖 m␛]0;owned␇"), std::string::npos) << s->RowText(0);
}

// The braces at the call sites fill strategy, tier, model, cost and latency in that order.
std::string TraceView(client::RouteTrace trace) {
  TraceBar bar;
  bar.SetTrace(std::make_shared<const client::RouteTrace>(std::move(trace)));
  return bar.View(100);
}

TEST(TraceBar, WaitsForTheFirstReply) {
  auto s = Draw(TraceBar().View(100));
  EXPECT_EQ(s->RowText(0), " /// 等待第一次调用,路由 trace 将显示在这里");
  EXPECT_EQ(s->Fg(0, 1), palette::kDarkGrey);
}

TEST(TraceBar, ArbitrageL3WithItsColours) {
  // The cost counts ten-thousandths of the currency unit, so 123456 reads 12.3456.
  const std::string view = TraceView({"arbitrage", "L3", "m1", 123456, 850});
  auto s = Draw(view);
  EXPECT_EQ(s->RowText(0), " ⚡ arbitrage · L3 · → m1 · 💰 ¥12.3456 · ⏱ 850ms");
  // The expected text ends in a blank: the trace bar pads one column on each side and does not
  // fill the 100 columns it is given.
  EXPECT_EQ(tui::Width(view), tui::Width(" ⚡ arbitrage · L3 · → m1 · 💰 ¥12.3456 · ⏱ 850ms "));
  const int name = FindCell(*s, 0, "a");
  EXPECT_EQ(s->Fg(0, name), palette::kAmber);
  EXPECT_TRUE(s->Bold(0, name));
  const int tier = FindCell(*s, 0, "L");
  EXPECT_EQ(s->Fg(0, tier), palette::kPurple);
  EXPECT_TRUE(s->Bold(0, tier));
  EXPECT_EQ(s->Fg(0, tier + 2), palette::kGrey) << "separator";
  const int model = FindCell(*s, 0, "→");
  EXPECT_EQ(s->Fg(0, model + 2), palette::kGrey);
  EXPECT_FALSE(s->Bold(0, model + 2));
  const int cost = FindCell(*s, 0, "¥");
  EXPECT_EQ(s->Fg(0, cost), palette::kGreen);
  // The first "8" on the row belongs to the latency, as neither the model nor the cost contains
  // that digit. Changing the sample values can break these lookups.
  const int latency = FindCell(*s, 0, "8");
  EXPECT_EQ(s->Fg(0, latency), palette::kGrey);
}

TEST(TraceBar, StrategyAndTierLooks) {
  struct Case {
    const char* strategy;
    const char* tier;
    const char* prefix;
    Color strategy_color;
    Color tier_color;
  };
  // Names are matched by exact case: "Pure" and "PURE" fall back to the smart look, and "l2" keeps
  // its text but takes the green of L1. An empty tier leaves two blanks between the dots.
  const Case cases[] = {
      {"pure", "L2", " 🔒 pure · L2 · ", palette::kDimGrey, palette::kCyan},
      {"smart", "L1", " 🟢 smart · L1 · ", palette::kGreen, palette::kGreen},
      {"Pure", "l2", " 🟢 smart · l2 · ", palette::kGreen, palette::kGreen},
      {"PURE", "L3", " 🟢 smart · L3 · ", palette::kGreen, palette::kPurple},
      {"", "", " 🟢 smart ·  · → ", palette::kGreen, palette::kGreen},
  };
  for (const Case& c : cases) {
    auto s = Draw(TraceView({c.strategy, c.tier, "m", 0, 0}));
    const std::string row = s->RowText(0);
    EXPECT_EQ(row.rfind(c.prefix, 0), 0u) << row;
    EXPECT_EQ(s->Fg(0, 4), c.strategy_color) << c.strategy;
    EXPECT_TRUE(s->Bold(0, 4));
    if (*c.tier) {
      // The prefix ends with two tier columns and a three-column separator, so its width less 5 is
      // where the tier starts: 16 - 5 = 11 for the first case.
      const int tier = static_cast<int>(tui::Width(std::string(c.prefix))) - 5;
      EXPECT_EQ(s->Fg(0, tier), c.tier_color) << c.tier;
    }
  }
}

TEST(TraceBar, CostHasFourDecimals) {
  // -7 checks that the sign survives when the whole part is zero.
  const std::pair<int64_t, const char*> cases[] = {
      {12, "💰 ¥0.0012"}, {0, "💰 ¥0.0000"}, {123456, "💰 ¥12.3456"}, {-7, "💰 ¥-0.0007"}};
  for (const auto& [cost, text] : cases) {
    auto s = Draw(TraceView({"smart", "L1", "m", cost, 5}));
    EXPECT_NE(s->RowText(0).find(text), std::string::npos) << s->RowText(0);
  }
}

TEST(TraceBar, HeaderValuesAreShownNotActedOn) {
  // The title sequence here ends with ESC and a backslash, the other standard ending besides the
  // bell character used in the status bar test.
  auto s = Draw(TraceView({"smart", "L1\x07", "m\x1b]0;owned\x1b\\", 1, 2}));
  EXPECT_EQ(s->title(), "");
  EXPECT_EQ(s->bells(), 0);
  EXPECT_NE(s->RowText(0).find("L1␇"), std::string::npos) << s->RowText(0);
}

}  // namespace
}  // namespace vantler::ui
