// The text area, viewport and spinner driven by events, checked by value,
// cursor and view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/width.hpp"
#include "tui/components/spinner.hpp"
#include "tui/components/textarea.hpp"
#include "tui/components/viewport.hpp"
#include "tui/input/decode.hpp"

namespace vantler::tui {
namespace {

using namespace std::chrono_literals;

// A key by name; a single character also types itself.
KeyMsg Key(std::string name) {
  std::string text = name.size() == 1 ? name : "";
  return KeyMsg{std::move(name), std::move(text)};
}

// Types text as single key presses, the way the decoder reports them.
void Type(TextArea& area, std::string_view text) {
  while (!text.empty()) {
    Decoded d = Decode(text, true);
    area.Update(std::get<KeyMsg>(d.event));
    text.remove_prefix(d.consumed);
  }
}

void Press(TextArea& area, std::initializer_list<const char*> keys) {
  for (const char* key : keys) area.Update(Key(key));
}

// The view without escape sequences, one string per line.
std::vector<std::string> PlainLines(const std::string& view) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < view.size(); ++i) {
    if (view[i] == '\x1b') {
      i += text::EscapeLength(view, i) - 1;
    } else if (view[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += view[i];
    }
  }
  return lines;
}

TextArea Focused(int width = 30, int height = 3) {
  TextArea area;
  area.SetWidth(width);
  area.SetHeight(height);
  area.Focus();
  return area;
}

TEST(TextArea, TypingEnterAndBackspaceEditTheValue) {
  TextArea area = Focused();
  Type(area, "héllo 你好");
  Press(area, {"enter"});
  Type(area, "x");
  EXPECT_EQ(area.Value(), "héllo 你好\nx");
  Press(area, {"backspace", "backspace"});
  EXPECT_EQ(area.Value(), "héllo 你好");
  EXPECT_EQ(area.Line(), 0);
  EXPECT_EQ(area.Column(), 8);
  Press(area, {"ctrl+m"});
  EXPECT_EQ(area.Value(), "héllo 你好\n");
  area.Reset();
  EXPECT_EQ(area.Value(), "");
  EXPECT_EQ(area.Line(), 0);
  EXPECT_EQ(area.Column(), 0);
}

TEST(TextArea, EditingKeys) {
  struct Case {
    std::vector<const char*> keys;
    std::string value;
    int column;
  };
  // Each case starts from "one two three" with the cursor at the end.
  const std::vector<Case> cases = {
      {{"ctrl+w"}, "one two ", 8},
      {{"alt+backspace"}, "one two ", 8},
      {{"ctrl+u"}, "", 0},
      {{"left", "left", "ctrl+u"}, "ee", 0},
      {{"home", "ctrl+k"}, "", 0},
      {{"ctrl+a", "alt+f", "ctrl+k"}, "one", 3},
      {{"alt+b", "alt+b", "ctrl+k"}, "one ", 4},
      {{"alt+left", "ctrl+h"}, "one twothree", 7},
      {{"ctrl+a", "delete", "delete"}, "e two three", 0},
      {{"ctrl+a", "alt+d"}, " two three", 0},
      {{"ctrl+a", "alt+right", "alt+right", "ctrl+e", "x"}, "one two threex", 14},
      {{"ctrl+a", "right", "x"}, "oxne two three", 2},
      {{"end", "ctrl+b", "y"}, "one two threye", 13},
  };
  for (const Case& c : cases) {
    TextArea area = Focused(40);
    Type(area, "one two three");
    for (const char* key : c.keys) area.Update(Key(key));
    EXPECT_EQ(area.Value(), c.value) << c.keys.front();
    EXPECT_EQ(area.Column(), c.column) << c.keys.front();
  }
}

TEST(TextArea, LineJoinsAndVerticalMoves) {
  TextArea area = Focused();
  area.SetValue("abc\nde\nfghij");
  EXPECT_EQ(area.Line(), 2);
  EXPECT_EQ(area.Column(), 5);
  Press(area, {"up"});  // the column is kept where the line allows
  EXPECT_EQ(area.Line(), 1);
  EXPECT_EQ(area.Column(), 2);
  Press(area, {"up"});
  EXPECT_EQ(area.Column(), 3);  // remembers the goal column
  Press(area, {"delete"});      // at the line's end: joins the next line
  EXPECT_EQ(area.Value(), "abcde\nfghij");
  Press(area, {"down", "home", "backspace"});
  EXPECT_EQ(area.Value(), "abcdefghij");
  EXPECT_EQ(area.Column(), 5);
  Press(area, {"ctrl+home"});
  EXPECT_EQ(area.Column(), 0);
  Press(area, {"ctrl+end"});
  EXPECT_EQ(area.Column(), 10);
}

TEST(TextArea, CharLimitAppliesToTypingAndPaste) {
  TextArea area = Focused();
  std::string long_text(450, 'a');
  area.Update(PasteMsg{long_text});
  EXPECT_EQ(area.Value().size(), 400u);  // the default limit
  area.Reset();
  area.SetCharLimit(5);
  Type(area, "abcdefg");
  EXPECT_EQ(area.Value(), "abcde");
  area.Reset();
  area.Update(PasteMsg{"ab\ncdef"});
  EXPECT_EQ(area.Value(), "ab\ncd");  // the line break counts
  area.Reset();
  area.SetCharLimit(0);
  area.Update(PasteMsg{long_text});
  EXPECT_EQ(area.Value().size(), 450u);
}

TEST(TextArea, AtMost99Lines) {
  TextArea area = Focused();
  area.SetCharLimit(0);
  for (int i = 0; i < 120; ++i) Press(area, {"enter"});
  EXPECT_EQ(area.LineCount(), 99);
  area.Reset();
  std::string many;
  for (int i = 0; i < 150; ++i) many += std::to_string(i) + "\n";
  area.Update(PasteMsg{many});
  EXPECT_EQ(area.LineCount(), 99);
  EXPECT_TRUE(area.Value().starts_with("0\n1\n2\n"));
}

TEST(TextArea, PasteKeepsLineBreaksAndDropsControlCharacters) {
  TextArea area = Focused();
  area.Update(PasteMsg{"a\r\nb\rc\td\x1b[31me\x07\xc2\x9b\xff"});
  EXPECT_EQ(area.Value(), "a\nb\nc    d[31me\xef\xbf\xbd");
  EXPECT_EQ(area.Line(), 2);
}

TEST(TextArea, ViewHasPromptLineNumbersAndExactHeight) {
  TextArea area = Focused(20, 4);
  area.SetValue("first\nsecond");
  std::vector<std::string> lines = PlainLines(area.View());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "┃   1 first         ");
  EXPECT_EQ(lines[1], "┃   2 second        ");  // the cursor cell after "second"
  EXPECT_EQ(lines[2], "┃                   ");
  for (const std::string& line : lines) EXPECT_EQ(text::Width(line), 20) << line;
  // The cursor is drawn in reverse video.
  EXPECT_NE(area.View().find("second\x1b[7m \x1b[0m"), std::string::npos);
  area.Blur();
  EXPECT_EQ(area.View().find("\x1b[7m"), std::string::npos);
}

TEST(TextArea, SoftWrapsLongLinesToItsWidth) {
  TextArea area = Focused(12, 4);  // 6 cells of text after the gutter
  area.SetValue("abcdefghi你好");
  std::vector<std::string> lines = PlainLines(area.View());
  EXPECT_EQ(lines[0], "┃   1 abcdef");
  EXPECT_EQ(lines[1], "┃     ghi你 ");
  EXPECT_EQ(lines[2], "┃     好    ");  // 好 would cross the edge
  for (const std::string& line : lines) EXPECT_EQ(text::Width(line), 12) << line;
}

TEST(TextArea, ScrollsToKeepTheCursorVisible) {
  TextArea area = Focused(20, 2);
  area.SetValue("1\n2\n3\n4\n5");
  std::vector<std::string> lines = PlainLines(area.View());
  EXPECT_EQ(lines[0], "┃   4 4             ");
  EXPECT_EQ(lines[1], "┃   5 5             ");
  Press(area, {"ctrl+home"});
  EXPECT_EQ(PlainLines(area.View())[0], "┃   1 1             ");
}

TEST(TextArea, PlaceholderShownWhenEmpty) {
  TextArea area = Focused(30, 3);
  area.SetPlaceholder("Say something");
  std::vector<std::string> lines = PlainLines(area.View());
  EXPECT_EQ(lines[0], "┃   1 Say something           ");
  EXPECT_EQ(lines.size(), 3u);
  Type(area, "x");
  EXPECT_EQ(PlainLines(area.View())[0].find("Say"), std::string::npos);
}

TEST(TextArea, BlinkTogglesAndIgnoresStaleTicks) {
  TextArea area = Focused();
  area.SetBlinkInterval(1ms);
  Msg first = area.Blink()();
  Msg duplicate = area.Blink()();
  ASSERT_TRUE(area.Update(first));  // accepted: cursor hidden, next tick
  EXPECT_EQ(area.View().find("\x1b[7m"), std::string::npos);
  EXPECT_FALSE(area.Update(duplicate));  // the same cycle again: ignored
  Cmd next = area.Update(area.Blink()());
  EXPECT_NE(area.View().find("\x1b[7m"), std::string::npos);
  // A key press shows the cursor and starts a new cycle.
  Msg stale = next();
  Type(area, "a");
  EXPECT_FALSE(area.Update(stale));
  EXPECT_NE(area.View().find("\x1b[7m"), std::string::npos);
}

TEST(TextArea, IgnoresKeysWhenBlurred) {
  TextArea area;
  Type(area, "abc");
  EXPECT_EQ(area.Value(), "");
  EXPECT_FALSE(area.Update(Key("enter")));
}

Viewport ViewportWith(int lines, int width = 10, int height = 4) {
  Viewport viewport(width, height);
  std::string content;
  for (int i = 0; i < lines; ++i) {
    if (i > 0) content += '\n';
    content += std::to_string(i);
  }
  viewport.SetContent(content);
  return viewport;
}

TEST(Viewport, KeyMapScrolls) {
  struct Case {
    const char* key;
    int from;
    int to;
  };
  const std::vector<Case> cases = {
      {"pgdown", 0, 4}, {"space", 0, 4},    {"f", 0, 4},      {"pgup", 8, 4},
      {"b", 8, 4},      {"d", 0, 2},        {"ctrl+d", 0, 2}, {"u", 8, 6},
      {"ctrl+u", 8, 6}, {"down", 0, 1},     {"j", 0, 1},      {"up", 8, 7},
      {"k", 8, 7},      {"pgdown", 14, 16}, {"up", 0, 0},     {"x", 5, 5},
  };
  for (const Case& c : cases) {
    Viewport viewport = ViewportWith(20);
    viewport.SetYOffset(c.from);
    EXPECT_FALSE(viewport.Update(KeyMsg{c.key, ""}));
    EXPECT_EQ(viewport.YOffset(), c.to) << c.key << " from " << c.from;
  }
}

TEST(Viewport, MouseWheelScrollsThreeLines) {
  Viewport viewport = ViewportWith(20);
  MouseMsg wheel;
  wheel.button = MouseButton::kWheelDown;
  viewport.Update(wheel);
  EXPECT_EQ(viewport.YOffset(), 3);
  wheel.button = MouseButton::kWheelUp;
  viewport.Update(wheel);
  viewport.Update(wheel);
  EXPECT_EQ(viewport.YOffset(), 0);
}

TEST(Viewport, ViewIsExactlyItsSize) {
  Viewport viewport(6, 4);
  viewport.SetContent("short\nexactly\n你好你好\n\x1b[31mred text\x1b[0m");
  std::vector<std::string> lines = PlainLines(viewport.View());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "short ");
  EXPECT_EQ(lines[1], "exactl");
  EXPECT_EQ(lines[2], "你好你");
  EXPECT_EQ(lines[3], "red te");
  viewport.SetContent("one");
  lines = PlainLines(viewport.View());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "      ");
}

TEST(Viewport, GotoBottomAndContentThatShrinks) {
  Viewport viewport = ViewportWith(20);
  viewport.GotoBottom();
  EXPECT_EQ(viewport.YOffset(), 16);
  EXPECT_TRUE(viewport.AtBottom());
  EXPECT_EQ(PlainLines(viewport.View()).back(), "19        ");
  viewport.SetContent("a\nb");
  EXPECT_EQ(viewport.YOffset(), 0);
}

TEST(Spinner, OfTwoTicksInFlightOnlyTheFirstAdvances) {
  Spinner spinner({"a", "b", "c"}, 1ms);
  Msg first = spinner.Tick()();
  Msg second = spinner.Tick()();
  Cmd next = spinner.Update(first);
  ASSERT_TRUE(next);
  EXPECT_EQ(spinner.frame(), 1);
  EXPECT_FALSE(spinner.Update(second));
  EXPECT_EQ(spinner.frame(), 1);
  ASSERT_TRUE(spinner.Update(next()));  // the scheduled tick goes on
  EXPECT_EQ(spinner.frame(), 2);
  EXPECT_TRUE(spinner.Update(spinner.Tick()()));
  EXPECT_EQ(spinner.frame(), 0);
}

TEST(Spinner, IgnoresOtherSpinnersTicks) {
  Spinner one({"a", "b"}, 1ms), two({"a", "b"}, 1ms);
  EXPECT_FALSE(one.Update(two.Tick()()));
  EXPECT_EQ(one.frame(), 0);
  EXPECT_FALSE(one.Update(KeyMsg{"a", "a"}));
}

TEST(Spinner, ViewIsTheFrameInItsStyle) {
  Spinner spinner({"⣾ ", "⣽ "}, 100ms, Style().Foreground(Color::Hex("#10B981")));
  EXPECT_EQ(spinner.View(), Style().Foreground(Color::Hex("#10B981")).Render("⣾ "));
  EXPECT_NE(spinner.View().find("38;2;16;185;129"), std::string::npos);
}

}  // namespace
}  // namespace vantler::tui
