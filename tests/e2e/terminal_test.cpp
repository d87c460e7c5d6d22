// The chat's care for the terminal, through the real binary in tmux: a
// reply whose characters tmux measures differently from us leaves every
// other row in place; stopping and continuing (Ctrl+Z, kill -TSTP, fg)
// leaves a working shell and then a working, fully drawn chat; a size change
// is noticed without SIGWINCH; encoded Ctrl+C / Ctrl+D still quit.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "e2e/harness.hpp"

namespace vantler::e2e {
namespace {

using namespace std::chrono_literals;

std::string Dump(const std::vector<std::string>& screen) {
  std::string out;
  for (const auto& row : screen) out += row + "\n";
  return out;
}

std::unique_ptr<ChatSession> StartChat(const ChatOptions& options) {
  std::string error;
  auto chat = ChatSession::Start(options, &error);
  EXPECT_NE(chat, nullptr) << error;
  return chat;
}

// The fixed rows of a 100x40 chat: header, status bar, rules, trace bar and
// the input's rows, each where it belongs and nowhere else.
void ExpectFrameInPlace(const ChatSession& chat, const std::string& trace,
                        const std::string& input) {
  const auto screen = chat.Screen();
  ASSERT_EQ(screen.size(), 40u);
  const std::string dump = Dump(screen);
  EXPECT_NE(screen[0].find("⚡ vantler · 智能 AI 编码助手"), std::string::npos) << dump;
  EXPECT_NE(screen[1].find("💰 ¥"), std::string::npos) << dump;
  EXPECT_NE(screen[1].find("│ vantler.ai"), std::string::npos) << dump;
  EXPECT_EQ(screen[2].rfind("────", 0), 0u) << dump;
  EXPECT_EQ(screen[34].rfind("────", 0), 0u) << dump;
  EXPECT_NE(screen[35].find(trace), std::string::npos) << dump;
  EXPECT_NE((screen[36] + screen[37] + screen[38]).find(input), std::string::npos) << dump;
  // Each fixed text shows once: nothing was pushed to another row.
  for (const std::string& once : {std::string("智能 AI 编码助手"), trace}) {
    EXPECT_EQ(dump.find(once), dump.rfind(once)) << once << "\n" << dump;
  }
}

// Characters that terminals measure differently: skin-tone modifiers, VS16,
// ZWJ sequences, flags, combining marks.
constexpr const char* kWideReply =
    "a 👍🏽\\nb 👍🏾 ⚠️ ❤️\\nc 👋🏻 👨‍👩‍👧 🇨🇳🇯🇵 "
    "café́ "
    "end";

TEST(Terminal, MeasuredDifferentlyCharactersStayOnTheirOwnRows) {
  ChatOptions options;
  options.standin_args = {
      "--body",
      std::string(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":")") +
          kWideReply + R"("},"finish_reason":"stop"}]})"};
  auto chat = StartChat(options);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());

  chat->Type("hi");
  chat->Keys("Enter");
  ASSERT_TRUE(chat->WaitForText("café́ end")) << Dump(chat->Screen());
  ExpectFrameInPlace(*chat, "🟢 smart · L1", "┃   1");

  // Typed into the input, too.
  chat->Type("x 👍🏽👋🏻 ❤️ 👨‍👩‍👧 y");
  ASSERT_TRUE(chat->WaitForText(" y")) << Dump(chat->Screen());
  ExpectFrameInPlace(*chat, "🟢 smart · L1", "x 👍🏽👋🏻");

  // A full repaint (a size change there and back) draws the same frame.
  chat->Resize(100, 39);
  ASSERT_TRUE(WaitFor([&] { return chat->Screen().size() == 39u; }));
  chat->Resize(100, 40);
  ASSERT_TRUE(WaitFor([&] {
    const auto screen = chat->Screen();
    return screen.size() == 40u && screen[34].rfind("────", 0) == 0;
  })) << Dump(chat->Screen());
  ExpectFrameInPlace(*chat, "🟢 smart · L1", "x 👍🏽👋🏻");

  chat->Keys("C-c");
  ASSERT_TRUE(chat->WaitForExit());
  EXPECT_EQ(chat->ExitStatus(), 0);
}

// Stopped by Ctrl+Z or by SIGTSTP from outside, the chat gives the shell a
// sane terminal; after `fg` it is set up again and drawn whole.
TEST(Terminal, StopAndContinueGiveTheShellAndThenTheChatBack) {
  struct Case {
    const char* name;
    std::function<void(ChatSession&)> stop;
  };
  const std::vector<Case> cases = {
      {"ctrl+z", [](ChatSession& chat) { chat.Keys("C-z"); }},
      {"kill -TSTP", [](ChatSession& chat) { ASSERT_EQ(::kill(chat.ChatPid(), SIGTSTP), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatOptions options;
    options.launch = ChatOptions::Launch::kJobControlShell;
    auto chat = StartChat(options);
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
    ASSERT_GT(chat->ChatPid(), 0);

    c.stop(*chat);
    ASSERT_TRUE(chat->WaitForText("Stopped")) << Dump(chat->Screen());
    EXPECT_EQ(chat->PaneFlags({"alternate_on", "mouse_any_flag", "cursor_flag", "wrap_flag"}),
              "alternate_on=0 mouse_any_flag=0 cursor_flag=1 wrap_flag=1");
    // The shell reads a line as usual.
    chat->Type("echo shell-$((40+2))");
    chat->Keys("Enter");
    ASSERT_TRUE(chat->WaitForText("shell-42")) << Dump(chat->Screen());

    chat->Type("fg");
    chat->Keys("Enter");
    ASSERT_TRUE(WaitFor([&] {
      const auto screen = chat->Screen();
      return screen[0].find("智能 AI 编码助手") != std::string::npos &&
             screen[35].find("/// 等待第一次调用") != std::string::npos;
    })) << Dump(chat->Screen());
    EXPECT_EQ(chat->PaneFlags({"alternate_on", "mouse_any_flag", "cursor_flag", "wrap_flag"}),
              "alternate_on=1 mouse_any_flag=1 cursor_flag=0 wrap_flag=0");
    const std::string shown = Dump(chat->Screen());
    EXPECT_EQ(shown.find("shell-42"), std::string::npos) << "the whole frame is drawn\n" << shown;
    // Raw again: Enter sends.
    chat->Type("after fg");
    chat->Keys("Enter");
    ASSERT_TRUE(chat->WaitForText("收到: after fg")) << Dump(chat->Screen());
    chat->Keys("C-c");
    ASSERT_TRUE(WaitFor([&] { return chat->ChatPid() == 0; })) << chat->ChatPid() << "\n"
                                                               << Dump(chat->Screen());
    chat->Type("echo status-$?");
    chat->Keys("Enter");
    EXPECT_TRUE(chat->WaitForText("status-0")) << Dump(chat->Screen());
  }
}

// Under setsid the terminal is not the chat's controlling terminal, so no
// SIGWINCH comes; the size is noticed anyway.
TEST(Terminal, ResizeIsNoticedWithoutAControllingTerminal) {
  ChatOptions options;
  options.launch = ChatOptions::Launch::kNoControllingTerminal;
  auto chat = StartChat(options);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
  chat->Resize(80, 30);
  std::vector<std::string> screen;
  ASSERT_TRUE(WaitFor([&] {
    screen = chat->Screen();
    return screen.size() == 30u && screen[25].find("/// 等待第一次调用") != std::string::npos;
  })) << Dump(chat->Screen());
  EXPECT_EQ(screen[24].size(), std::string("─").size() * 80) << Dump(screen);
  chat->Keys("C-c");
  ASSERT_TRUE(chat->WaitForExit());
  EXPECT_EQ(chat->ExitStatus(), 0);
}

// Under setsid the chat's process group is orphaned: the kernel would drop
// a stop, so Ctrl+Z gives the terminal back and takes it over at once, and
// the chat stays usable.
TEST(Terminal, CtrlZInAnOrphanedGroupKeepsTheChatUsable) {
  ChatOptions options;
  options.launch = ChatOptions::Launch::kNoControllingTerminal;
  auto chat = StartChat(options);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
  chat->Keys("C-z");
  chat->Type("still here");
  chat->Keys("Enter");
  ASSERT_TRUE(chat->WaitForText("收到: still here")) << Dump(chat->Screen());
  EXPECT_EQ(chat->PaneFlags({"alternate_on"}), "alternate_on=1");
  chat->Keys("C-c");
  ASSERT_TRUE(chat->WaitForExit());
  EXPECT_EQ(chat->ExitStatus(), 0);
}

// Fault guarded: without a controlling terminal no SIGHUP comes when the
// terminal goes away, and the chat ran on with nobody to see it.
TEST(Terminal, EndsWhenItsTerminalGoesAwayWithoutAControllingTerminal) {
  ChatOptions options;
  options.launch = ChatOptions::Launch::kNoControllingTerminal;
  auto chat = StartChat(options);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
  ASSERT_GT(chat->ChatPid(), 0);
  chat->CloseTerminal();
  EXPECT_TRUE(WaitFor([&] { return chat->ChatPid() == 0; }));
}

// With tmux's extended keys the chat's keyboard request is honoured; Enter
// still sends, and Ctrl+C and Ctrl+D quit in every form a terminal sends
// them once asked for unambiguous keys.
TEST(Terminal, ExtendedKeysKeepEnterAndTheQuitKeys) {
  struct Case {
    const char* name;
    std::function<void(ChatSession&)> quit;
  };
  const std::vector<Case> cases = {
      {"C-c from tmux", [](ChatSession& chat) { chat.Keys("C-c"); }},
      {"C-d from tmux", [](ChatSession& chat) { chat.Keys("C-d"); }},
      {"ctrl+c, keyboard protocol", [](ChatSession& chat) { chat.SendBytes("\x1b[99;5u"); }},
      {"ctrl+d, modifyOtherKeys", [](ChatSession& chat) { chat.SendBytes("\x1b[27;5;100~"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatOptions options;
    options.tmux_options = "set -s extended-keys on";
    auto chat = StartChat(options);
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
    chat->Type("plain enter");
    chat->Keys("Enter");
    ASSERT_TRUE(chat->WaitForText("收到: plain enter")) << Dump(chat->Screen());
    c.quit(*chat);
    ASSERT_TRUE(chat->WaitForExit()) << Dump(chat->Screen());
    EXPECT_EQ(chat->ExitStatus(), 0);
  }
}

}  // namespace
}  // namespace vantler::e2e
