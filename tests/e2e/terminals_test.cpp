// The chat in terminals that measure characters in their own ways: headless
// xterm.js with its default widths, with Unicode 11 (as VS Code's terminal)
// and with East Asian ambiguous characters two cells wide (as terminals set
// up for CJK text), libvterm, tmux, and GNU screen without an alternate
// screen. In each, by the terminal's own count: every rule and bar of the
// frame ends at the right edge, every word of a reply full of emoji
// sequences, CJK and box drawing is on screen before and after a resize, the
// terminal is given back clean on quitting, and one Ctrl+Z leaves the
// alternate screen once, one `fg` enters it once.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e/harness.hpp"

namespace vantler::e2e {
namespace {

using namespace std::chrono_literals;
using Terminal = ChatOptions::Terminal;

struct TerminalCase {
  const char* name;
  Terminal terminal;
  Emulator emulator;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

const TerminalCase kTerminals[] = {
    {"XtermJsUnicode6", Terminal::kPty, Emulator::kXtermJsUnicode6},
    {"XtermJsUnicode11", Terminal::kPty, Emulator::kXtermJsUnicode11},
    {"XtermJsAmbiguousWide", Terminal::kPty, Emulator::kXtermJsAmbiguousWide},
    {"Libvterm", Terminal::kPty, Emulator::kLibvterm},
    {"Tmux", Terminal::kTmux, Emulator::kXtermJsUnicode6},
    {"GnuScreen", Terminal::kGnuScreen, Emulator::kXtermJsUnicode6},
};

// Words between characters that terminals draw at different widths: ZWJ
// sequences, skin-tone modifiers, VS16, flags, combining marks, CJK, the
// frame's own box drawing and the status bar's emoji.
std::vector<std::string> ReplyWords() {
  std::vector<std::string> words;
  for (int i = 0; i < 60; ++i) words.push_back((i < 10 ? "w0" : "w") + std::to_string(i));
  words.push_back("END");
  for (const char* w : {"v00", "v01", "v02", "v03", "v04", "v05", "v06", "v07", "v08", "v09",
                        "café́", "中文回复", "END2"}) {
    words.emplace_back(w);
  }
  return words;
}

std::string ReplyText() {
  const auto words = ReplyWords();
  std::string text = "👨‍👩‍👧👍🏽👨‍👩‍👧";
  for (size_t i = 0; i <= 60; ++i) text += " " + words[i];
  text +=
      "\\nv00 ⚠️ v01 ✅ v02 ❤️ v03 🇨🇳🇯🇵 v04 café́ v05 中文回复 v06 "
      "─│·█░┃ "
      "v07 "
      "💰📦🤖 v08 👋🏻👩‍💻 v09 ☺️✌️ END2";
  return text;
}

std::string Dump(const std::vector<std::string>& screen) {
  std::string out;
  for (const auto& row : screen) out += row + "\n";
  return out;
}

class TerminalsTest : public ::testing::TestWithParam<TerminalCase> {
 protected:
  std::unique_ptr<ChatSession> Start(ChatOptions options) {
    options.terminal = GetParam().terminal;
    options.emulator = GetParam().emulator;
    std::string error;
    auto chat = ChatSession::Start(options, &error);
    EXPECT_NE(chat, nullptr) << error;
    return chat;
  }
  bool cell_level() const { return GetParam().terminal == Terminal::kPty; }
};

// The column just past a row's last drawn character, by the terminal's cells.
int DrawnEnd(const std::vector<Cell>& row) {
  for (int col = static_cast<int>(row.size()) - 1; col >= 0; --col) {
    const Cell& cell = row[static_cast<size_t>(col)];
    if (cell.width > 0 && !cell.text.empty() && cell.text != " ") return col + cell.width;
  }
  return 0;
}

// The column just past the last cell of a row that has `background`.
int BackgroundEnd(const std::vector<Cell>& row, const std::string& background) {
  for (int col = static_cast<int>(row.size()) - 1; col >= 0; --col) {
    if (row[static_cast<size_t>(col)].background == background) return col + 1;
  }
  return 0;
}

bool IsRule(const std::string& text) {
  if (text.empty()) return false;
  for (size_t at = 0; at < text.size(); at += std::string("─").size()) {
    if (text.compare(at, std::string("─").size(), "─") != 0) return false;
  }
  return true;
}

// What is wrong with a screen, one line per fault; empty when all is well.
using Problems = std::vector<std::string>;

// The frame as the terminal drew it: the two rules fill the width, the
// status bar's background reaches the right edge and its right-hand text
// ends one cell short of it, and the coloured rows of the transcript (the
// message blocks, four columns narrower than the terminal they were laid
// out for) all end at one column, their text inside; in a narrower terminal
// they are cut, and nothing reaches past four columns short of its edge.
Problems FrameByCells(const TerminalScreen& screen, int laid_out_cols) {
  Problems problems;
  auto expect = [&](bool holds, const std::string& what) {
    if (!holds) problems.push_back(what);
  };
  const int cols = screen.cols();
  int rules = 0;
  for (int row = 0; row < static_cast<int>(screen.rows.size()); ++row) {
    if (!IsRule(screen.RowText(row))) continue;
    ++rules;
    const int end = DrawnEnd(screen.rows[static_cast<size_t>(row)]);
    expect(end == cols, "the rule of row " + std::to_string(row) + " ends at " +
                            std::to_string(end) + ", not " + std::to_string(cols));
  }
  expect(rules == 2, std::to_string(rules) + " rules, not 2");
  if (screen.rows.size() < 2) return problems;

  const auto& status = screen.rows[1];
  const std::string bar = status[0].background;
  expect(bar != "default", "the status bar has no background");
  const int bar_end = BackgroundEnd(status, bar);
  expect(bar_end == cols, "the status bar's background ends at " + std::to_string(bar_end));
  expect(screen.RowText(1).ends_with("│ vantler.ai"), "the status bar's right end is cut");
  const int text_end = DrawnEnd(status);
  expect(text_end == cols - 1, "the status bar's text ends at " + std::to_string(text_end));

  const int block_end = std::min(laid_out_cols, cols) - 4;
  int blocks = 0;
  for (size_t row = 3; row + 6 < screen.rows.size(); ++row) {
    const std::string& background = screen.rows[row][1].background;
    if (background == "default") continue;
    ++blocks;
    const int end = BackgroundEnd(screen.rows[row], background);
    // A cut row ends where its last whole character does.
    const bool cut = cols < laid_out_cols;
    expect(cut ? end <= block_end : end == block_end, "the coloured row " + std::to_string(row) +
                                                          " ends at " + std::to_string(end) +
                                                          ", not " + std::to_string(block_end));
    expect(DrawnEnd(screen.rows[row]) <= end,
           "the text of row " + std::to_string(row) + " runs past its colour");
  }
  expect(blocks > 0, "no coloured rows");
  return problems;
}

// The same from the text that tmux or GNU screen shows: the rules are as
// many "─" as the width (both draw "─" one cell wide) and the status bar's
// right-hand text is whole.
Problems FrameByText(const std::vector<std::string>& screen, int cols) {
  Problems problems;
  int rules = 0;
  for (const std::string& row : screen) {
    if (!IsRule(row)) continue;
    ++rules;
    if (row.size() != std::string("─").size() * static_cast<size_t>(cols)) {
      problems.push_back("a rule of " + std::to_string(row.size() / 3) + " \"─\"");
    }
  }
  if (rules != 2) problems.push_back(std::to_string(rules) + " rules, not 2");
  if (screen.size() < 2 || !screen[1].ends_with("│ vantler.ai")) {
    problems.push_back("the status bar's right end is cut");
  }
  return problems;
}

// Every word of the reply is on screen as a word of its own.
Problems MissingReplyWords(const std::vector<std::string>& screen) {
  std::vector<std::string> shown;
  for (const std::string& row : screen) {
    std::istringstream in(row);
    for (std::string word; in >> word;) shown.push_back(word);
  }
  Problems problems;
  for (const std::string& word : ReplyWords()) {
    if (std::find(shown.begin(), shown.end(), word) == shown.end()) {
      problems.push_back("'" + word + "' is not on screen");
    }
  }
  return problems;
}

// The frame (and the reply's words when `words`) as the terminal shows
// them. A frame may be caught half drawn, so the screen gets a few seconds
// to become right; what is still wrong then is reported.
void ExpectFrame(const ChatSession& chat, bool cell_level, int cols, int laid_out_cols,
                 bool words) {
  Problems problems;
  std::vector<std::string> text;
  WaitFor(
      [&] {
        if (cell_level) {
          const TerminalScreen screen = chat.Cells();
          text = screen.Text();
          problems = FrameByCells(screen, laid_out_cols);
        } else {
          text = chat.Screen();
          problems = FrameByText(text, cols);
        }
        if (words) {
          const Problems missing = MissingReplyWords(text);
          problems.insert(problems.end(), missing.begin(), missing.end());
        }
        return problems.empty();
      },
      3s);
  std::string report;
  for (const std::string& problem : problems) report += problem + "\n";
  EXPECT_TRUE(problems.empty()) << report << Dump(text);
}

// Fault guarded: in xterm.js with Unicode 11 widths, a reply row holding
// "👨‍👩‍👧👍🏽👨‍👩‍👧" was drawn wider than counted and auto-wrap off
// dropped "w25 w26" at the right edge; rows and bars ended short or long elsewhere.
TEST_P(TerminalsTest, EveryReplyWordAndAnExactFrameBeforeAndAfterResizes) {
  ChatOptions options;
  options.width = 120;
  options.height = 30;
  options.standin_args = {
      "--body",
      std::string(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":")") +
          ReplyText() + R"("},"finish_reason":"stop"}]})"};
  auto chat = Start(options);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
  chat->Type("hi");
  chat->Keys("Enter");
  ASSERT_TRUE(chat->WaitForText("END2")) << Dump(chat->Screen());
  // The account as it is after the reply: the status bar's last redraw.
  ASSERT_TRUE(chat->WaitForText("31/100")) << Dump(chat->Screen());
  ExpectFrame(*chat, cell_level(), 120, 120, true);

  // The transcript keeps the wrapping of the width it was laid out for
  // until the next entry, so a narrower terminal cuts its rows: there only
  // the frame is checked.
  struct Size {
    int cols, rows;
    bool words;
  };
  for (const Size size : {Size{84, 26, false}, Size{140, 26, true}, Size{120, 30, true}}) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    chat->Resize(size.cols, size.rows);
    // Drawn anew at the new height: the trace bar under the lower rule.
    ASSERT_TRUE(WaitFor([&] {
      const auto screen = chat->Screen();
      const auto rows = static_cast<size_t>(size.rows);
      return screen.size() == rows && IsRule(screen[2]) && IsRule(screen[rows - 6]) &&
             screen[rows - 5].find("smart · L1") != std::string::npos;
    })) << Dump(chat->Screen());
    ExpectFrame(*chat, cell_level(), size.cols, 120, size.words);
  }

  chat->Keys("C-c");
  ASSERT_TRUE(chat->WaitForExit()) << Dump(chat->Screen());
  EXPECT_EQ(chat->ExitStatus(), 0);
  if (cell_level()) {
    const TerminalScreen screen = chat->Cells();
    const std::string shown = Dump(screen.Text());
    EXPECT_FALSE(screen.alternate) << shown;
    EXPECT_FALSE(screen.cursor_hidden) << shown;
    EXPECT_TRUE(screen.line_mode) << shown;
    EXPECT_EQ(screen.RowText(0), "BEFORE-CHAT") << shown;
  }
}

// Quitting (Ctrl+C or Ctrl+D) gives the terminal back: the normal screen,
// a visible cursor, no frame left behind, and the shell's prompt on a clean
// screen where there is no alternate screen (GNU screen). One Ctrl+Z leaves
// the alternate screen once and one `fg` enters it once.
// Faults guarded: GNU screen kept the last frame and the shell's prompt was
// drawn inside the old input area; one Ctrl+Z left and entered the alternate
// screen several times within a millisecond.
TEST_P(TerminalsTest, QuitAndStopGiveTheTerminalBackOnce) {
  for (const char* quit : {"C-c", "C-d"}) {
    SCOPED_TRACE(quit);
    ChatOptions options;
    options.width = 100;
    options.height = 30;
    options.launch = ChatOptions::Launch::kJobControlShell;
    auto chat = Start(options);
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());

    chat->Keys("C-z");
    ASSERT_TRUE(chat->WaitForText("Stopped")) << Dump(chat->Screen());
    EXPECT_EQ(chat->AlternateScreenSwitches(), (ChatSession::Switches{1, 1}));
    chat->Type("fg");
    chat->Keys("Enter");
    ASSERT_TRUE(WaitFor([&] {
      const auto screen = chat->Screen();
      return screen[0].find("智能 AI 编码助手") != std::string::npos &&
             screen[25].find("/// 等待第一次调用") != std::string::npos;
    })) << Dump(chat->Screen());
    EXPECT_EQ(chat->AlternateScreenSwitches(), (ChatSession::Switches{2, 1}));

    chat->Keys(quit);
    std::vector<std::string> screen;
    ASSERT_TRUE(WaitFor([&] {
      screen = chat->Screen();
      return chat->ChatPid() == 0 && std::any_of(screen.begin(), screen.end(), [](const auto& row) {
               return row.ends_with("$");
             });
    })) << Dump(chat->Screen());
    const std::string shown = Dump(screen);
    for (const char* frame : {"─", "┃", "vantler.ai", "智能"}) {
      EXPECT_EQ(shown.find(frame), std::string::npos) << frame << " left behind\n" << shown;
    }
    if (GetParam().terminal == Terminal::kGnuScreen) {
      // No alternate screen: what was there is cleared, the prompt at the top.
      EXPECT_EQ(screen[0], "$") << shown;
    }
    if (cell_level()) {
      const TerminalScreen cells = chat->Cells();
      EXPECT_FALSE(cells.alternate) << shown;
      EXPECT_FALSE(cells.cursor_hidden) << shown;
      EXPECT_EQ(cells.alternate_enters, 2);
      EXPECT_EQ(cells.alternate_leaves, 2);
    }
    chat->Type("echo status-$?");
    chat->Keys("Enter");
    EXPECT_TRUE(chat->WaitForText("status-0")) << Dump(chat->Screen());
  }
}

INSTANTIATE_TEST_SUITE_P(In, TerminalsTest, ::testing::ValuesIn(kTerminals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantler::e2e
