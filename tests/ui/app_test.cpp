// The chat screen as a model: events go into App::Update, and the state, the
// commands (identified by the messages they produce) and the frame come out.
// A loopback server stands in for the gateway's balance endpoint; no secret
// store is reachable, so a chat request fails with "未登录".
#include "ui/app.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fakes/keyring.hpp"
#include "session/session.hpp"
#include "support/wait.hpp"
#include "text/width.hpp"
#include "tui/components/spinner.hpp"
#include "tui/components/textarea.hpp"

namespace vantler::ui {
namespace {

using namespace std::chrono_literals;

// What kind of message a command produced.
std::string KindOf(const tui::Msg& msg) {
  if (!msg.has_value()) return "none";
  if (std::any_cast<llmResponseMsg>(&msg) || std::any_cast<errMsg>(&msg)) return "send";
  if (std::any_cast<accountInfoMsg>(&msg)) return "balance";
  if (std::any_cast<tui::SpinnerTickMsg>(&msg)) return "spinner";
  if (std::any_cast<tui::CursorBlinkMsg>(&msg)) return "blink";
  if (std::any_cast<tui::QuitMsg>(&msg)) return "quit";
  return "other";
}

// Runs a command (each part of a batch in list order) and returns the
// messages it produced.
std::vector<tui::Msg> RunAll(const tui::Cmd& cmd) {
  std::vector<tui::Msg> out;
  if (!cmd) return out;
  tui::Msg msg = cmd();
  if (auto* batch = std::any_cast<tui::BatchMsg>(&msg)) {
    for (const tui::Cmd& part : batch->cmds) out.push_back(part ? part() : tui::Msg{});
  } else {
    out.push_back(std::move(msg));
  }
  return out;
}

std::vector<std::string> Kinds(const std::vector<tui::Msg>& msgs) {
  std::vector<std::string> kinds;
  for (const auto& m : msgs) kinds.push_back(KindOf(m));
  return kinds;
}

template <class T>
const T* Find(const std::vector<tui::Msg>& msgs) {
  for (const auto& m : msgs) {
    if (const T* found = std::any_cast<T>(&m)) return found;
  }
  return nullptr;
}

// Frame text without escape sequences.
std::string Plain(std::string_view styled) {
  std::string out;
  for (size_t i = 0; i < styled.size();) {
    if (styled[i] == '\x1b') {
      i += text::EscapeLength(styled, i);
    } else {
      out.push_back(styled[i++]);
    }
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

tui::KeyMsg Key(std::string name) { return tui::KeyMsg{std::move(name), ""}; }

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("vantler-ui-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    // No secret store: chat requests fail before anything is sent.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);

    server_.Get("/api/v1/account/balance", [this](const httplib::Request&, httplib::Response& res) {
      if (balance_fails_) {
        res.status = 500;
        res.set_content("balance service down", "text/plain");
        return;
      }
      res.set_content(R"({"email":"a@b.c","balance_cents":12345,"plan":"pro","quota_used":30,)"
                      R"("quota_total":100,"quota_reset_at":"x"})",
                      "application/json");
    });
    server_.Post("/v1/chat/completions",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::string reply;
                   {
                     std::lock_guard lock(mu_);
                     chat_bodies_.push_back(req.body);
                     reply = chat_reply_;
                   }
                   res.set_header("X-Route-Strategy", "arbitrage");
                   res.set_header("X-Route-Tier", "L2");
                   res.set_header("X-Actual-Model", "m9");
                   res.set_header("X-Cost-Cents", "42");
                   res.set_header("X-Latency-Ms", "7");
                   res.set_content(reply, "application/json");
                 });
    server_.set_keep_alive_max_count(1);  // no idle connection holds up stop()
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that is already running.
    ASSERT_TRUE(vantler::testing::WaitUntil([&] { return server_.is_running(); }));
    cfg_ = config::DefaultConfig();
    cfg_.Auth.BaseURL = "http://127.0.0.1:" + std::to_string(port);
    cfg_.Defaults.Model = "m-test";
    NewScreen();
  }

  void TearDown() override {
    app_.reset();
    server_.stop();
    server_thread_.join();
    std::filesystem::remove_all(home_);
  }

  void NewScreen(tui::ColorProfile profile = tui::ColorProfile::kTrueColor) {
    AppOptions options;
    options.profile = profile;
    options.spinner_interval = 2ms;
    options.blink_interval = 2ms;
    options.request_timeout = 5s;
    app_ = NewApp(cfg_, options);
  }

  std::vector<tui::Msg> Send(const tui::Msg& msg) { return RunAll(app_->Update(msg)); }

  void Type(const std::string& text) { app_->Update(tui::PasteMsg{text}); }

  // Types `text`, presses enter and hands the send command's result back.
  void Exchange(const std::string& text) {
    Type(text);
    auto msgs = Send(Key("enter"));
    const auto* failure = Find<errMsg>(msgs);
    ASSERT_NE(failure, nullptr);
    Send(*failure);
  }

  std::vector<std::string> SessionRoles() const {
    std::vector<std::string> roles;
    for (const auto& m : app_->session()->Messages()) roles.push_back(m.Role + ":" + m.Content);
    return roles;
  }

  std::mutex mu_;
  std::vector<std::string> chat_bodies_;
  std::string chat_reply_ = R"({"id":"r1","choices":[{"index":0,"message":{"role":"assistant",)"
                            R"("content":"pong"},"finish_reason":"stop"}]})";
  static inline int counter_ = 0;
  std::filesystem::path home_;
  httplib::Server server_;
  std::thread server_thread_;
  std::atomic<bool> balance_fails_{false};
  config::Config cfg_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, InitializingBeforeTheFirstWindowSize) {
  EXPECT_EQ(app_->View(), "Initializing...");
  EXPECT_EQ(app_->width(), 0);
  EXPECT_EQ(app_->viewport().Width(), 80);
  EXPECT_EQ(app_->viewport().Height(), 20);
  EXPECT_EQ(app_->input().Height(), 3);
}

TEST_F(AppTest, InitBatchesSpinnerBlinkAndBalanceInOrder) {
  const auto msgs = RunAll(app_->Init());
  EXPECT_EQ(Kinds(msgs), (std::vector<std::string>{"spinner", "blink", "balance"}));
  const auto* account = Find<accountInfoMsg>(msgs);
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->info->BalanceCents, 12345);
}

TEST_F(AppTest, WindowSizeSizesInputAndViewport) {
  Send(tui::WindowSizeMsg{100, 40});
  EXPECT_EQ(app_->input().Width(), 96);
  EXPECT_EQ(app_->viewport().Width(), 96);
  EXPECT_EQ(app_->viewport().Height(), 31);
  EXPECT_TRUE(app_->messages().empty()) << "a resize renders nothing";
}

TEST_F(AppTest, FrameStacksItsPiecesIntoHeightMinusOneLines) {
  Send(tui::WindowSizeMsg{100, 40});
  auto lines = Lines(Plain(app_->View()));
  ASSERT_EQ(lines.size(), 39u);
  EXPECT_NE(lines[0].find("⚡ vantler · 智能 AI 编码助手"), std::string::npos);
  EXPECT_NE(lines[1].find("Loading account info…"), std::string::npos);
  EXPECT_EQ(lines[2].find("────"), 0u);
  EXPECT_EQ(lines[34].find("────"), 0u);
  EXPECT_NE(lines[35].find("/// 等待第一次调用"), std::string::npos);
  EXPECT_NE(lines[36].find("输入消息..."), std::string::npos);
  for (const auto& line : lines) EXPECT_LE(text::Width(line), 100) << line;

  Type("hello");
  Send(Key("enter"));
  lines = Lines(Plain(app_->View()));
  ASSERT_EQ(lines.size(), 37u) << "the spinner line replaces the input";
  EXPECT_NE(lines[36].find(" 思考中…"), std::string::npos) << lines[36];
  EXPECT_NE(lines[36].find("⣾"), std::string::npos) << lines[36];
}

TEST_F(AppTest, EnterRules) {
  struct Case {
    const char* input;
    const char* sent;  // nullptr: nothing is sent
  };
  const Case cases[] = {
      {"", nullptr},
      {"  \t \n ", nullptr},
      {"\u3000\u00a0\u2003", nullptr},
      {" \t hello\n\u3000", "hello"},
      {"\u00a0多行\n文本 ", "多行\n文本"},
  };
  for (const Case& c : cases) {
    NewScreen();
    Send(tui::WindowSizeMsg{100, 40});
    Type(c.input);
    const std::string typed = app_->input().Value();
    const auto msgs = Send(Key("enter"));
    if (!c.sent) {
      EXPECT_TRUE(app_->messages().empty()) << c.input;
      EXPECT_FALSE(app_->loading());
      EXPECT_EQ(Find<errMsg>(msgs), nullptr);
      EXPECT_EQ(app_->input().Value(), typed + "\n") << "the input gains a break";
      continue;
    }
    ASSERT_EQ(app_->messages().size(), 1u) << c.input;
    EXPECT_EQ(app_->messages()[0].Role, "user");
    EXPECT_EQ(app_->messages()[0].Content, c.sent);
    EXPECT_EQ(SessionRoles(), (std::vector<std::string>{std::string("user:") + c.sent}));
    EXPECT_TRUE(app_->loading());
    EXPECT_EQ(app_->input().Value(), "\n") << "reset, then the key's own line break";
    const auto kinds = Kinds(msgs);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "send");
    EXPECT_EQ(kinds[1], "spinner");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "balance"), 0);
  }
}

TEST_F(AppTest, LineBreakKeysInsertABreakAndSendNothing) {
  for (const char* key : {"shift+enter", "alt+enter", "ctrl+j"}) {
    NewScreen();
    Send(tui::WindowSizeMsg{100, 40});
    Type("ab");
    const auto msgs = Send(Key(key));
    EXPECT_TRUE(app_->messages().empty()) << key;
    EXPECT_FALSE(app_->loading()) << key;
    EXPECT_EQ(app_->input().Value(), "ab\n") << key;
    const auto kinds = Kinds(msgs);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "send"), 0) << key;
  }
}

// True when an SGR sequence in `frame` sets a foreground or background colour.
bool HasColour(std::string_view frame) {
  for (size_t i = frame.find("\x1b["); i != std::string_view::npos;
       i = frame.find("\x1b[", i + 1)) {
    const size_t length = text::EscapeLength(frame, i);
    const std::string_view sequence = frame.substr(i, length);
    if (!text::IsSGR(sequence)) continue;
    size_t at = 2;
    while (at < sequence.size() - 1) {
      const size_t end = sequence.find_first_of(";:m", at);
      const int param = std::atoi(std::string(sequence.substr(at, end - at)).c_str());
      if ((param >= 30 && param <= 49) || (param >= 90 && param <= 107)) return true;
      at = end + 1;
    }
  }
  return false;
}

// Fixed fault: the input's line numbers and placeholder were written in
// 24-bit colour whatever the profile.
TEST_F(AppTest, NoColourProfileGivesAFrameWithoutColour) {
  NewScreen(tui::ColorProfile::kNoColor);
  Send(tui::WindowSizeMsg{100, 40});
  EXPECT_FALSE(HasColour(app_->View())) << "placeholder";
  Type("hello\nworld");
  EXPECT_FALSE(HasColour(app_->View())) << "line numbers";
  NewScreen(tui::ColorProfile::kTrueColor);
  Send(tui::WindowSizeMsg{100, 40});
  EXPECT_TRUE(HasColour(app_->View()));
}

TEST_F(AppTest, EnterWhileLoadingSendsNothing) {
  Send(tui::WindowSizeMsg{100, 40});
  Type("first");
  Send(Key("enter"));
  Type("second");
  const auto msgs = Send(Key("enter"));
  EXPECT_EQ(Find<errMsg>(msgs), nullptr);
  EXPECT_EQ(app_->messages().size(), 1u);
  EXPECT_EQ(app_->input().Value(), "\nsecond\n");
  EXPECT_TRUE(app_->loading());
}

TEST_F(AppTest, FailedRequestBecomesASystemEntryOnly) {
  Send(tui::WindowSizeMsg{100, 40});
  Type("hello");
  const auto sent = Send(Key("enter"));
  const auto* failure = Find<errMsg>(sent);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->err.text(), "未登录");
  const auto after = Send(*failure);
  EXPECT_FALSE(app_->loading());
  ASSERT_TRUE(app_->err().has_value());
  ASSERT_EQ(app_->messages().size(), 2u);
  EXPECT_EQ(app_->messages()[1].Role, "system");
  EXPECT_EQ(app_->messages()[1].Content, "❌ 错误:未登录");
  EXPECT_EQ(app_->messages()[1].Trace, nullptr);
  EXPECT_EQ(SessionRoles(), (std::vector<std::string>{"user:hello"}));
  const auto after_kinds = Kinds(after);
  EXPECT_EQ(std::count(after_kinds.begin(), after_kinds.end(), "balance"), 0);
  EXPECT_NE(Plain(app_->View()).find("/// 等待第一次调用"), std::string::npos);

  // The next request carries both user texts.
  Type("again");
  Send(Key("enter"));
  const auto api = app_->session()->AsAPIMessages();
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(api[0].Content, "hello");
  EXPECT_EQ(api[1].Content, "again");
}

TEST_F(AppTest, ReplyAppendsSetsTraceAndAsksForTheBalance) {
  Send(tui::WindowSizeMsg{100, 40});
  Type("hello");
  Send(Key("enter"));
  auto trace = std::make_shared<const client::RouteTrace>(
      client::RouteTrace{"arbitrage", "L3", "m1", 123456, 850});
  const auto msgs = Send(llmResponseMsg{"", trace});  // a reply without choices
  EXPECT_FALSE(app_->loading());
  ASSERT_EQ(app_->messages().size(), 2u);
  EXPECT_EQ(app_->messages()[1].Role, "assistant");
  EXPECT_EQ(app_->messages()[1].Content, "");
  EXPECT_EQ(app_->messages()[1].Trace, trace);
  EXPECT_EQ(SessionRoles(), (std::vector<std::string>{"user:hello", "assistant:"}));
  EXPECT_EQ(app_->traceBar().trace(), trace);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(KindOf(msgs[0]), "balance");
  EXPECT_NE(Plain(app_->View()).find("⚡ arbitrage · L3 · → m1 · 💰 ¥12.3456 · ⏱ 850ms"),
            std::string::npos);

  // The input still holds the line break of the send; the next text is sent
  // trimmed.
  Type("next");
  Send(Key("enter"));
  EXPECT_EQ(app_->messages().back().Content, "next");
}

TEST_F(AppTest, BalanceUpdatesTheStatusBarAndFailuresAreSilent) {
  Send(tui::WindowSizeMsg{100, 40});
  balance_fails_ = true;
  const auto failed = RunAll(app_->fetchAccountInfo());
  EXPECT_EQ(Kinds(failed), (std::vector<std::string>{"none"}));
  EXPECT_NE(Plain(app_->View()).find("Loading account info…"), std::string::npos);

  balance_fails_ = false;
  const auto ok = RunAll(app_->fetchAccountInfo());
  ASSERT_NE(Find<accountInfoMsg>(ok), nullptr);
  Send(ok[0]);
  const std::string frame = Plain(app_->View());
  EXPECT_NE(frame.find("💰 ¥123.45 │ 📦 pro [███░░░░░░░░░] 30/100"), std::string::npos) << frame;
  EXPECT_NE(frame.find("🤖 m-test │ vantler.ai"), std::string::npos);
}

TEST_F(AppTest, ResizeKeepsTheOldWrappingUntilTheNextEntry) {
  Send(tui::WindowSizeMsg{40, 20});
  const std::string long_text(60, 'x');
  Type(long_text);
  Send(Key("enter"));
  // 60 characters at 36 columns less padding: label and two body lines.
  EXPECT_EQ(app_->viewport().TotalLineCount(), 3);

  Send(tui::WindowSizeMsg{90, 20});
  EXPECT_EQ(app_->input().Width(), 86);
  EXPECT_EQ(app_->viewport().Width(), 86);
  EXPECT_EQ(app_->viewport().Height(), 11);
  EXPECT_EQ(app_->viewport().TotalLineCount(), 3) << "old wrapping kept";

  Send(errMsg{core::Error("boom")});
  // Now everything is rendered at 86: one body line each.
  EXPECT_EQ(app_->viewport().TotalLineCount(), 4);
}

// With a token in a private keyring, the send command really talks to the
// loopback gateway.
class SignedInAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    std::string error;
    keyring_ =
        testing::PrivateKeyring::Start(testing::PrivateKeyring::Provider::kGnomeKeyring, &error);
    ASSERT_NE(keyring_, nullptr) << error;
    ASSERT_EQ(testing::RunShell("printf tok-ui | secret-tool store --label=vantler service "
                                "vantler-cli username default")
                  .status,
              0);
    NewScreen();
  }
  void TearDown() override {
    AppTest::TearDown();
    keyring_.reset();
  }
  std::unique_ptr<testing::PrivateKeyring> keyring_;
};

TEST_F(SignedInAppTest, SendCarriesTheConversationAndTheReplyComesBack) {
  cfg_.Routing.PureMode = true;
  Send(tui::WindowSizeMsg{100, 40});
  Type("ping <1>");
  const auto msgs = Send(Key("enter"));
  const auto* reply = Find<llmResponseMsg>(msgs);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Content, "pong");
  ASSERT_NE(reply->Trace, nullptr);
  EXPECT_EQ(*reply->Trace, (client::RouteTrace{"arbitrage", "L2", "m9", 42, 7}));
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(chat_bodies_.size(), 1u);
    EXPECT_EQ(chat_bodies_[0],
              R"({"model":"m-test","messages":[{"role":"user","content":"ping \u003c1\u003e"}],)"
              R"("vantler":{"pure_mode":true}})");
  }

  // A reply without choices: an empty assistant entry and message.
  {
    std::lock_guard lock(mu_);
    chat_reply_ = R"({"id":"r2","choices":[]})";
  }
  Send(*reply);
  Type("again");
  const auto second = Send(Key("enter"));
  const auto* empty = Find<llmResponseMsg>(second);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Content, "");
  const auto after = Send(*empty);
  EXPECT_EQ(KindOf(after.at(0)), "balance");
  EXPECT_EQ(app_->messages().back().Role, "assistant");
  EXPECT_EQ(app_->messages().back().Content, "");
  EXPECT_EQ(SessionRoles(), (std::vector<std::string>{"user:ping <1>", "assistant:pong",
                                                      "user:again", "assistant:"}));
}

TEST_F(AppTest, QuitKeysQuitAtOnceAndReachNoComponent) {
  for (const char* key : {"ctrl+c", "ctrl+d"}) {
    for (bool loading : {false, true}) {
      NewScreen();
      Send(tui::WindowSizeMsg{100, 12});
      for (int i = 0; i < 4; ++i) Exchange("line " + std::to_string(i));
      if (loading) {
        Type("pending");
        Send(Key("enter"));
      }
      Type("typed");
      app_->Update(Key("pgup"));
      const int offset = app_->viewport().YOffset();
      const std::string value = app_->input().Value();
      const auto msgs = RunAll(app_->Update(Key(key)));
      EXPECT_EQ(Kinds(msgs), (std::vector<std::string>{"quit"})) << key;
      EXPECT_EQ(app_->viewport().YOffset(), offset) << key;
      EXPECT_EQ(app_->input().Value(), value) << key;
    }
  }
}

TEST_F(AppTest, SpinnerTickComesFirstAndKeepsTheAnimationGoing) {
  const auto init = RunAll(app_->Init());
  const auto* tick = Find<tui::SpinnerTickMsg>(init);
  ASSERT_NE(tick, nullptr);
  const int frame = app_->spinner().frame();
  const auto next = Send(*tick);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(KindOf(next[0]), "spinner");
  EXPECT_EQ(app_->spinner().frame(), (frame + 1) % 8);
  // A stale tick is ignored.
  const auto stale = Send(*tick);
  EXPECT_EQ(app_->spinner().frame(), (frame + 1) % 8);
  EXPECT_TRUE(stale.empty() || KindOf(stale[0]) != "spinner");
}

TEST_F(AppTest, KeysReachBothTheInputAndTheViewport) {
  Send(tui::WindowSizeMsg{60, 12});
  for (int i = 0; i < 4; ++i) Exchange("entry " + std::to_string(i));
  ASSERT_TRUE(app_->viewport().AtBottom());
  const int bottom = app_->viewport().YOffset();
  app_->Update(tui::KeyMsg{"k", "k"});
  EXPECT_EQ(app_->viewport().YOffset(), bottom - 1);
  EXPECT_EQ(app_->input().Value(), "\nk");
}

TEST_F(AppTest, OutsideTextNeverReachesTheTerminalRaw) {
  Send(tui::WindowSizeMsg{100, 40});
  Type("hi");
  Send(Key("enter"));
  auto trace = std::make_shared<const client::RouteTrace>(
      client::RouteTrace{"smart\x1b[2J", "L1", "m\x1b]52;c;aGk=\x07", 1, 2});
  Send(llmResponseMsg{"reply \x1b]0;title\x07 \x1b[H\x1b[2J done", trace});
  Send(errMsg{core::Error("API 错误 500: \x1b[31mred\x1b[0m\x90")});
  const std::string frame = app_->View();
  // Only SGR sequences may remain.
  for (size_t i = 0; i < frame.size();) {
    if (frame[i] == '\x1b') {
      const size_t len = text::EscapeLength(frame, i);
      ASSERT_TRUE(text::IsSGR(std::string_view(frame).substr(i, len)))
          << "at " << i << ": " << Plain(frame.substr(i, 20));
      i += len;
      continue;
    }
    ASSERT_NE(frame[i], '\x07');
    ++i;
  }
  EXPECT_NE(Plain(frame).find("reply ␛]0;title␇ ␛[H␛[2J done"), std::string::npos);
}

}  // namespace
}  // namespace vantler::ui
