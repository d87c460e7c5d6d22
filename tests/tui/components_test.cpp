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
#include "tui/vterm_screen.hpp"

namespace vantler::tui {
namespace {

using namespace std::chrono_literals;

// A key by name; a single character also types itself.
KeyMsg Key(std::string name) {
  // The length is counted in bytes, so "x" types itself while "enter" and "ctrl+w" carry no text.
  // The text is worked out first because the next line moves the name away.
  std::string text = name.size() == 1 ? name : "";
  return KeyMsg{std::move(name), std::move(text)};
}

// Types text as single key presses, the way the decoder reports them.
void Type(TextArea& area, std::string_view text) {
  while (!text.empty()) {
    // The text may hold only what decodes to key presses: std::get throws on any other event. The
    // loop relies on every Decode call taking at least one byte.
    Decoded d = Decode(text, true);
    area.Update(std::get<KeyMsg>(d.event));
    text.remove_prefix(d.consumed);
  }
}

// These names go straight to Update without passing through the decoder, and the commands it
// returns are dropped.
void Press(TextArea& area, std::initializer_list<const char*> keys) {
  for (const char* key : keys) area.Update(Key(key));
}

// The view without escape sequences, one string per line.
std::vector<std::string> PlainLines(const std::string& view) {
  // Starting with one empty line means a newline at the end of the view would show up as an extra
  // line, so the size checks below catch that too.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < view.size(); ++i) {
    if (view[i] == '\x1b') {
      // The loop's own ++i steps over the last byte, hence the minus one: for the four bytes of
      // "\x1b[7m", i moves by three here and by one there.
      i += text::EscapeLength(view, i) - 1;
    } else if (view[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += view[i];
    }
  }
  return lines;
}

// Focus is needed because a blurred area ignores keys. The width is that of the whole row, gutter
// included: at 20 cells the text gets 14.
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
  // The first press takes the "x", the second the line break before it. The column then counts
  // characters: 5 + 1 + 2 = 8, where bytes would give 13 and cells 10.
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
    // For "alt+left", "ctrl+h": the cursor goes from 13 to 8, the start of "three", and the space
    // before it is deleted, which leaves "one twothree" at column 7. Word moves to the right stop
    // at a word's end instead, so "alt+f" from 0 stops at 3.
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
  // The goal is still column 5, from "fghij". "abc" has room for 3 of it; had the stop on "de"
  // lowered the goal, the cursor would land at 2.
  Press(area, {"up"});
  EXPECT_EQ(area.Column(), 3);  // remembers the goal column
  Press(area, {"delete"});      // at the line's end: joins the next line
  EXPECT_EQ(area.Value(), "abcde\nfghij");
  // Down and home put the cursor at the start of "fghij", where backspace removes the line break.
  // The cursor stays at the seam, after the five characters of "abcde".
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
  // A paste over the limit is cut, not refused: the first 400 of the 450 characters go in.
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
  // Zero turns the limit off, so the same paste now goes in whole.
  area.SetCharLimit(0);
  area.Update(PasteMsg{long_text});
  EXPECT_EQ(area.Value().size(), 450u);
}

TEST(TextArea, AtMost99Lines) {
  TextArea area = Focused();
  area.SetCharLimit(0);
  // The empty area already has one line, so 98 presses reach the limit and the other 22 change
  // nothing.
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
  // "\r\n" and a lone "\r" each become one line break, and the tab becomes four spaces. ESC, BEL
  // and the two-byte control U+009B are dropped, but the "[31m" after ESC stays as plain text. The
  // stray byte 0xff turns into U+FFFD.
  area.Update(PasteMsg{"a\r\nb\rc\td\x1b[31me\x07\xc2\x9b\xff"});
  EXPECT_EQ(area.Value(), "a\nb\nc    d[31me\xef\xbf\xbd");
  EXPECT_EQ(area.Line(), 2);
}

TEST(TextArea, ViewHasPromptLineNumbersAndExactHeight) {
  // The gutter takes 6 of the 20 cells: the bar, the number right-aligned in four, and a space.
  // Rows below the text keep the bar but have no number.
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
  // Nine letters and two wide characters need 13 cells, so they take three rows of six. Rows that
  // continue a line have the gutter without a number, and the cell that 好 cannot use is filled
  // with a space.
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

// What the view shows in reverse video (the cursor's cluster).
std::string UnderCursor(const std::string& view) {
  // An empty result means that no cursor is drawn, while a single space is the cursor standing
  // past the last character of a line.
  const size_t start = view.find("\x1b[7m");
  if (start == std::string::npos) return "";
  // The search begins at the cursor, so a reset that closes an earlier style is not taken for its
  // end.
  const size_t end = view.find("\x1b[0m", start);
  return view.substr(start + 4, end - start - 4);
}

// Each family is one cluster of several code points: seven here (four people and three joiners),
// five in the one below.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string kFamilyOfThree = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

// Fixed fault: moves and deletes stepped by code point, so the cursor hid
// on joiners and Backspace sent half a flag or a dangling ZWJ.
TEST(TextArea, EditsWholeGraphemeClusters) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<const char*> keys;
    std::string want_value;
    // Columns count clusters: in "A", family, "B" the cursor on "B" is at column 2, although eight
    // code points come before it.
    int want_column;
    std::string under_cursor;
  };
  const std::string with_family = "A" + kFamily + "B";
  const std::vector<Case> cases = {
      {"left crosses a family in one press",
       with_family,
       {"left", "left"},
       with_family,
       1,
       kFamily},
      {"right crosses it too", with_family, {"home", "right", "right"}, with_family, 2, "B"},
      {"backspace takes a whole flag", "🇨🇳🇯🇵", {"backspace"}, "🇨🇳", 1, " "},
      {"backspace takes a whole family", kFamily, {"backspace"}, "", 0, " "},
      {"delete takes a whole family", with_family, {"home", "right", "delete"}, "AB", 1, "B"},
      {"no stop on a combining mark", "cafe\u0301", {"left"}, "cafe\u0301", 3, "e\u0301"},
      {"backspace takes the letter and its mark", "cafe\u0301", {"backspace"}, "caf", 3, " "},
      {"a skin tone stays with its emoji", "👍🏽x", {"ctrl+a", "delete"}, "x", 0, "x"},
      {"heart with VS16", "a❤️b", {"left", "left"}, "a❤️b", 1, "❤️"},
      {"word moves step over emoji",
       "ab " + kFamilyOfThree + " cd",
       {"alt+left", "alt+left"},
       "ab " + kFamilyOfThree + " cd",
       3,
       kFamilyOfThree},
      {"ctrl+w takes an emoji word", "ab 👍🏽👍🏽", {"ctrl+w"}, "ab ", 3, " "},
      {"alt+d takes an emoji word", "👍🏽👍🏽 ab", {"ctrl+a", "alt+d"}, " ab", 0, " "},
      {"a line starting with a mark joins after backspace",
       "e\n\u0301x",
       {"up", "down", "home", "backspace"},
       "e\u0301x",
       1,
       "x"},
  };
  for (const Case& c : cases) {
    TextArea area = Focused(40);
    area.SetValue(c.value);
    // In the last case backspace joins "e" with a line that starts with a combining mark. The two
    // become one cluster, so the cursor has to end up after it, at column 1 on the "x", and not
    // between the letter and its mark.
    for (const char* key : c.keys) area.Update(Key(key));
    EXPECT_EQ(area.Value(), c.want_value) << c.name;
    EXPECT_EQ(area.Column(), c.want_column) << c.name;
    EXPECT_EQ(UnderCursor(area.View()), c.under_cursor) << c.name;
  }
}

TEST(TextArea, CodePointsTypedOneByOneBuildOneCharacter) {
  TextArea area = Focused(40);
  // The family grows as its code points arrive, and the column must not grow with each of them:
  // "A", the family and the accented letter make 3.
  Type(area, "A" + kFamily + "e\u0301");
  EXPECT_EQ(area.Value(), "A" + kFamily + "e\u0301");
  EXPECT_EQ(area.Column(), 3);
  Press(area, {"left"});
  EXPECT_EQ(UnderCursor(area.View()), "e\u0301");
  // A letter typed in front of a line's leading mark takes the mark: the
  // cursor goes past the new cluster instead of standing inside it.
  area.SetValue("\u0301x");
  Press(area, {"home"});
  Type(area, "e");
  EXPECT_EQ(area.Value(), "e\u0301x");
  EXPECT_EQ(area.Column(), 1);
  EXPECT_EQ(UnderCursor(area.View()), "x");
}

TEST(TextArea, ModifiedEnterKeysAndCtrlJInsertALineBreak) {
  // Each key as the terminal sends it, through the decoder.
  const std::vector<std::string> keys = {"\r", "\x1b[13;2u", "\x1b[27;2;13~", "\x1b\r",
                                         "\n", "\x1b[13;3u", "\x1b[57414;2u"};
  for (const std::string& bytes : keys) {
    TextArea area = Focused(40);
    area.SetValue("ab");
    // With the cursor between the two letters, a break put in the wrong place or a key that also
    // types something would change the value.
    Press(area, {"left"});
    Decoded d = Decode(bytes, true);
    // The whole sequence has to be one key. ESC and "\r" read as two presses would test plain
    // Enter instead.
    ASSERT_EQ(d.consumed, bytes.size());
    area.Update(std::get<KeyMsg>(d.event));
    EXPECT_EQ(area.Value(), "a\nb") << std::get<KeyMsg>(d.event).name;
    EXPECT_EQ(area.Line(), 1);
  }
}

// Fixed fault: rows were measured by code point, so a row with "❤️" came out
// 21 cells at width 20 and a family emoji put the cursor inside itself.
TEST(TextArea, EveryRowIsItsWidthWithEmojiAndMarks) {
  const std::vector<std::string> values = {
      "❤️❤️❤️❤️❤️❤️❤️❤️❤️❤️",
      kFamilyOfThree + kFamilyOfThree + "abcdefghijk" + kFamilyOfThree,
      "👍🏽a👍🏾b👋🏻c🇨🇳🇯🇵d⚠️e" + kFamily + "你好cafe\u0301\u0301",
      "x\u0301\u0301\u0301\n\u0301\u200D\n" + std::string(30, 'z'),
  };
  // After the 6-cell gutter these widths leave 2 to 18 cells for text; 2 is the least that holds a
  // wide character.
  for (int width = 8; width <= 24; ++width) {
    for (const std::string& value : values) {
      TextArea area = Focused(width, 8);
      area.SetValue(value);
      // The view is checked before each press, so the cursor's first place, after the last
      // character, is covered as well.
      for (int step = 0; step < 40; ++step) {
        const std::string view = area.View();
        for (const std::string& line : PlainLines(view)) {
          EXPECT_EQ(Width(line), width) << "width " << width << ": " << line;
        }
        const std::string cursor = UnderCursor(view);
        // This also fails when the view has no cursor at all, since UnderCursor then returns an
        // empty string of width 0.
        EXPECT_TRUE(cursor == " " || text::Width(cursor) >= 1) << cursor;
        Press(area, {"left"});
      }
    }
  }
}

// The view as a terminal draws it: rows of wide characters and letters with
// combining marks are exactly the area's width, so no row spills into the
// next one, and a letter keeps its mark in its own cell.
TEST(TextArea, TerminalDrawsEveryRowInPlace) {
  const std::vector<std::string> values = {"ab你cafe\u0301好nai\u0308ve你好你好你",
                                           "\u00e9te\u0301\u0301 中文字符和组合字符 xyz"};
  for (const std::string& value : values) {
    for (int width = 9; width <= 20; ++width) {
      TextArea area = Focused(width, 4);
      area.SetValue(value);
      Press(area, {"ctrl+home", "right", "right", "right", "right", "right", "right"});
      testing::VtermScreen screen(4, width);
      screen.FeedLines(area.View());
      // The view's four rows fill the screen, so a row that wrapped would make it scroll.
      EXPECT_EQ(screen.scrolled_lines(), 0) << width;
      const std::vector<std::string> lines = PlainLines(area.View());
      for (int row = 0; row < 4; ++row) {
        std::string want = lines[static_cast<size_t>(row)];
        // The view pads its rows with spaces and RowText comes without them. Were a row all
        // spaces, npos + 1 would wrap to 0 and the whole string would go.
        want.erase(want.find_last_not_of(' ') + 1);
        EXPECT_EQ(screen.RowText(row), want) << "width " << width << " row " << row;
      }
    }
  }
  TextArea area = Focused(20, 2);
  area.SetValue("cafe\u0301!");
  Press(area, {"left", "left"});
  testing::VtermScreen screen(2, 20);
  screen.FeedLines(area.View());
  // Cell 9 is the 6 cells of the gutter plus "c", "a" and "f".
  EXPECT_EQ(screen.CellText(0, 9), "e\u0301");
  EXPECT_EQ(UnderCursor(area.View()), "e\u0301");
}

TEST(TextArea, StylesFollowTheColourProfile) {
  struct Case {
    ColorProfile profile;
    const char* present;
    const char* absent;
  };
  // "38;2;" begins a 24-bit foreground colour and "38;5;" one from the 256-colour palette. The
  // absent text shows that no richer form than the profile allows gets out; nullptr skips a check.
  const std::vector<Case> cases = {
      {ColorProfile::kTrueColor, "38;2;118;118;118", nullptr},
      {ColorProfile::kAnsi256, "38;5;", "38;2;"},
      {ColorProfile::kAnsi16, "\x1b[90m", "38;"},
      {ColorProfile::kNoColor, nullptr, "38;"},
  };
  for (const Case& c : cases) {
    TextArea area = Focused(40);
    area.SetColorProfile(c.profile);
    area.SetPlaceholder("type here");
    // A braced list is evaluated from left to right, so the first view shows the placeholder and
    // the second, taken after SetValue, shows text.
    for (const std::string& view : {area.View(), (area.SetValue("a\nb"), area.View())}) {
      if (c.present) {
        EXPECT_NE(view.find(c.present), std::string::npos) << view;
      }
      if (c.absent) {
        EXPECT_EQ(view.find(c.absent), std::string::npos) << view;
      }
    }
  }
}

TEST(TextArea, BlinkTogglesAndIgnoresStaleTicks) {
  TextArea area = Focused();
  area.SetBlinkInterval(1ms);
  // Both messages are made before Update sees either, so they belong to the same blink cycle.
  Msg first = area.Blink()();
  Msg duplicate = area.Blink()();
  ASSERT_TRUE(area.Update(first));  // accepted: cursor hidden, next tick
  EXPECT_EQ(area.View().find("\x1b[7m"), std::string::npos);
  EXPECT_FALSE(area.Update(duplicate));  // the same cycle again: ignored
  // This tick is made after the first was accepted, so it belongs to the current cycle and shows
  // the cursor again.
  Cmd next = area.Update(area.Blink()());
  EXPECT_NE(area.View().find("\x1b[7m"), std::string::npos);
  // A key press shows the cursor and starts a new cycle.
  Msg stale = next();
  Type(area, "a");
  EXPECT_FALSE(area.Update(stale));
  EXPECT_NE(area.View().find("\x1b[7m"), std::string::npos);
}

TEST(TextArea, IgnoresKeysWhenBlurred) {
  // A new area starts without focus, which is why Focused() is not used here.
  TextArea area;
  Type(area, "abc");
  EXPECT_EQ(area.Value(), "");
  EXPECT_FALSE(area.Update(Key("enter")));
}

// There is no newline after the last number, so 20 lines at height 4 have a greatest offset of 16.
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
  // A page is the height of 4 and half a page is 2. From 14 a page down would reach 18 and stops
  // at 16; "x" is not bound and leaves the offset alone.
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
  // The second turn up starts at 0 already and must not take the offset below it.
  viewport.Update(wheel);
  EXPECT_EQ(viewport.YOffset(), 0);
}

TEST(Viewport, ViewIsExactlyItsSize) {
  Viewport viewport(6, 4);
  // Lines are cut by cells, not bytes: three wide characters fill the six cells, and the colour
  // sequence in the last line takes up none.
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
  // The offset is 16 when the content shrinks to two lines. Left there, the view would start past
  // the end of the content.
  viewport.SetContent("a\nb");
  EXPECT_EQ(viewport.YOffset(), 0);
}

TEST(Spinner, OfTwoTicksInFlightOnlyTheFirstAdvances) {
  Spinner spinner({"a", "b", "c"}, 1ms);
  Msg first = spinner.Tick()();
  // An accepted tick returns the command for the next one. If this second tick were accepted too,
  // two chains would run side by side and the spinner would turn twice as fast.
  Msg second = spinner.Tick()();
  Cmd next = spinner.Update(first);
  ASSERT_TRUE(next);
  EXPECT_EQ(spinner.frame(), 1);
  EXPECT_FALSE(spinner.Update(second));
  EXPECT_EQ(spinner.frame(), 1);
  ASSERT_TRUE(spinner.Update(next()));  // the scheduled tick goes on
  EXPECT_EQ(spinner.frame(), 2);
  // From the last of the three frames the count goes back to 0.
  EXPECT_TRUE(spinner.Update(spinner.Tick()()));
  EXPECT_EQ(spinner.frame(), 0);
}

TEST(Spinner, IgnoresOtherSpinnersTicks) {
  // The frames and the interval are equal, so a tick can be told apart by nothing but the spinner
  // that made it.
  Spinner one({"a", "b"}, 1ms), two({"a", "b"}, 1ms);
  EXPECT_FALSE(one.Update(two.Tick()()));
  EXPECT_EQ(one.frame(), 0);
  EXPECT_FALSE(one.Update(KeyMsg{"a", "a"}));
}

TEST(Spinner, ViewIsTheFrameInItsStyle) {
  Spinner spinner({"⣾ ", "⣽ "}, 100ms, Style().Foreground(Color::Hex("#10B981")));
  EXPECT_EQ(spinner.View(), Style().Foreground(Color::Hex("#10B981")).Render("⣾ "));
  // The first check would also pass if both sides were rendered without colour; this one looks for
  // the colour itself, 0x10, 0xB9 and 0x81 in decimal.
  EXPECT_NE(spinner.View().find("38;2;16;185;129"), std::string::npos);
}

}  // namespace
}  // namespace vantler::tui
