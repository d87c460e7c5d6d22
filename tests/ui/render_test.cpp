// Header, rules and transcript entries, checked as cells of a terminal
// emulator: texts, widths, colours and bold. The transcript kept in the
// viewport must always equal the transcript rendered anew.
#include "ui/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "text/width.hpp"
#include "tui/vterm_screen.hpp"
#include "ui/palette.hpp"

namespace vantler::ui {
namespace {

using testing::VtermScreen;
using tui::Color;

constexpr Color kLabel = palette::kGreen;

std::unique_ptr<VtermScreen> Draw(const std::string& text, int rows = 12, int cols = 40) {
  auto screen = std::make_unique<VtermScreen>(rows, cols);
  screen->FeedLines(text);
  return screen;
}

int LineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

TEST(Header, OneLineOfTitleAndSubtitle) {
  const std::string header = renderHeader();
  EXPECT_EQ(header.find('\n'), std::string::npos);
  auto s = Draw(header);
  EXPECT_EQ(s->RowText(0), " ⚡ vantler · 智能 AI 编码助手");
  // " ⚡" takes columns 0..2; "vantler" starts at column 4.
  EXPECT_EQ(s->CellText(0, 4), "v");
  EXPECT_EQ(s->Fg(0, 4), kLabel);
  EXPECT_TRUE(s->Bold(0, 4));
  EXPECT_EQ(s->CellText(0, 12), "·");
  EXPECT_EQ(s->Fg(0, 12), palette::kGrey);
  EXPECT_FALSE(s->Bold(0, 12));
  EXPECT_EQ(s->Bg(0, 0), std::nullopt);
}

TEST(Divider, RepeatsTheRuleInItsColour) {
  EXPECT_EQ(tui::Width(divider(0)), 0);
  auto s = Draw(divider(5));
  EXPECT_EQ(s->RowText(0), "─────");
  EXPECT_EQ(s->Fg(0, 4), palette::kUserBg);
  EXPECT_EQ(s->CellText(0, 5), "");
}

// Sets the terminal's widths for one scope.
class ScopedWidths {
 public:
  explicit ScopedWidths(const text::Widths& widths) { text::SetWidths(widths); }
  ~ScopedWidths() { text::SetWidths(text::Widths{}); }
};

// Where the terminal draws "─" two cells wide, a rule still spans exactly
// its width: half as many, and a blank for an odd cell.
TEST(Divider, FillsItsWidthAsTheTerminalCountsIt) {
  ScopedWidths widths({.ambiguous = 2});
  for (int width : {0, 1, 10, 11}) {
    const std::string rule = divider(width);
    EXPECT_EQ(tui::Width(rule), width) << width;
    size_t dashes = 0;
    for (size_t at = rule.find("─"); at != std::string::npos; at = rule.find("─", at + 1)) {
      ++dashes;
    }
    EXPECT_EQ(dashes, static_cast<size_t>(width / 2)) << width;
  }
}

// A reply full of characters that terminals draw wider than the table,
// rendered before the terminal has told its widths: drawn by any of their
// widths, every row still fits, so no word is cut off at the right edge.
TEST(RenderMessage, RowsFitAnyTerminalsWidthsUntilTheyAreKnown) {
  std::string content;
  for (int i = 0; i < 12; ++i) {
    content += "\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FD w" +
               std::to_string(i) + " \u2764\uFE0F ─│ 中文 ";
  }
  constexpr int kWidth = 40;
  text::SetWidthsKnown(false);
  const std::string entry = renderMessage("assistant", content, nullptr, kWidth);
  text::SetWidthsKnown(true);
  const std::vector<text::Widths> terminals = {
      {}, {.vs16 = 1, .modifier = 2, .joined = false}, {.ambiguous = 2}};
  for (const text::Widths& terminal : terminals) {
    ScopedWidths widths(terminal);
    size_t start = entry.find('\n') + 1;
    while (start < entry.size()) {
      const size_t end = std::min(entry.find('\n', start), entry.size());
      const std::string_view row(entry.data() + start, end - start);
      // The text itself, up to its colour's end (the fill after it may be
      // pushed out: blanks only), and the padding on its right.
      EXPECT_LE(tui::Width(row.substr(0, row.find("\x1b[39m"))) + 1, kWidth) << row;
      start = end + 1;
    }
  }
  EXPECT_NE(entry.find("w11"), std::string::npos);
}

TEST(RenderMessage, UserEntryAtWidth20) {
  const std::string entry = renderMessage("user", "hi", nullptr, 20);
  EXPECT_EQ(LineCount(entry), 2);
  auto s = Draw(entry);
  EXPECT_EQ(s->RowText(0), "🧑 你");
  EXPECT_EQ(s->Fg(0, 0), kLabel);
  EXPECT_TRUE(s->Bold(0, 3));
  EXPECT_EQ(s->Bg(0, 0), std::nullopt);
  EXPECT_EQ(s->RowText(1), " hi");
  EXPECT_EQ(s->Fg(1, 1), palette::kBodyText);
  for (int col = 0; col < 20; ++col) EXPECT_EQ(s->Bg(1, col), palette::kUserBg) << col;
  EXPECT_EQ(s->Bg(1, 20), std::nullopt);
  EXPECT_EQ(tui::Width(entry), 20);
}

TEST(RenderMessage, RolesPickLabelAndBackground) {
  struct Case {
    const char* role;
    const char* label;
    std::optional<Color> background;
  };
  const Case cases[] = {
      {"user", "🧑 你", palette::kUserBg},
      {"system", "ℹ system", palette::kSystemBg},
      {"assistant", "🤖 Claude", palette::kAssistantBg},
      {"System", "", std::nullopt},
      {"tool", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto s = Draw(renderMessage(c.role, "x", nullptr, 10));
    EXPECT_EQ(s->RowText(0), c.label) << c.role;
    EXPECT_EQ(s->Bg(1, 5), c.background) << c.role;
    EXPECT_EQ(s->RowText(1), " x") << c.role;
  }
}

TEST(RenderMessage, LongContentWrapsIntoFullWidthLines) {
  const std::string entry = renderMessage("assistant", "alpha beta gamma delta", nullptr, 12);
  auto s = Draw(entry);
  EXPECT_EQ(s->RowText(1), " alpha beta");
  EXPECT_EQ(s->RowText(2), " gamma");
  EXPECT_EQ(s->RowText(3), " delta");
  EXPECT_EQ(LineCount(entry), 4);
  for (int row = 1; row <= 3; ++row) {
    EXPECT_EQ(s->Bg(row, 11), palette::kAssistantBg) << row;
    EXPECT_EQ(s->Bg(row, 12), std::nullopt) << row;
  }
  // A word longer than the line is broken.
  auto broken = Draw(renderMessage("user", "abcdefghijkl", nullptr, 8));
  EXPECT_EQ(broken->RowText(1), " abcdef");
  EXPECT_EQ(broken->RowText(2), " ghijkl");
}

TEST(RenderMessage, ContentLineBreaksStay) {
  const std::string entry = renderMessage("user", "one\ntwo\nthree", nullptr, 30);
  EXPECT_GE(LineCount(entry), 4);
  auto s = Draw(entry);
  EXPECT_EQ(s->RowText(1), " one");
  EXPECT_EQ(s->RowText(3), " three");
}

TEST(RenderMessage, EmptyContentIsOneBlankLineOnTheBackground) {
  const std::string entry = renderMessage("assistant", "", nullptr, 15);
  EXPECT_EQ(LineCount(entry), 2);
  auto s = Draw(entry);
  EXPECT_EQ(s->RowText(1), "");
  EXPECT_EQ(s->Bg(1, 0), palette::kAssistantBg);
  EXPECT_EQ(s->Bg(1, 14), palette::kAssistantBg);
  EXPECT_EQ(s->Bg(1, 15), std::nullopt);
}

TEST(RenderMessage, NoWidthMeansNoWrapping) {
  for (int width : {0, -4}) {
    const std::string content(60, 'w');
    const std::string entry = renderMessage("user", content, nullptr, width);
    EXPECT_EQ(LineCount(entry), 2);
    EXPECT_EQ(tui::Width(entry), 62) << width;
  }
}

TEST(RenderMessage, ControlCharactersAreShownNotActedOn) {
  const std::string hostile = "a\x1b[2J\x1b]0;owned\x07z\rq\x9b";
  auto s = Draw(renderMessage("assistant", "keep\n" + hostile, nullptr, 40));
  EXPECT_EQ(s->RowText(1), " keep");
  const std::string row = s->RowText(2);
  EXPECT_EQ(row.rfind(" a␛[2J␛]0;owned␇z␍q", 0), 0u) << row;
  EXPECT_EQ(s->title(), "");
  EXPECT_EQ(s->bells(), 0);
  EXPECT_EQ(s->RowText(0), "🤖 Claude");  // nothing was cleared
}

std::vector<Message> SampleTranscript(int n) {
  std::vector<Message> messages;
  const char* roles[] = {"user", "assistant", "system"};
  for (int i = 0; i < n; ++i) {
    std::string content = "entry " + std::to_string(i);
    if (i % 4 == 1) content += " with a longer text that wraps over several lines of the view";
    if (i % 5 == 2) content += "\nsecond line\n\tindented";
    if (i % 7 == 3) content = "";
    messages.push_back({roles[i % 3], content, nullptr});
  }
  return messages;
}

std::string ViewOfFreshViewport(const std::string& content, int width, int height) {
  tui::Viewport fresh(width, height);
  fresh.SetContent(content);
  fresh.GotoBottom();
  return fresh.View();
}

TEST(TranscriptRenderer, EmptyTranscriptGivesEmptyContent) {
  TranscriptRenderer renderer;
  tui::Viewport viewport(20, 5);
  EXPECT_EQ(renderer.RenderAll({}, 20), "");
  renderer.Update({}, 20, viewport);
  EXPECT_EQ(viewport.View(), ViewOfFreshViewport("", 20, 5));
}

TEST(TranscriptRenderer, AppendsMatchTheWholeTranscriptRenderedAnew) {
  const std::vector<Message> all = SampleTranscript(30);
  TranscriptRenderer renderer;
  tui::Viewport viewport(30, 40);
  std::vector<Message> shown;
  // Widths change now and then, as a resize followed by an append does.
  const int widths[] = {26, 26, 26, 40, 40, 12, 12, 12, 26};
  for (size_t i = 0; i < all.size(); ++i) {
    shown.push_back(all[i]);
    const int width = widths[i % std::size(widths)];
    renderer.Update(shown, width, viewport);
    const std::string whole = TranscriptRenderer().RenderAll(shown, width);
    ASSERT_EQ(viewport.TotalLineCount(), LineCount(whole)) << i;
    ASSERT_EQ(viewport.View(), ViewOfFreshViewport(whole, 30, 40)) << i;
    ASSERT_TRUE(viewport.AtBottom());
  }
}

// The viewport keeps only the entries around what it shows rendered; every
// other line is rendered again when it is scrolled to.
TEST(TranscriptRenderer, EveryScrollPositionShowsTheLinesOfTheWholeTranscript) {
  const std::vector<Message> all = SampleTranscript(150);
  for (const int width : {26, 60}) {
    TranscriptRenderer renderer;
    tui::Viewport viewport(width, 7);
    renderer.Update(all, width, viewport);
    tui::Viewport fresh(width, 7);
    fresh.SetContent(TranscriptRenderer().RenderAll(all, width));
    ASSERT_EQ(viewport.TotalLineCount(), fresh.TotalLineCount());
    // Down from the top, then up again from the bottom, then in leaps.
    std::vector<int> offsets;
    for (int y = 0; y <= fresh.TotalLineCount(); y += 3) offsets.push_back(y);
    for (int y = fresh.TotalLineCount(); y >= 0; y -= 5) offsets.push_back(y);
    for (int y = 0; y < 40; ++y) offsets.push_back((y * 997) % fresh.TotalLineCount());
    for (const int y : offsets) {
      viewport.SetYOffset(y);
      fresh.SetYOffset(y);
      ASSERT_EQ(viewport.View(), fresh.View()) << "width " << width << ", offset " << y;
    }
  }
}

// Entries full of characters whose width terminals disagree on.
std::vector<Message> WideTranscript(int n) {
  std::vector<Message> messages;
  for (int i = 0; i < n; ++i) {
    std::string content = "w" + std::to_string(i);
    for (int j = 0; j <= i % 5; ++j) {
      content +=
          " \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD ─│·█ 中文 "
          "\u2764\uFE0F word";
    }
    messages.push_back({i % 2 == 0 ? "user" : "assistant", content, nullptr});
  }
  return messages;
}

// Every scroll position of `viewport` shows what a fresh render shows.
void ExpectEqualsAFreshRender(tui::Viewport& viewport, const std::vector<Message>& shown, int width,
                              const std::string& context) {
  tui::Viewport fresh(width, viewport.Height());
  fresh.SetContent(TranscriptRenderer().RenderAll(shown, width));
  ASSERT_EQ(viewport.TotalLineCount(), fresh.TotalLineCount()) << context;
  const int bottom = viewport.YOffset();
  for (int y = 0; y <= fresh.TotalLineCount(); y += 4) {
    viewport.SetYOffset(y);
    fresh.SetYOffset(y);
    ASSERT_EQ(viewport.View(), fresh.View()) << context << ", offset " << y;
  }
  viewport.SetYOffset(bottom);
}

// Fault guarded: entries laid out with room kept for unknown widths were
// never laid out again when the terminal's answers equalled the table, and
// once the first entries left the cache they came back shorter, leaving
// blank rows. The viewport follows the answers, whatever they are, across
// the appends that evict every entry from the cache.
TEST(TranscriptRenderer, AfterTheTerminalsAnswersTheViewportEqualsAFreshRender) {
  struct Case {
    const char* answers;
    text::Widths widths;
  };
  const std::vector<Case> cases = {
      {"the table's own", {}},
      {"ambiguous wide", {.ambiguous = 2}},
      {"xterm.js, Unicode 11", {.vs16 = 1, .modifier = 2, .joined = false}},
      {"ZWJ families of eight", {.ambiguous = 2, .joined = false, .joiner = 1}},
  };
  constexpr int kWidth = 44;
  const std::vector<Message> all = WideTranscript(150);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    text::SetWidthsKnown(false);
    TranscriptRenderer renderer;
    tui::Viewport viewport(kWidth, 9);
    std::vector<Message> shown(all.begin(), all.begin() + 105);
    renderer.Update(shown, kWidth, viewport);
    ScopedWidths widths(c.widths);
    text::SetWidthsKnown(true);
    // As the screen does before it draws.
    ASSERT_TRUE(renderer.Stale());
    renderer.Update(shown, kWidth, viewport);
    ExpectEqualsAFreshRender(viewport, shown, kWidth, "right after the answers");
    for (size_t i = shown.size(); i < all.size(); ++i) {
      shown.push_back(all[i]);
      renderer.Update(shown, kWidth, viewport);
      EXPECT_FALSE(renderer.Stale());
    }
    ExpectEqualsAFreshRender(viewport, shown, kWidth, "after every entry left the cache");
  }
}

TEST(TranscriptRenderer, EntriesFollowEachOtherWithoutBlankLines) {
  const std::vector<Message> two = {{"user", "a", nullptr}, {"assistant", "b", nullptr}};
  const std::string whole = TranscriptRenderer().RenderAll(two, 10);
  EXPECT_EQ(whole, renderMessage("user", "a", nullptr, 10) + "\n" +
                       renderMessage("assistant", "b", nullptr, 10));
  EXPECT_EQ(TranscriptRenderer().RenderAll({two[0]}, 10), renderMessage("user", "a", nullptr, 10));
}

}  // namespace
}  // namespace vantler::ui
