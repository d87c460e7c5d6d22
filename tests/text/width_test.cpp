// Display width, the grapheme walk, cutting at a width, and making control
// characters visible.
#include "text/width.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/visible.hpp"

namespace vantler::text {
namespace {

// Measures text in terminal cells and checks the functions that build on that measure: walking
// clusters, cutting a line to a number of cells and replacing control characters. Width depends on
// settings shared by the whole program, changed through SetWidthMode and SetWidths. A test that
// changes them has to put them back, or the tests after it measure with the wrong widths.
struct WidthCase {
  const char* name;
  std::string text;
  int width;
};

TEST(Width, Table) {
  // Text of several lines counts as wide as its widest line, so "ab", four CJK characters and "c"
  // give 8. Escape sequences and controls, the tab among them, take no cells, while each invalid
  // byte takes one.
  const std::vector<WidthCase> cases = {
      {"empty", "", 0},
      {"ascii", "hello, world", 12},
      {"cjk", "你好世界", 8},
      {"mixed", "ab中c", 5},
      {"fullwidth comma", "，", 2},
      {"combining acute", "e\u0301te\u0301", 3},
      {"combining after cjk", "中\u0301", 2},
      {"zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 2},
      {"flag pair", "\U0001F1E8\U0001F1F3", 2},
      {"two flags", "\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5", 4},
      {"lone regional indicator", "\U0001F1E8", 1},
      {"skin tone", "\U0001F44D\U0001F3FD", 2},
      {"heart with vs16", "\u2764\uFE0F", 2},
      {"heart plain", "\u2764", 1},
      {"keycap", "1\uFE0F\u20E3", 2},
      {"emoji", "🤖 Claude", 9},
      {"label", "🧑 你", 5},
      {"info sign", "ℹ system", 8},
      {"zwj alone", "a\u200Db", 2},
      {"sgr", "\x1b[1;38;2;16;185;129mbold\x1b[0m", 4},
      {"csi cursor", "a\x1b[2Jb\x1b[10;5H", 2},
      {"osc bel", "\x1b]0;title\x07x", 1},
      {"osc st", "\x1b]52;c;aGk=\x1b\\x", 1},
      {"controls", "a\tb\x01", 2},
      {"invalid utf-8", "a\xff\xfe", 3},
      {"multi-line widest", "ab\n你好你好\nc", 8},
      {"multi-line trailing", "abc\n", 3},
      {"box drawing", "───", 3},
      {"hangul jamo", "\u1100\u1161\u11A8", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Width(c.text), c.width) << c.name;
}

// VS15 asks for the text form of an emoji. In kClusters mode that narrows U+1F600 to one cell, but
// a CJK character keeps its two.
TEST(Width, TextPresentationCountsOneCellOnlyWhereTheTerminalCountsClusters) {
  const std::vector<WidthCase> cases = {
      {"emoji with vs15", "\U0001F600\uFE0E", 1}, {"heart with vs15", "\u2764\uFE0E", 1},
      {"cjk with vs15", "\u845B\uFE0E", 2},       {"heart with vs16", "\u2764\uFE0F", 2},
      {"skin tone", "\U0001F44D\U0001F3FD", 2},
  };
  SetWidthMode(WidthMode::kClusters);
  for (const auto& c : cases) EXPECT_EQ(Width(c.text), c.width) << c.name;
  // The mode outlives this test, so it is switched back here; in kTable mode the same emoji with
  // VS15 takes two cells again.
  SetWidthMode(WidthMode::kTable);
  EXPECT_EQ(Width("\U0001F600\uFE0E"), 2);
}

// Widths as terminals answer them, by class: each row is what one kind of
// terminal draws. The table's own widths are those of tmux and of terminals
// that measure whole clusters.
struct TerminalWidths {
  const char* terminal;
  // Classes a row does not name keep the defaults of Widths.
  Widths widths;
};
// With joined off, the parts of a cluster are added up: a family of three takes 2 + 2 + 2 = 6
// cells, and a thumb with a skin tone 2 + 2 = 4.
const TerminalWidths kXtermJsUnicode11{"xterm.js, Unicode 11",
                                       {.vs16 = 1, .modifier = 2, .joined = false}};
// Emoji and modifiers take one cell each here, so the same family takes 3 and the thumb with its
// skin tone 1 + 1 = 2.
const TerminalWidths kXtermJsUnicode6{"xterm.js, Unicode 6",
                                      {.emoji = 1, .vs16 = 1, .modifier = 1, .joined = false}};
const TerminalWidths kAmbiguousWide{"ambiguous wide", {.ambiguous = 2}};

// Sets the widths for one scope.
class ScopedWidths {
 public:
  explicit ScopedWidths(const Widths& widths) { SetWidths(widths); }
  // Goes back to the default widths, not to those in force before, so scopes must follow one
  // another and not nest.
  ~ScopedWidths() { SetWidths(Widths{}); }
};

TEST(Width, FollowsTheTerminalsAnswersClassByClass) {
  struct Case {
    std::string text;
    int table, unicode11, unicode6, ambiguous_wide;
  };
  // Worked row: three emoji with two spaces take 2 + 1 + 2 + 1 + 2 = 8 by the table. Under Unicode
  // 11 the two with VS16 shrink to one cell, giving 1 + 1 + 2 + 1 + 1 = 6, and under Unicode 6 all
  // three do, giving 5.
  const std::vector<Case> cases = {
      {"👨‍👩‍👧", 2, 6, 3, 2},  // ZWJ family
      {"👍🏽", 2, 4, 2, 2},            // skin tone
      {"👩🏽‍💻", 2, 6, 3, 2},     // both
      {"❤️", 2, 1, 1, 2},              // VS16
      {"⚠️ ✅ ❤️", 8, 6, 5, 8},   // ⚠️ ✅ ❤️
      {"🇨🇳", 2, 2, 2, 2},                  // flag
      {"💰 📦 🤖", 8, 8, 5, 8},      // the status bar's emoji
      {"─│·█░┃", 6, 6, 6, 11},             // the frame's own ("░" is not ambiguous)
      {"… →", 3, 3, 3, 5},
      {"你好", 4, 4, 4, 4},
      {"é", 1, 1, 1, 1},
      {"ascii", 5, 5, 5, 5},
  };
  for (const auto& c : cases) {
    // Relies on the default widths being in force, which the last scope of the previous row
    // restores.
    EXPECT_EQ(Width(c.text), c.table) << c.text;
    {
      ScopedWidths widths(kXtermJsUnicode11.widths);
      EXPECT_EQ(Width(c.text), c.unicode11) << kXtermJsUnicode11.terminal << ": " << c.text;
    }
    {
      ScopedWidths widths(kXtermJsUnicode6.widths);
      EXPECT_EQ(Width(c.text), c.unicode6) << kXtermJsUnicode6.terminal << ": " << c.text;
    }
    // Needs no block of its own: it ends with the loop body, before the next row is measured by
    // the table.
    ScopedWidths widths(kAmbiguousWide.widths);
    EXPECT_EQ(Width(c.text), c.ambiguous_wide) << kAmbiguousWide.terminal << ": " << c.text;
  }
}

TEST(Width, CombiningMarksCountWhereTheTerminalGivesThemACell) {
  ScopedWidths widths(Widths{.mark = 1});
  // Three letters and two combining accents, one cell each. The flag below has no such mark and
  // keeps its two cells.
  EXPECT_EQ(Width("été"), 5);
  EXPECT_EQ(Width("🇨🇳"), 2);
}

TEST(Width, ChangesOfTheWidthsAreCounted) {
  // Only differences from this reading are compared, since earlier tests have already moved the
  // counter.
  const uint64_t before = WidthsGeneration();
  SetWidths(Widths{});
  EXPECT_EQ(WidthsGeneration(), before) << "the same widths again are no change";
  {
    ScopedWidths widths(kAmbiguousWide.widths);
    EXPECT_EQ(WidthsGeneration(), before + 1);
    EXPECT_FALSE(TableWidths());
  }
  // Leaving the scope set the defaults again, which is a second change.
  EXPECT_EQ(WidthsGeneration(), before + 2);
  EXPECT_TRUE(TableWidths());
}

// The room a row keeps while the terminal has not answered: at least every
// width any terminal above draws.
TEST(WidestCells, CoversEveryTerminalsWidth) {
  const std::vector<std::string> clusters = {
      "👨‍👩‍👧", "👍🏽", "❤️", "🇨🇳", "💰", "─", "你", "é", "a"};
  for (const std::string& cluster : clusters) {
    int widest = 0;
    // Takes the largest width over the defaults and the three terminals; for the family that is
    // the 6 cells of Unicode 11.
    for (const Widths& widths :
         {Widths{}, kXtermJsUnicode11.widths, kXtermJsUnicode6.widths, kAmbiguousWide.widths}) {
      ScopedWidths scoped(widths);
      widest = std::max(widest, Width(cluster));
    }
    // WidestCells is an upper bound and may exceed these terminals. The check on "a" after the
    // loop keeps it from reserving spare room for plain ASCII.
    EXPECT_GE(WidestCells(cluster), widest) << cluster;
  }
  EXPECT_EQ(WidestCells("a"), 1);
}

TEST(Width, EscapeLengths) {
  struct Case {
    std::string text;
    size_t length;
  };
  // Lengths are in bytes and include the terminator, BEL or ESC \, but not the text behind it. An
  // unfinished sequence runs to the end of the text, and an ESC followed by a control counts
  // alone.
  const std::vector<Case> cases = {
      {"\x1b[0m", 4},
      {"\x1b[38;2;1;2;3mx", 13},
      {"\x1b[?25l", 6},
      {"\x1b]0;t\x07x", 6},
      {"\x1b]0;t\x1b\\"
       "x",
       7},
      {"\x1bPq#0\x1b\\", 7},
      {"\x1b(B", 3},
      {"\x1b"
       "7",
       2},
      {"\x1b", 1},
      {"\x1b\x01", 1},
      {"\x1b[12", 4},
      {"\x1b]52;c;YQ==", 11},
  };
  // The ESC is dropped from the message so that a failure does not send the sequence to the
  // terminal.
  for (const auto& c : cases) EXPECT_EQ(EscapeLength(c.text, 0), c.length) << c.text.substr(1);
  EXPECT_TRUE(IsSGR("\x1b[m"));
  EXPECT_TRUE(IsSGR("\x1b[1;38:2::1:2:3m"));
  // Ending in "m" is not enough: the private marker "?" rules a sequence out.
  EXPECT_FALSE(IsSGR("\x1b[?1m"));
  EXPECT_FALSE(IsSGR("\x1b[2J"));
}

TEST(GraphemeReader, WalksClustersAndEscapes) {
  // Escapes are recorded with width -1, which sets them apart from clusters of no width such as
  // the newline.
  GraphemeReader reader("a\x1b[1m中e\u0301\U0001F44D\U0001F3FD\n");
  std::vector<std::pair<std::string, int>> got;
  Grapheme g;
  while (reader.Next(g)) got.emplace_back(std::string(g.bytes), g.escape ? -1 : g.width);
  const std::vector<std::pair<std::string, int>> want = {
      {"a", 1}, {"\x1b[1m", -1}, {"中", 2}, {"e\u0301", 1}, {"\U0001F44D\U0001F3FD", 2}, {"\n", 0}};
  EXPECT_EQ(got, want);
}

TEST(CutToWidth, NeverSplitsEscapesOrWideCharacters) {
  struct Case {
    std::string line;
    int cells;
    std::string prefix;
    int width;
  };
  // A wide character that would cross the limit is left out whole, so cutting at 3 cells can yield
  // 2. An escape right after the last fitting cell is kept, since it takes no room; one behind the
  // cut is lost with the text before it.
  const std::vector<Case> cases = {
      {"hello", 3, "hel", 3},
      {"hello", 10, "hello", 5},
      {"中文字", 3, "中", 2},
      {"中文字", 4, "中文", 4},
      {"a\x1b[31mbc\x1b[0m", 2, "a\x1b[31mb", 2},
      {"ab\x1b[0m", 2, "ab\x1b[0m", 2},
      {"e\u0301x", 1, "e\u0301", 1},
      {"\U0001F468\u200D\U0001F469x", 2, "\U0001F468\u200D\U0001F469", 2},
      {"abc", 0, "", 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no cut can give, so a call that leaves it unset fails the check.
    int width = -1;
    EXPECT_EQ(CutToWidth(c.line, c.cells, &width), c.prefix) << c.line;
    EXPECT_EQ(width, c.width) << c.line;
  }
}

TEST(Visible, ControlsAndEscapesBecomeText) {
  struct Case {
    std::string in;
    bool keep_sgr;
    std::string out;
  };
  // CR LF becomes a plain newline, while a lone CR gets a visible symbol. With keep_sgr only
  // colour and style sequences pass; an OSC is still spelled out. U+009B, the one-character form
  // of ESC [, is shown as those two.
  const std::vector<Case> cases = {
      {"plain 你好", false, "plain 你好"},
      {"a\tb", false, "a    b"},
      {"a\r\nb", false, "a\nb"},
      {"a\rb", false, "a\u240Db"},
      {"bell\x07", false, "bell\u2407"},
      {"del\x7f", false, "del\u2421"},
      {"\x1b[2J", false, "\u241B[2J"},
      {"\x1b[31mred\x1b[0m", true, "\x1b[31mred\x1b[0m"},
      {"\x1b[31mred", false, "\u241B[31mred"},
      {"\x1b]52;c;aGk=\x07", true, "\u241B]52;c;aGk=\u2407"},
      {"c1 \xc2\x9b"
       "2J",
       true, "c1 \u241B[2J"},
      {"bad \xff\xc3", false, "bad \uFFFD\uFFFD"},
      {"overlong \xc0\xaf", false, "overlong \uFFFD\uFFFD"},
      {"surrogate \xed\xa0\x80", false, "surrogate \uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendVisible(out, c.in, {.keep_sgr = c.keep_sgr});
    EXPECT_EQ(out, c.out) << c.in;
    // IsVisible must hold exactly when AppendVisible would leave the text unchanged under the same
    // options.
    EXPECT_EQ(IsVisible(c.in, {.keep_sgr = c.keep_sgr}), out == c.in) << c.in;
  }
}

}  // namespace
}  // namespace vantler::text
