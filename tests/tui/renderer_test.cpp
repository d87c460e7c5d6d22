// The frame renderer on its own: what it writes for repeated, changed,
// shrinking and resized frames, on the alternate screen and inline below a
// shell prompt, checked through libvterm.
#include "tui/runtime/renderer.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantler::tui::detail
