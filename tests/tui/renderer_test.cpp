// The frame renderer on its own: what it writes for repeated, changed,
// shrinking and resized frames, on the alternate screen and inline below a
// shell prompt, checked through libvterm.
#include "tui/runtime/renderer.hpp"

#include <gtest/gtest.h>

#include "tui/term/terminal.hpp"
#include "vterm_screen.hpp"

namespace vantler::tui::detail {
namespace {

std::string Render(Renderer& renderer, std::string_view view) {
  std::string out;
  renderer.Render(view, out);
  return out;
}

TEST(Renderer, SameFrameWritesNothing) {
  Renderer renderer(true);
  renderer.Resize(20, 5);
  EXPECT_FALSE(Render(renderer, "a\nb").empty());
  EXPECT_TRUE(Render(renderer, "a\nb").empty());
  renderer.Resize(20, 5);  // the same size is no resize
  EXPECT_TRUE(Render(renderer, "a\nb").empty());
  renderer.Resize(21, 5);
  EXPECT_NE(Render(renderer, "a\nb").find("\x1b[2J"), std::string::npos);
}

TEST(Renderer, FramesAreWrappedInSynchronizedOutput) {
  Renderer renderer(true);
  renderer.Resize(20, 5);
  std::string out = Render(renderer, "frame");
  EXPECT_TRUE(out.starts_with("\x1b[?2026h"));
  EXPECT_TRUE(out.ends_with("\x1b[?2026l"));
}

TEST(Renderer, StylesEndWithTheirLine) {
  Renderer renderer(true);
  renderer.Resize(10, 3);
  testing::VtermScreen screen(3, 10);
  // An open style on the first line must not colour the second.
  screen.Feed(Render(renderer, "\x1b[1;31mred\nplain"));
  EXPECT_TRUE(screen.Bold(0, 0));
  EXPECT_FALSE(screen.Bold(1, 0));
  EXPECT_EQ(screen.Fg(1, 0), std::nullopt);
}

TEST(Renderer, FullWidthLinesKeepTheirLastCharacter) {
  Renderer renderer(true);
  renderer.Resize(5, 3);
  testing::VtermScreen screen(3, 5);
  screen.Feed(Render(renderer, "abcde\nfghij\n你好你"));
  EXPECT_EQ(screen.RowText(0), "abcde");
  EXPECT_EQ(screen.RowText(1), "fghij");
  EXPECT_EQ(screen.RowText(2), "你好");
  screen.Feed(Render(renderer, "abcde\nFGHIJ\n你好你"));
  EXPECT_EQ(screen.RowText(0), "abcde");
  EXPECT_EQ(screen.RowText(1), "FGHIJ");
}

TEST(Renderer, TallFramesShowTheirLastLines) {
  Renderer renderer(true);
  renderer.Resize(10, 2);
  testing::VtermScreen screen(2, 10);
  screen.Feed(Render(renderer, "1\n2\n3"));
  EXPECT_EQ(screen.RowText(0), "2");
  EXPECT_EQ(screen.RowText(1), "3");
  EXPECT_EQ(screen.scrolled_lines(), 0);
}

TEST(Renderer, InlineFramesRedrawInPlaceBelowThePrompt) {
  Renderer renderer(false);
  renderer.Resize(20, 6);
  testing::VtermScreen screen(6, 20);
  screen.FeedLines("$ demo\n");
  screen.Feed(Render(renderer, "one\ntwo"));
  screen.Feed(Render(renderer, "one\nTWO\nthree"));
  screen.Feed(Render(renderer, "x"));
  screen.Feed(renderer.Finish());
  EXPECT_EQ(screen.RowText(0), "$ demo");
  EXPECT_EQ(screen.RowText(1), "x");
  EXPECT_EQ(screen.RowText(2), "");
  EXPECT_EQ(screen.RowText(3), "");
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_col(), 0);
}

// A screen set up as a running program sets it up (auto-wrap off included).
struct ProgramScreen : testing::VtermScreen {
  ProgramScreen(int rows, int cols) : VtermScreen(rows, cols) {
    Feed(term::EnterSequence({.alt_screen = true}));
  }
};

// Lines that the terminal measures differently from us (libvterm gives a
// skin-tone modifier two cells of its own, and VS16 none) are wrong at most
// at their own tail: every other row stays in place, through changes of the
// line itself and of its neighbours, and no old cells are left behind.
TEST(Renderer, AMismeasuredLineNeverMovesOtherRows) {
  struct Case {
    const char* name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"measured wider, padded to the edge", "a 👍🏽👍🏾 b" + std::string(12, ' ')},
      {"measured wider, no padding",
       "👋🏻👋🏻👋🏻👋🏻👋🏻👋🏻👋🏻👋🏻👋🏻👋🏻"},
      {"measured narrower, full row",
       "⚠️⚠️⚠️⚠️⚠️⚠️⚠️⚠️⚠️⚠️"},
      {"measured narrower, styled", "\x1b[44m❤️❤️❤️ x\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer renderer(true);
    renderer.Resize(20, 4);
    ProgramScreen screen(4, 20);
    screen.Feed(Render(renderer, "header\nXXXXXXXXXXXXXXXXXXXX\nmiddle\nfooter"));
    screen.Feed(Render(renderer, "header\n" + c.line + "\nmiddle\nfooter"));
    EXPECT_EQ(screen.RowText(0), "header");
    EXPECT_EQ(screen.RowText(1).find('X'), std::string::npos) << screen.RowText(1);
    EXPECT_EQ(screen.RowText(2), "middle");
    EXPECT_EQ(screen.RowText(3), "footer");
    screen.Feed(Render(renderer, "HEADER\n" + c.line + "\nMIDDLE\nfooter"));
    EXPECT_EQ(screen.RowText(0), "HEADER");
    EXPECT_EQ(screen.RowText(2), "MIDDLE");
    EXPECT_EQ(screen.RowText(3), "footer");
    screen.Feed(Render(renderer, "HEADER\nplain\nMIDDLE\nfooter"));
    EXPECT_EQ(screen.RowText(1), "plain");
    EXPECT_EQ(screen.scrolled_lines(), 0);
  }
}

// Blanks at a line's end that look like erased cells are left to a clear to
// the end of the row; blanks that show (a background, reverse video, an
// underline) are written. Colour arguments are not mistaken for attributes.
TEST(Renderer, BlankTailsAreClearedUnlessTheyShow) {
  struct Case {
    const char* name;
    std::string line;
    bool blanks_written;
  };
  const std::vector<Case> cases = {
      {"plain padding", "ab        ", false},
      {"padding after a reset", "\x1b[1mab\x1b[0m        ", false},
      {"padding after the background ends", "\x1b[44mab\x1b[49m        ", false},
      {"foreground only", "\x1b[31mab        \x1b[0m", false},
      {"background", "\x1b[44mab        \x1b[0m", true},
      {"256-colour background", "\x1b[48;5;4mab        ", true},
      {"reverse video", "ab\x1b[7m        ", true},
      {"underline", "ab\x1b[4m        ", true},
      {"true-colour foreground whose values look like codes", "\x1b[38;2;48;5;7mab        ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer renderer(true);
    renderer.Resize(10, 2);
    const std::string out = Render(renderer, c.line);
    EXPECT_EQ(out.find("        ") != std::string::npos, c.blanks_written);
    ProgramScreen screen(2, 10);
    screen.Feed(out);
    EXPECT_EQ(screen.RowText(0), "ab");
    EXPECT_EQ(screen.Bg(0, 9).has_value(), c.name == std::string("background") ||
                                               c.name == std::string("256-colour background"));
  }
}

}  // namespace
}  // namespace vantler::tui::detail
