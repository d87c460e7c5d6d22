// The chat as a user drives it: the real binary in tmux, the local gateway
// stand-in (whose record file shows the exact requests), and a real
// gnome-keyring on a private bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e/harness.hpp"
#include "tui/vterm_screen.hpp"

namespace vantler::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Uses EXPECT because a fatal ASSERT works only in a function returning void. A failed start
// therefore comes back as nullptr, and each test must ASSERT_NE the result before using it.
std::unique_ptr<ChatSession> StartChat(const ChatOptions& options) {
  std::string error;
  auto chat = ChatSession::Start(options, &error);
  EXPECT_NE(chat, nullptr) << error;
  return chat;
}

// Keeps the record's order and drops requests to other paths, so a size of 2 means two chat calls,
// whatever else was recorded.
std::vector<Json> ChatRequests(const ChatSession& chat) {
  std::vector<Json> out;
  for (const auto& line : chat.Requests()) {
    Json request = Json::parse(line);
    if (request["path"] == "/v1/chat/completions") out.push_back(request);
  }
  return out;
}

// Reads `headers` as an array of [name, value] pairs and returns every match. Comparing the result
// with a one-element vector thus also proves that the header was sent just once.
std::vector<std::string> HeaderValues(const Json& request, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& pair : request["headers"]) {
    std::string key = pair[0];
    // Header names are case-insensitive, so the recorded key is folded; `name` is not, and must be
    // passed in lower case.
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    if (key == name) values.push_back(pair[1]);
  }
  return values;
}

std::string Dump(const std::vector<std::string>& screen) {
  std::string out;
  for (const auto& row : screen) out += row + "\n";
  return out;
}

TEST(Chat, FirstFrameExchangeResizeAndQuit) {
  ChatOptions options;
  options.project_memory = "项目说明 <rules> & more";
  auto chat = StartChat(options);
  ASSERT_NE(chat, nullptr);
  // The rows below are checked once, without retrying, so the balance has to be on screen first.
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());

  auto screen = chat->Screen();
  // The default height of ChatOptions. Rows count from 0, so the last one is 39.
  ASSERT_EQ(screen.size(), 40u);
  EXPECT_NE(screen[0].find("⚡ vantler · 智能 AI 编码助手"), std::string::npos);
  EXPECT_NE(screen[1].find("💰 ¥1288.00 │ 📦 pro [███░░░░░░░░░] 30/100"), std::string::npos);
  EXPECT_NE(screen[1].find("🤖 claude-opus-4-7 │ vantler.ai"), std::string::npos);
  // `rfind(text, 0) == 0` asks whether the row starts with the text.
  EXPECT_EQ(screen[2].rfind("────", 0), 0u);
  EXPECT_EQ(screen[34].rfind("────", 0), 0u);
  EXPECT_NE(screen[35].find("/// 等待第一次调用,路由 trace 将显示在这里"), std::string::npos);
  EXPECT_NE(screen[36].find("输入消息..."), std::string::npos) << Dump(screen);
  EXPECT_EQ(screen[39], "");

  chat->Type("hello <&> 你好");
  chat->Keys("Enter");
  ASSERT_TRUE(chat->WaitForText("收到: hello <&> 你好")) << Dump(chat->Screen());
  // The reply costs 0.12, so the balance has to go from 1288.00 to 1287.88 and the plan's count
  // from 30 to 31.
  ASSERT_TRUE(
      chat->WaitForText("🟢 smart · L1 · → vantler-lite-1 · 💰 ¥0.1200 · ⏱ 240ms"))
      << Dump(chat->Screen());
  // The balance is asked for again after the reply.
  ASSERT_TRUE(chat->WaitForText("💰 ¥1287.88 │ 📦 pro [███░░░░░░░░░] 31/100"))
      << Dump(chat->Screen());

  const auto requests = ChatRequests(*chat);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  // The project memory goes first, as the system message, inside the
  // session's fixed wording.
  const std::string body = requests[0]["body"];
  // Compared as raw text, since parsing would hide the order of the keys and the way characters
  // are escaped.
  EXPECT_EQ(body.rfind(R"({"model":"claude-opus-4-7","messages":[{"role":"system","content":")", 0),
            0u)
      << body;
  EXPECT_NE(body.find(R"(项目说明 \u003crules\u003e \u0026 more)"), std::string::npos) << body;
  const std::string user = R"(},{"role":"user","content":"hello \u003c\u0026\u003e 你好"}]})";
  // The `min` keeps the start offset from wrapping round when the body is shorter than the
  // expected ending: the whole body is then compared and shown, where substr would have thrown.
  EXPECT_EQ(body.substr(body.size() - std::min(body.size(), user.size())), user) << body;
  EXPECT_EQ(HeaderValues(requests[0], "authorization"), std::vector<std::string>{"Bearer tok-e2e"});
  EXPECT_EQ(HeaderValues(requests[0], "content-type"),
            std::vector<std::string>{"application/json"});
  EXPECT_EQ(HeaderValues(requests[0], "user-agent"), std::vector<std::string>{"vantler-cli/0.2.0"});

  // Colours as a terminal shows them.
  testing::VtermScreen cells(40, 100);
  std::string captured = chat->ScreenWithEscapes();
  if (!captured.empty() && captured.back() == '\n') captured.pop_back();  // no scroll
  cells.FeedLines(captured);
  EXPECT_EQ(cells.Fg(35, 4), tui::Color::Hex("#10B981")) << "smart";
  // Column 99 is the last of 100, so the background must be painted up to the right edge, past the
  // text.
  EXPECT_EQ(cells.Bg(1, 99), tui::Color::Hex("#13181F")) << "status bar background";

  chat->Resize(80, 30);
  // The lambda fills the outer `screen`, so the checks after it look at the very frame that met
  // the condition. The size is tested first because row 25 may not exist yet. The layout hangs
  // from the bottom: the rule stood at 40 - 6 = 34 and now belongs at 30 - 6 = 24.
  ASSERT_TRUE(WaitFor([&] {
    screen = chat->Screen();
    return screen.size() == 30u && screen[25].find("🟢 smart") != std::string::npos;
  })) << Dump(chat->Screen());
  EXPECT_EQ(screen[24].rfind("────", 0), 0u);
  // size() counts bytes: the rule character takes three in UTF-8, so 80 columns make 240.
  EXPECT_EQ(screen[24].size(), std::string("─").size() * 80);

  chat->Keys("C-c");
  ASSERT_TRUE(chat->WaitForExit());
  EXPECT_EQ(chat->ExitStatus(), 0);
  screen = chat->Screen();
  // The run script printed this marker before the chat started, so seeing it in row 0 shows that
  // the earlier screen was restored.
  EXPECT_EQ(screen[0], "BEFORE-CHAT") << Dump(screen);
  EXPECT_EQ(Dump(screen).find("智能 AI 编码助手"), std::string::npos)
      << "the shell's screen is back";
}

// Every exchange reads the token twice (the request and the balance after
// it); the chat reads it over the one bus connection it opened at its start.
// It used to open a connection per read: 102 for 50 exchanges.
TEST(Chat, ManyExchangesOverOneBusConnection) {
  auto chat = StartChat(ChatOptions{});
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
  // Taken once the first balance is shown, so the connection opened at the start is not counted as
  // growth.
  const int before = testing::PrivateKeyring::ConnectionsSoFar();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 10; ++i) {
    // A different text each time, so that an earlier reply still on screen can't satisfy the wait.
    // The count starts at 30 and goes from 31 at i = 0 to 40 at i = 9.
    const std::string text = "exchange " + std::to_string(i);
    chat->Type(text);
    chat->Keys("Enter");
    ASSERT_TRUE(chat->WaitForText("收到: " + text)) << Dump(chat->Screen());
    // The balance read after the reply: the plan's count has moved on.
    ASSERT_TRUE(chat->WaitForText(" " + std::to_string(31 + i) + "/100")) << Dump(chat->Screen());
  }
  // Less the asking connection itself.
  EXPECT_EQ(testing::PrivateKeyring::ConnectionsSoFar() - before - 1, 0);
  EXPECT_EQ(testing::PrivateKeyring::ConnectionsOf(chat->ChatPid()), 1);
  chat->Keys("C-c");
  ASSERT_TRUE(chat->WaitForExit());
}

TEST(Chat, PureModeAndAFailedRequest) {
  ChatOptions options;
  // The first chat request gets status 500 with the body "boom"; the second is answered normally.
  options.standin_args = {"--status", "500", "--body", "boom", "--fail-count", "1"};
  options.pure_mode = true;
  auto chat = StartChat(options);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("🤖 claude-opus-4-7 │ 🔒 pure │ vantler.ai"))
      << Dump(chat->Screen());

  chat->Type("one");
  chat->Keys("Enter");
  ASSERT_TRUE(chat->WaitForText("❌ 错误:API 错误 500: boom")) << Dump(chat->Screen());
  EXPECT_TRUE(chat->ScreenHas("/// 等待第一次调用")) << "the trace bar is unchanged";
  chat->Type("two");
  chat->Keys("Enter");
  ASSERT_TRUE(chat->WaitForText("收到: two")) << Dump(chat->Screen());
  ASSERT_TRUE(chat->WaitForText("🔒 pure · L2 · → vantler-pro-2")) << Dump(chat->Screen());

  const auto requests = ChatRequests(*chat);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"],
            R"({"model":"claude-opus-4-7","messages":[{"role":"user","content":"one"}],)"
            R"("vantler":{"pure_mode":true}})");
  // The failed message stays in the history: "one" is sent again ahead of "two", with no assistant
  // message between them.
  EXPECT_EQ(requests[1]["body"],
            R"({"model":"claude-opus-4-7","messages":[{"role":"user","content":"one"},)"
            R"({"role":"user","content":"two"}],"vantler":{"pure_mode":true}})");

  chat->Keys("C-d");
  ASSERT_TRUE(chat->WaitForExit());
  EXPECT_EQ(chat->ExitStatus(), 0);
}

TEST(Chat, LogsInFirstWhenNoTokenIsStored) {
  ChatOptions options;
  // Start then skips storing tok-e2e, so a token found later must come from the login.
  options.token = false;
  auto chat = StartChat(options);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("⚡ vantler · 智能 AI 编码助手")) << Dump(chat->Screen());
  EXPECT_EQ(chat->StoredToken().rfind("demo-token-", 0), 0u);
  std::ifstream config(chat->Home() + "/.vantler/config.yaml");
  std::stringstream text;
  text << config.rdbuf();
  // The indent and the line end are part of the match, which pins both the nesting and the
  // complete value.
  EXPECT_NE(text.str().find("    user_email: demo@vantler.ai\n"), std::string::npos) << text.str();

  chat->Keys("C-c");
  ASSERT_TRUE(chat->WaitForExit());
  EXPECT_EQ(chat->ExitStatus(), 0);
  const std::string shell = Dump(chat->Screen());
  const size_t marker = shell.find("BEFORE-CHAT");
  const size_t notice = shell.find("尚未登录,正在启动登录流程…");
  ASSERT_NE(notice, std::string::npos) << shell;
  // A missing marker fails here too, because npos is larger than any position.
  EXPECT_LT(marker, notice);
}

TEST(Chat, QuitWhileARequestIsUnderWayReturnsAtOnce) {
  ChatOptions options;
  // Thirty seconds also exceeds the ten-second default of the waits, so a chat that waited for its
  // reply could not pass.
  options.standin_args = {"--delay-ms", "30000"};
  auto chat = StartChat(options);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
  chat->Type("slow one");
  chat->Keys("Enter");
  ASSERT_TRUE(chat->WaitForText("思考中…")) << Dump(chat->Screen());
  chat->Keys("C-c");
  // Far less than the stand-in's delay: the request is not waited for.
  ASSERT_TRUE(chat->WaitForExit(8s));
  EXPECT_EQ(chat->ExitStatus(), 0);

  // The user's message reached the session file before the exit.
  bool saved = false;
  // Every session file is searched, as the test doesn't know the name; `saved ||` keeps an earlier
  // hit.
  for (const auto& entry :
       std::filesystem::directory_iterator(chat->Home() + "/.vantler/sessions")) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    saved = saved || text.str().find("slow one") != std::string::npos;
  }
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace vantler::e2e
