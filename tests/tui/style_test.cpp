// Styling: exact escapes of small cases, wrapping, padding and background
// coverage, nesting, and hostile text, checked byte by byte and as cells of
// a real terminal emulator.
#include "tui/style/style.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vterm_screen.hpp"

namespace vantler::tui {
namespace {

// Each style test renders text through Style and compares the result in one of three ways. Small
// cases compare the exact bytes. Wrapping cases split the output into lines, measure them with
// Width and strip the escapes to compare the text. Screen cases feed the output to a terminal
// emulator and read back cells, colours and the cursor. These three colours serve as label
// foreground, body foreground and body background throughout, so changing one also changes the
// escapes spelled out in the tables.
const Color kGreen = Color::Hex("#10B981");
const Color kText = Color::Hex("#E5E7EB");
const Color kUserBg = Color::Hex("#1A2029");

// Splits on '\n'.
std::vector<std::string> Lines(const std::string& s) {
  // There is one entry more than there are line breaks: "a\n\nb" gives "a", "", "b", and an empty
  // string gives one empty line, so line counts can be compared directly.
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// The text of a rendering without its escape sequences.
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      // Needs every ESC to start an SGR sequence, which ends at its first 'm'. Without an 'm',
      // npos + 1 would wrap to 0 and the scan would start over.
      i = s.find('m', i) + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

TEST(Style, ExactEscapes) {
  struct Case {
    const char* name;
    Style style;
    std::string text;
    std::string want;
  };
  // A const base shared by all cases: the setters return a new Style, so no case can leak settings
  // into the next.
  const Style base;
  // The cases fix where each attribute starts and stops. The background spans a whole line, while
  // the foreground covers only the text and is closed with 39 before the padding. Without a
  // background, fill blanks come after the reset: "a" above "bc" gets one plain blank. A reset
  // inside the text is rewritten to 0 plus the outer colours, so what follows keeps them. If the
  // text leaves bold open, a reset and a fresh background come before the fill.
  const std::vector<Case> cases = {
      {"nothing to set", base, "hi", "hi"},
      {"empty", base.Bold().Foreground(kGreen), "", ""},
      {"bold", base.Bold(), "hi", "\x1b[1mhi\x1b[0m"},
      {"bold fg", base.Bold().Foreground(kGreen), "ok", "\x1b[1;38;2;16;185;129mok\x1b[0m"},
      {"per line", base.Bold(), "a\nbc", "\x1b[1ma\x1b[0m \n\x1b[1mbc\x1b[0m"},
      {"padding no colour", base.Padding(0, 1), "hi", " hi "},
      {"bg padding", base.Background(kUserBg).Padding(0, 1), "x", "\x1b[48;2;26;32;41m x \x1b[0m"},
      {"fg bg padding", base.Foreground(kText).Background(kUserBg).Padding(0, 1), "x",
       "\x1b[48;2;26;32;41m \x1b[38;2;229;231;235mx\x1b[39m \x1b[0m"},
      {"vertical padding", base.Background(kUserBg).Padding(1, 0), "ab",
       "\x1b[48;2;26;32;41m  \x1b[0m\n\x1b[48;2;26;32;41mab\x1b[0m\n\x1b[48;2;26;32;41m  \x1b[0m"},
      {"256 colours", base.Foreground(kGreen).Profile(ColorProfile::kAnsi256), "a",
       "\x1b[38;5;36ma\x1b[0m"},
      {"grey ramp", base.Background(kUserBg).Profile(ColorProfile::kAnsi256), "a",
       "\x1b[48;5;235ma\x1b[0m"},
      {"16 colours", base.Foreground(Color::Hex("#EF4444")).Profile(ColorProfile::kAnsi16), "a",
       "\x1b[91ma\x1b[0m"},
      {"no colour keeps bold", base.Bold().Foreground(kGreen).Profile(ColorProfile::kNoColor), "a",
       "\x1b[1ma\x1b[0m"},
      {"no colour at all",
       base.Foreground(kGreen).Background(kUserBg).Profile(ColorProfile::kNoColor).Width(4), "a",
       "a   "},
      {"width fills with background",
       base.Foreground(kText).Background(kUserBg).Padding(0, 1).Width(6), "ab",
       "\x1b[48;2;26;32;41m \x1b[38;2;229;231;235mab\x1b[39m   \x1b[0m"},
      {"width, empty text", base.Foreground(kText).Background(kUserBg).Width(4), "",
       "\x1b[48;2;26;32;41m    \x1b[0m"},
      {"width without background", base.Bold().Width(4), "ab\nc",
       "\x1b[1mab\x1b[0m  \n\x1b[1mc\x1b[0m   "},
      {"width, styled text", base.Background(kUserBg).Width(4), "\x1b[1mab",
       "\x1b[48;2;26;32;41m\x1b[1mab\x1b[0m\x1b[48;2;26;32;41m  \x1b[0m"},
      {"tab", base, "a\tb", "a    b"},
      {"crlf", base, "a\r\nb", "a\nb"},
      {"inner reset continues outer", base.Foreground(kText).Background(kUserBg),
       "\x1b[1mA\x1b[0mb",
       "\x1b[48;2;26;32;41m\x1b[38;2;229;231;235m\x1b[1mA\x1b[0;38;2;229;231;235;48;2;26;32;"
       "41mb\x1b[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.style.Render(c.text), c.want) << c.name;
}

// Wrapping checked on the text without escapes: every line exactly `width`
// cells (padding 0/1), with the expected content.
TEST(Style, WrapsToTheWidth) {
  struct Case {
    const char* name;
    std::string text;
    // Total cells per line, padding included: width 11 with one blank each side leaves 9 for text,
    // so "abcd efgh" fits and "abcd efghi" breaks.
    int width;
    std::vector<std::string> lines;  // without the padding blanks, unfilled
  };
  // A word too long for a whole line starts on the current one: with 5 cells, "ab cdefghij"
  // becomes "ab cd", "efghi", "j". A wide character that would straddle the edge moves down: with
  // 6 cells, "a你好" uses 5 and the sixth is filled.
  const std::vector<Case> cases = {
      {"fits exactly", "abcd efgh", 11, {"abcd efgh"}},
      {"one cell over", "abcd efghi", 11, {"abcd", "efghi"}},
      {"blanks at the break dropped", "aaa   bbb", 7, {"aaa", "bbb"}},
      {"long word broken", "abcdefghijkl", 7, {"abcde", "fghij", "kl"}},
      {"long word after a short one", "ab cdefghij", 7, {"ab cd", "efghi", "j"}},
      {"own line breaks kept", "a\n\nb", 10, {"a", "", "b"}},
      {"indentation kept", "  if x:\n    y", 12, {"  if x:", "    y"}},
      {"cjk broken between characters", "你好世界你好", 8, {"你好世", "界你好"}},
      {"wide char never split", "a你好世界", 8, {"a你好", "世界"}},
      {"emoji clusters whole",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F468\u200D\U0001F469\u200D\U0001F467",
       4,
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467",
        "\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
      {"empty text", "", 6, {""}},
      {"trailing blanks within the width", "ab  ", 8, {"ab  "}},
  };
  for (const auto& c : cases) {
    const std::string out =
        Style().Foreground(kText).Background(kUserBg).Padding(0, 1).Width(c.width).Render(c.text);
    const std::vector<std::string> got = Lines(out);
    // Must be fatal, because the loop indexes both vectors by the same i.
    ASSERT_EQ(got.size(), c.lines.size()) << c.name << ": " << Plain(out);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Width(got[i]), c.width) << c.name << " line " << i;
      std::string want = " " + c.lines[i];
      // Adds the fill and the right padding together: " abcd" is 5 cells, so width 11 takes 6 more
      // blanks. The expected text must not be wider than the width, or the cast would turn a
      // negative count into a huge one.
      want.append(static_cast<size_t>(c.width - Width(want)), ' ');
      EXPECT_EQ(Plain(got[i]), want) << c.name << " line " << i;
    }
  }
}

// Random mixes of words, ideographs, emoji, marks and line breaks: every
// line is exactly the width, and nothing but blanks is lost or added.
TEST(Style, WrappingKeepsEveryCharacterAndTheWidth) {
  const std::vector<std::string> atoms = {"a",        "word",    "longerwordthanmost",
                                          " ",        " ",       "  ",
                                          "\n",       "你",      "好的。",
                                          "，",       "e\u0301", "🤖",
                                          "👍🏽", "❤️",  "🇨🇳",
                                          "x\u200Dy", "abc,",    "12345",
                                          "\t",       "\r\n",    "ℹ",
                                          "─",        "ｆ",      "\xff"};
  // The fixed seed, used with plain remainders instead of a library distribution, gives the same
  // texts on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Wrapping may drop blanks at a break and add line breaks, so both are removed from the two
  // sides before comparing.
  auto strip = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c != ' ' && c != '\n') out += c;
    }
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) text += atoms[random() % atoms.size()];
    // Widths run from 4 to 33. At 4, the padding leaves 2 cells, just enough for one wide
    // character.
    const int width = 4 + static_cast<int>(random() % 30);  // room for a wide character
    const std::string out = Style().Background(kUserBg).Padding(0, 1).Width(width).Render(text);
    for (const std::string& line : Lines(out)) {
      EXPECT_EQ(Width(line), width) << "text: " << text << " width " << width;
    }
    std::string expected;
    // The reference is the unwrapped rendering, not the raw text, because Render itself turns tabs
    // into blanks and CRLF into LF.
    for (char c : Style().Render(text)) expected += c;
    EXPECT_EQ(strip(Plain(out)), strip(Plain(expected))) << "text: " << text;
  }
}

TEST(Color, HexAndProfiles) {
  EXPECT_EQ(Color::Hex("#10B981"), (Color{16, 185, 129}));
  EXPECT_EQ(Color::Hex("1a2029"), (Color{26, 32, 41}));
  EXPECT_EQ(Color::Hex("#fff"), (Color{255, 255, 255}));
  // Wrong lengths and non-hex digits give the default Color instead of an error.
  EXPECT_EQ(Color::Hex("#12345"), Color{});
  EXPECT_EQ(Color::Hex("#GG0000"), Color{});
  struct Case {
    const char *no_color, *colorterm, *term;
    ColorProfile want;
  };
  // The order of the checks matters: a non-empty no_color wins over everything, then "dumb" wins
  // over colorterm, then colorterm wins over the 256-colour suffix of term. An empty no_color or
  // colorterm counts as not set, as nullptr does.
  const std::vector<Case> cases = {
      {"1", "truecolor", "xterm-256color", ColorProfile::kNoColor},
      {"", "truecolor", "xterm-256color", ColorProfile::kTrueColor},
      {nullptr, "24bit", "xterm", ColorProfile::kTrueColor},
      {nullptr, nullptr, "xterm-256color", ColorProfile::kAnsi256},
      {nullptr, "", "screen-256color", ColorProfile::kAnsi256},
      {nullptr, nullptr, "xterm", ColorProfile::kAnsi16},
      {nullptr, nullptr, "linux", ColorProfile::kAnsi16},
      {nullptr, "truecolor", "dumb", ColorProfile::kNoColor},
      {nullptr, nullptr, nullptr, ColorProfile::kNoColor},
      {nullptr, nullptr, "", ColorProfile::kNoColor},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectColorProfile(c.no_color, c.colorterm, c.term), c.want)
        << (c.term ? c.term : "(no TERM)");
  }
}

TEST(Style, NoWidthMeansNoWrapAndBlockAlignment) {
  // Zero and negative widths both mean that no width is set. Lines are then only padded to the
  // longest one: "a" beside "abc" gets two blanks before its right padding.
  for (int width : {0, -5}) {
    const std::string long_line(200, 'x');
    EXPECT_EQ(Style().Padding(0, 1).Width(width).Render(long_line), " " + long_line + " ");
    EXPECT_EQ(Style().Padding(0, 1).Width(width).Render("a\nabc"), " a   \n abc ");
  }
}

TEST(Style, PaddingGivesWayOnTinyWidths) {
  // One blank each side would leave no cell for text at width 2, so the padding goes. At width 3,
  // padding 3 shrinks to 1 and the text keeps one cell per line.
  EXPECT_EQ(Style().Padding(0, 1).Width(2).Render("ab"), "ab");
  EXPECT_EQ(Style().Padding(0, 3).Width(3).Render("ab"), " a \n b ");
}

TEST(Join, VerticalAndHorizontal) {
  const std::string bold = Style().Bold().Render("你好");
  // Blocks are filled to the widest, 6 cells here: the bold pair takes 4 and gets 2 blanks, and
  // the empty block becomes a full blank line.
  EXPECT_EQ(JoinVertical({bold, "abcdef", ""}), bold + "  \nabcdef\n      ");
  EXPECT_EQ(JoinVertical({"a"}), "a");
  // The columns are 2, 1 and 4 cells wide and aligned at the top. Blocks that run out of lines are
  // filled with blanks, so every row has 7 cells.
  EXPECT_EQ(JoinHorizontal({"a\nbb", "1\n2\n3", bold}), "a 1" + bold + "\nbb2    \n  3    ");
}

// The chat transcript's entry: the label line, then "hi" at width 20 as one
// body line of 20 cells on the user background.
TEST(StyleScreen, MessageBodyCells) {
  const std::string label = Style().Bold().Foreground(kGreen).Render("🧑 你");
  const std::string body =
      Style().Foreground(kText).Background(kUserBg).Padding(0, 1).Width(20).Render("hi");
  testing::VtermScreen screen(4, 30);
  // The checks on row 1 need the body to start at column 0, which a bare LF does not do on a
  // terminal.
  screen.FeedLines(label + "\n" + body);
  EXPECT_EQ(screen.RowText(0), "🧑 你");
  EXPECT_TRUE(screen.Bold(0, 0));
  EXPECT_EQ(screen.Fg(0, 0), kGreen);
  EXPECT_FALSE(screen.Bg(0, 0).has_value());
  // Twenty cells are painted, but RowText leaves off the trailing blanks, so the fill is checked
  // through the background below.
  EXPECT_EQ(screen.RowText(1), " hi");
  for (int col = 0; col < 20; ++col) {
    EXPECT_EQ(screen.Bg(1, col), kUserBg) << col;
    EXPECT_FALSE(screen.Bold(1, col)) << col;
  }
  EXPECT_EQ(screen.Fg(1, 1), kText);
  EXPECT_EQ(screen.Fg(1, 2), kText);
  EXPECT_FALSE(screen.Fg(1, 0).has_value());
  EXPECT_FALSE(screen.Bg(1, 20).has_value());
  EXPECT_EQ(screen.cursor_row(), 1);
  // Column 20 shows that exactly 20 cells were drawn, with no line break after them.
  EXPECT_EQ(screen.cursor_col(), 20);
}

TEST(StyleScreen, BackgroundCoversPaddingAndFillOfEveryLine) {
  const Color bg = Color::Hex("#0D1F1A");
  const std::string body = Style().Foreground(kText).Background(bg).Padding(1, 2).Width(16).Render(
      "one two three four five\n\n中文中文中文中文");
  testing::VtermScreen screen(12, 20);
  screen.FeedLines(body);
  const int lines = static_cast<int>(Lines(body).size());
  // Padding 2 on each side leaves 12 cells for text: three lines of words, one empty line, two
  // lines of ideographs (12 and 4 cells), plus a padding row above and below.
  EXPECT_EQ(lines, 8);
  for (int row = 0; row < lines; ++row) {
    for (int col = 0; col < 16; ++col) EXPECT_EQ(screen.Bg(row, col), bg) << row << "," << col;
    EXPECT_FALSE(screen.Bg(row, 16).has_value()) << row;
  }
  EXPECT_EQ(screen.RowText(1), "  one two");
  EXPECT_EQ(screen.RowText(2), "  three four");
  EXPECT_EQ(screen.RowText(5), "  中文中文中文");
  EXPECT_EQ(screen.RowText(6), "  中文");
}

TEST(StyleScreen, NestedStylesContinueAfterInnerReset) {
  const std::string title = Style().Bold().Foreground(kGreen).Render("T");
  const std::string line =
      Style().Foreground(kText).Background(kUserBg).Width(6).Render(title + " x");
  testing::VtermScreen screen(2, 10);
  screen.Feed(line);
  EXPECT_TRUE(screen.Bold(0, 0));
  EXPECT_EQ(screen.Fg(0, 0), kGreen);
  EXPECT_EQ(screen.Bg(0, 0), kUserBg);
  // Column 2 is the "x" after the title's own reset: bold must be gone, while the outer foreground
  // and background must be back.
  EXPECT_FALSE(screen.Bold(0, 2));
  EXPECT_EQ(screen.Fg(0, 2), kText);
  for (int col = 0; col < 6; ++col) EXPECT_EQ(screen.Bg(0, col), kUserBg) << col;
}

TEST(StyleScreen, InnerStyleCarriesOverWrappedLines) {
  const std::string red = "\x1b[31mred red red\x1b[0m";
  const std::string out = Style().Width(8).Render(red);
  testing::VtermScreen screen(3, 10);
  screen.FeedLines(out);
  EXPECT_EQ(screen.RowText(0), "red red");
  EXPECT_EQ(screen.RowText(1), "red");
  // The colour is opened once, before the break, so the second row shows it only if wrapping
  // carries it over.
  EXPECT_TRUE(screen.Fg(1, 0).has_value());
}

// Text from outside cannot act on the terminal: everything but SGR shows as
// visible characters and the screen changes only where the text is drawn.
TEST(StyleScreen, HostileTextIsShownNotObeyed) {
  // The literal is split where a hex escape meets a hex digit: "\x07c" in one piece would be read
  // as a single longer escape. The bytes c2 9b are U+009B, the one-character form of ESC [, and
  // are expected to show as "␛[".
  const std::string hostile =
      "a\x1b[2J\x1b[H\x1b[5;5Hb\x1b]0;owned\x07"
      "c\x1b]52;c;aGk=\x1b\\d\x1bPq\x1b\\e\x07"
      "f\x08g"
      "\rh\x7f\xc2\x9b"
      "1Ai\x1b[?1049hj\x1b";
  const std::string out = Style().Foreground(kText).Render(hostile);
  EXPECT_EQ(out.find('\a'), std::string::npos);
  testing::VtermScreen screen(6, 120);
  // Puts a marker on row 2 (the escape counts from 1) and moves the cursor home, so an obeyed
  // clear would wipe the marker.
  screen.Feed("\x1b[3;1Hkeep me\x1b[1;1H");
  screen.Feed(out);
  EXPECT_EQ(screen.RowText(2), "keep me");
  EXPECT_EQ(screen.title(), "");
  EXPECT_EQ(screen.bells(), 0);
  EXPECT_FALSE(screen.alt_screen());
  EXPECT_EQ(screen.cursor_row(), 0);
  EXPECT_EQ(screen.RowText(0),
            "a␛[2J␛[H␛[5;5Hb␛]0;owned␇c␛]52;c;aGk=␛\\d␛Pq␛\\e␇f␈g␍h␡␛[1Ai␛[?1049hj␛");
  EXPECT_EQ(Width(out), screen.cursor_col());
}

}  // namespace
}  // namespace vantler::tui
