// The terminal's answers to the chat's start-up questions, over a link that
// delays them and sends each ESC ahead of its rest, as a slow SSH link
// does: whichever way the chat is left early (quit, Ctrl+Z), none of them
// is left for the shell; and in a chat that stays, none reaches the input
// or the gateway, even with a Ctrl+F3 (CSI 1;5R, a cursor report at row 1)
// pressed before they come. Headless xterm.js and libvterm on a pty of our
// own, the link between the emulator and the pty.
// Faults guarded: the answers landed in the shell's next command after a
// quick quit or Ctrl+Z; answers whose ESC came early were typed into the
// input and sent to the gateway; a Ctrl+F3 shifted every width sample.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/harness.hpp"

namespace vantler::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

enum class Way { kQuit, kStop, kStay };

struct AnswersCase {
  const char* name;
  Emulator emulator;
  Link link;
  Way way;
  std::chrono::milliseconds after;  // from the set-up's arrival to the key
  const char* before_answers = "";  // typed as the set-up arrives
};

void PrintTo(const AnswersCase& c, std::ostream* out) { *out << c.name; }

const AnswersCase kCases[] = {
    {"LibvtermQuitAtOnce", Emulator::kLibvterm, {}, Way::kQuit, 0ms},
    {"LibvtermLate400Esc110Quit50", Emulator::kLibvterm, {400ms, 110ms}, Way::kQuit, 50ms},
    {"XtermJsLate150Esc50QuitAtOnce", Emulator::kXtermJsUnicode11, {150ms, 50ms}, Way::kQuit, 0ms},
    // xterm.js answers from another process, which a busy machine can hold
    // back for hundreds of milliseconds on top of the link's delay, while
    // the chat waits at most 1 s: its quit and stop cases keep a margin.
    // The 400 ms links are libvterm's, which answers at once.
    {"XtermJsWideLate150Quit300", Emulator::kXtermJsAmbiguousWide, {150ms, 0ms}, Way::kQuit, 300ms},
    {"LibvtermLate400Esc50StopAtOnce", Emulator::kLibvterm, {400ms, 50ms}, Way::kStop, 0ms},
    {"XtermJsLate150Esc110Stop50", Emulator::kXtermJsUnicode6, {150ms, 110ms}, Way::kStop, 50ms},
    {"XtermJsLate150Esc110Stay", Emulator::kXtermJsUnicode11, {150ms, 110ms}, Way::kStay, 0ms},
    {"XtermJsWideCtrlF3First",
     Emulator::kXtermJsAmbiguousWide,
     {150ms, 0ms},
     Way::kStay,
     0ms,
     "\x1b[1;5R"},
    {"LibvtermCtrlF3FirstEsc50", Emulator::kLibvterm, {150ms, 50ms}, Way::kStay, 0ms, "\x1b[1;5R"},
};

std::string Dump(const std::vector<std::string>& screen) {
  std::string out;
  for (const auto& row : screen) out += row + "\n";
  return out;
}

// The whole status bar, to its last word, and the rule below it to the
// right edge: the widths the chat works with are the terminal's.
void ExpectFrameFits(const ChatSession& chat) {
  const TerminalScreen cells = chat.Cells();
  ASSERT_GE(cells.rows.size(), 3U);
  EXPECT_NE(cells.RowText(1).find("│ vantler.ai"), std::string::npos) << Dump(cells.Text());
  const Cell& last = cells.rows[2].back();
  EXPECT_TRUE(last.text == "─" || last.width == 0 || last.text == " ") << Dump(cells.Text());
  EXPECT_NE(cells.RowText(2).find("─"), std::string::npos);
}

// Sends `text` as a prompt and returns the user messages the gateway got.
std::vector<std::string> SendPrompt(const ChatSession& chat, const std::string& text) {
  chat.Type(text);
  chat.Keys("Enter");
  EXPECT_TRUE(chat.WaitForText("收到: " + text)) << Dump(chat.Screen());
  std::vector<std::string> users;
  for (const std::string& line : chat.Requests()) {
    const Json request = Json::parse(line);
    if (request["path"] != "/v1/chat/completions") continue;
    const Json body = Json::parse(std::string(request["body"]));
    for (const Json& message : body["messages"]) {
      if (message["role"] == "user") users.push_back(message["content"]);
    }
  }
  return users;
}

class AnswersTest : public ::testing::TestWithParam<AnswersCase> {};

TEST_P(AnswersTest, NoAnswerReachesTheShellTheInputOrTheGateway) {
  const AnswersCase& c = GetParam();
  ChatOptions options;
  options.terminal = ChatOptions::Terminal::kPty;
  options.emulator = c.emulator;
  options.link = c.link;
  options.width = 100;
  options.height = 30;
  options.job_shell = "dash -i";
  options.launch = c.way == Way::kQuit   ? ChatOptions::Launch::kScriptThenReadInput
                   : c.way == Way::kStop ? ChatOptions::Launch::kJobControlShell
                                         : ChatOptions::Launch::kScript;
  std::string error;
  auto chat = ChatSession::Start(options, &error);
  ASSERT_NE(chat, nullptr) << error;
  // The set-up and the questions arrive in one write.
  ASSERT_TRUE(WaitFor([&] { return chat->Cells().alternate; }));
  chat->SendBytes(c.before_answers);
  std::this_thread::sleep_for(c.after);

  switch (c.way) {
    case Way::kQuit: {
      chat->Keys("C-c");
      ASSERT_TRUE(WaitFor([&] { return chat->LeftoverInput().has_value(); }))
          << Dump(chat->Screen());
      EXPECT_EQ(chat->ExitStatus(), 0);
      EXPECT_EQ(*chat->LeftoverInput(), "") << "left for the shell";
      break;
    }
    case Way::kStop: {
      chat->Keys("C-z");
      ASSERT_TRUE(chat->WaitForText("Stopped")) << Dump(chat->Screen());
      chat->Type("echo shell-$((40+2))");
      chat->Keys("Enter");
      ASSERT_TRUE(chat->WaitForText("shell-42")) << Dump(chat->Screen());
      const std::string shell = Dump(chat->Screen());
      EXPECT_NE(shell.find("$ echo shell-$((40+2))\n"), std::string::npos) << shell;
      EXPECT_EQ(shell.find("not found"), std::string::npos) << shell;
      chat->Type("fg");
      chat->Keys("Enter");
      ASSERT_TRUE(chat->WaitForText("│ vantler.ai")) << Dump(chat->Screen());
      ExpectFrameFits(*chat);
      EXPECT_EQ(SendPrompt(*chat, "after fg"), std::vector<std::string>{"after fg"});
      break;
    }
    case Way::kStay: {
      ASSERT_TRUE(chat->WaitForText("│ vantler.ai")) << Dump(chat->Screen());
      // Long enough for every answer over the link.
      std::this_thread::sleep_for(c.link.delay + 12 * c.link.esc_ahead);
      ExpectFrameFits(*chat);
      EXPECT_EQ(SendPrompt(*chat, "hello"), std::vector<std::string>{"hello"});
      break;
    }
  }
}

// A stop the chat does not see coming (SIGSTOP), after which the shell set
// the terminal up its own way: whoever had it meanwhile may have made it
// another one, so the widths are asked again, and their answers again
// reach neither the input nor the gateway. A stop of its own (Ctrl+Z) asks
// nothing again.
TEST(Answers, AskedAgainOnlyAfterAStopSomeoneElseSetTheTerminalUpIn) {
  ChatOptions options;
  options.terminal = ChatOptions::Terminal::kPty;
  options.emulator = Emulator::kLibvterm;
  options.link = {150ms, 50ms};
  options.width = 100;
  options.height = 30;
  options.launch = ChatOptions::Launch::kJobControlShell;
  std::string error;
  auto chat = ChatSession::Start(options, &error);
  ASSERT_NE(chat, nullptr) << error;
  ASSERT_TRUE(chat->WaitForText("│ vantler.ai")) << Dump(chat->Screen());
  const int asked = chat->Cells().cursor_requests;
  EXPECT_EQ(asked, 8) << "one request per sample";

  chat->Keys("C-z");
  ASSERT_TRUE(chat->WaitForText("Stopped")) << Dump(chat->Screen());
  chat->Type("fg");
  chat->Keys("Enter");
  ASSERT_TRUE(chat->WaitForText("│ vantler.ai")) << Dump(chat->Screen());
  EXPECT_EQ(chat->Cells().cursor_requests, asked) << "its own stop";

  ASSERT_EQ(::kill(chat->ChatPid(), SIGSTOP), 0);
  ASSERT_TRUE(chat->WaitForText("Stopped")) << Dump(chat->Screen());
  chat->Type("fg");
  chat->Keys("Enter");
  ASSERT_TRUE(WaitFor([&] { return chat->Cells().cursor_requests == 2 * asked; }))
      << chat->Cells().cursor_requests;
  ASSERT_TRUE(chat->WaitForText("│ vantler.ai")) << Dump(chat->Screen());
  std::this_thread::sleep_for(options.link.delay + 12 * options.link.esc_ahead);
  ExpectFrameFits(*chat);
  EXPECT_EQ(SendPrompt(*chat, "asked again"), std::vector<std::string>{"asked again"});
}

INSTANTIATE_TEST_SUITE_P(Link, AnswersTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantler::e2e
