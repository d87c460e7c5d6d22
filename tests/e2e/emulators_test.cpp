// The test's own terminals, checked before the chat is put in them: each
// emulator draws the characters that terminals disagree on at the width of
// the terminal it stands for, and answers a cursor position query through
// the pty as that terminal does.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/pty_terminal.hpp"

namespace vantler::e2e {
namespace {

std::string Dump(const std::vector<std::string>& screen) {
  std::string out;
  for (const auto& row : screen) out += row + "\n";
  return out;
}

TEST(Emulators, DrawAtTheirOwnWidthsAndAnswerQueries) {
  struct Case {
    Emulator emulator;
    int rule, thumbs, ideograph;  // widths of "─", "👍", "中"
  };
  const Case cases[] = {
      {Emulator::kXtermJsUnicode6, 1, 1, 2},
      {Emulator::kXtermJsUnicode11, 1, 2, 2},
      {Emulator::kXtermJsAmbiguousWide, 2, 2, 2},
      {Emulator::kLibvterm, 1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.emulator));
    // The shell asks where the cursor is and prints the answer it reads.
    const std::string script =
        "stty raw -echo; printf '─👍中\\033[6n'; answer=$(dd bs=1 count=6 2>/dev/null); "
        "printf '\\r\\n%s' \"$answer\" | tr '\\033' E; exec sleep 60";
    std::string error;
    auto term = PtyTerminal::Start(c.emulator, {"/bin/sh", "-c", script}, 20, 3, &error);
    ASSERT_NE(term, nullptr) << error;
    TerminalScreen screen;
    const std::string position = "E[1;" + std::to_string(1 + c.rule + c.thumbs + c.ideograph) + "R";
    ASSERT_TRUE(WaitFor([&] {
      screen = term->Screen();
      return screen.rows.size() == 3 && screen.RowText(1) == position;
    })) << Dump(screen.Text());
    const auto& row = screen.rows[0];
    EXPECT_EQ(row[0].text, "─");
    EXPECT_EQ(row[0].width, c.rule);
    EXPECT_EQ(row[static_cast<size_t>(c.rule)].text, "👍");
    EXPECT_EQ(row[static_cast<size_t>(c.rule)].width, c.thumbs);
    EXPECT_EQ(row[static_cast<size_t>(c.rule + c.thumbs)].width, c.ideograph);
  }
}

}  // namespace
}  // namespace vantler::e2e
