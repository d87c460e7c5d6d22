// The chat screen as a model: events go into App::Update, and the state, the
// commands (identified by the messages they produce) and the frame come out.
// An in-process gateway stands in for the real one (the end-to-end tests
// cover the HTTP path); unless a test sets a reply, a chat request fails
// with "未登录", as it does without a stored token.
#include "ui/app.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "session/session.hpp"
#include "text/width.hpp"
#include "tui/components/spinner.hpp"
#include "tui/components/textarea.hpp"

namespace vantler::ui {
namespace {

using namespace std::chrono_literals;

// What kind of message a command produced.
std::string KindOf(const tui::Msg& msg) {
  if (!msg.has_value()) return "none";
  // A reply and a failure both count as "send": either one shows that a chat request ran, whatever
  // its outcome.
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
    // An empty part still adds an empty message, so positions in the result match positions in the
    // batch. A batch inside a batch is not unpacked; KindOf would call it "other".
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

// Returns the first message whose type is exactly T, or nullptr. The pointer leads into `msgs`, so
// the caller must keep that vector in a variable for as long as it uses the result.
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
      // The loop moves on by this length, so it relies on EscapeLength returning at least 1 for a
      // string that starts with an escape.
      i += text::EscapeLength(styled, i);
    } else {
      out.push_back(styled[i++]);
    }
  }
  return out;
}

// Splits at line breaks and keeps empty lines, so the result has one more entry than the text has
// breaks: "a\n" gives "a" and "", and an empty text gives one empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    // On the last line `end` is npos; the count is then larger than what remains, and substr stops
    // at the end of the text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A key with a name but no text. A key that should also type a character needs the second field,
// as in KeyMsg{"k", "k"}.
tui::KeyMsg Key(std::string name) { return tui::KeyMsg{std::move(name), ""}; }

// The gateway in process: records the chat requests it gets and answers
// with what the test set. Requests run on the test's thread here, but the
// screen may call it from several threads, so the state is guarded.
class FakeGateway final : public client::Gateway {
 public:
  core::Result<client::ChatCompletionResponse> ChatCompletion(
      const client::Context&, const client::ChatCompletionRequest& request) const override {
    std::lock_guard lock(mu_);
    // Recorded before the answer is returned, so requests that fail are counted too. The method is
    // const in the interface, which is why the list and the mutex are mutable.
    requests_.push_back(request);
    return chat_reply_;
  }
  core::Result<client::AccountInfo> GetBalance(const client::Context&) const override {
    std::lock_guard lock(mu_);
    if (balance_fails_) return core::Fail("API 错误 500: balance service down");
    return client::AccountInfo{"a@b.c", 12345, "pro", 30, 100, "x"};
  }

  void AnswerChat(core::Result<client::ChatCompletionResponse> reply) {
    std::lock_guard lock(mu_);
    chat_reply_ = std::move(reply);
  }
  void FailBalance(bool fails) {
    std::lock_guard lock(mu_);
    balance_fails_ = fails;
  }
  // Returns a copy made under the lock, so a test can look through it while further requests are
  // recorded.
  std::vector<client::ChatCompletionRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<client::ChatCompletionRequest> requests_;
  core::Result<client::ChatCompletionResponse> chat_reply_ = core::Fail("未登录");
  bool balance_fails_ = false;
};

// A successful reply with one choice and a fixed trace;
// SendCarriesTheConversationAndTheReplyComesBack compares that trace field by field, so the two
// must change together.
client::ChatCompletionResponse Reply(std::string content) {
  client::ChatCompletionResponse response;
  response.ID = "r1";
  response.Choices.push_back({0, {"assistant", std::move(content)}, "stop"});
  response.Trace = std::make_shared<const client::RouteTrace>(
      client::RouteTrace{"arbitrage", "L2", "m9", 42, 7});
  return response;
}

// Gives each test a fresh app with its own home directory and a gateway that fails until told
// otherwise. Commands returned by Update do not run by themselves: Send runs them and returns
// their messages, and the test decides which of these go back into the app.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes that run at the same time, and the counter separates
    // the tests within one process.
    home_ = std::filesystem::temp_directory_path() /
            ("vantler-ui-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    cfg_ = config::DefaultConfig();
    cfg_.Auth.BaseURL = "http://127.0.0.1:9";
    cfg_.Defaults.Model = "m-test";
    // Comes last because the app is built from cfg_ and should find HOME already pointing at
    // home_.
    NewScreen();
  }

  void TearDown() override {
    // A background save still writing into home_ made remove_all fail with
    // "directory not empty"; let the saves finish first.
    if (app_ && app_->session()) app_->session()->WaitForSaves(10s);
    app_.reset();
    std::filesystem::remove_all(home_);
  }

  // Replaces the app but keeps cfg_ and gateway_, so requests recorded before the call are still
  // listed after it.
  void NewScreen(tui::ColorProfile profile = tui::ColorProfile::kTrueColor) {
    AppOptions options;
    options.profile = profile;
    // RunAll runs tick commands on the test's own thread, so short intervals keep the tests from
    // waiting long.
    options.spinner_interval = 2ms;
    options.blink_interval = 2ms;
    options.gateway = gateway_;
    app_ = NewApp(cfg_, options);
  }

  // Runs the commands but does not feed their messages back. After a sent text the app therefore
  // stays in the loading state until the test sends the reply or the error itself.
  std::vector<tui::Msg> Send(const tui::Msg& msg) { return RunAll(app_->Update(msg)); }

  // Pastes the text as one message, so a line break inside it is content and not a press of enter.
  // The command that Update returns is dropped.
  void Type(const std::string& text) { app_->Update(tui::PasteMsg{text}); }

  // Types `text`, presses enter and hands the send command's result back.
  void Exchange(const std::string& text) {
    Type(text);
    auto msgs = Send(Key("enter"));
    // Works only while the gateway fails: with a successful reply there is no errMsg and the
    // assertion stops this helper, though not the test that called it. A completed call leaves a
    // user entry and a system entry, loading off, and a lone line break in the input.
    const auto* failure = Find<errMsg>(msgs);
    ASSERT_NE(failure, nullptr);
    Send(*failure);
  }

  std::vector<std::string> SessionRoles() const {
    std::vector<std::string> roles;
    for (const auto& m : app_->session()->Messages()) roles.push_back(m.Role + ":" + m.Content);
    return roles;
  }

  // Static because GoogleTest makes a new fixture object for each test; an ordinary member would
  // start at 0 every time.
  static inline int counter_ = 0;
  std::filesystem::path home_;
  std::shared_ptr<FakeGateway> gateway_ = std::make_shared<FakeGateway>();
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
  // The order is part of the check, because RunAll keeps the order of the batch.
  EXPECT_EQ(Kinds(msgs), (std::vector<std::string>{"spinner", "blink", "balance"}));
  const auto* account = Find<accountInfoMsg>(msgs);
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->info->BalanceCents, 12345);
}

TEST_F(AppTest, WindowSizeSizesInputAndViewport) {
  Send(tui::WindowSizeMsg{100, 40});
  // The input and the viewport are 4 columns narrower than the window, and the viewport is 9 rows
  // shorter: 100 gives 96 and 40 gives 31.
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
  // The three input rows give way to one spinner line: 39 - 3 + 1 = 37.
  ASSERT_EQ(lines.size(), 37u) << "the spinner line replaces the input";
  EXPECT_NE(lines[36].find(" 思考中…"), std::string::npos) << lines[36];
  EXPECT_NE(lines[36].find("⣾"), std::string::npos) << lines[36];
}

TEST_F(AppTest, EnterRules) {
  struct Case {
    const char* input;
    const char* sent;  // nullptr: nothing is sent
  };
  // Trimming covers Unicode blanks such as U+3000, U+00A0 and U+2003 as well as ASCII ones, while
  // a line break inside the text stays.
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
    // Read back before enter, so the check below does not depend on the input keeping the pasted
    // text byte for byte.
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
    // Only the first two kinds are fixed; the input may add commands of its own after them.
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
    // Starts behind the two bytes of "\x1b[" and stops before the closing "m". That "m" is also a
    // separator in the search below, so the last parameter finds its end.
    size_t at = 2;
    while (at < sequence.size() - 1) {
      const size_t end = sequence.find_first_of(";:m", at);
      const int param = std::atoi(std::string(sequence.substr(at, end - at)).c_str());
      // The first range takes in 38 and 48, which open an extended colour, so "1;38;2;9;9;9"
      // matches at 38 before its components are read. It also takes in 39 and 49, so a return to
      // the default colour counts as colour.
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
  // The counter-check: if HasColour could not recognise the app's colours, the two checks above
  // would pass without proving anything.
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
  // The first break is left from sending "first"; the last comes from the second enter, which
  // reached the input although nothing was sent.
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
  // The error is an entry on the screen but not in the session, so it does not go out with the
  // next request.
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
  // Compares pointers: the entry, and below it the trace bar, must hold the very object from the
  // message and not an equal copy.
  EXPECT_EQ(app_->messages()[1].Trace, trace);
  EXPECT_EQ(SessionRoles(), (std::vector<std::string>{"user:hello", "assistant:"}));
  EXPECT_EQ(app_->traceBar().trace(), trace);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(KindOf(msgs[0]), "balance");
  // The trace cost is shown in ten-thousandths: 123456 becomes ¥12.3456. The account balance is in
  // hundredths.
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
  gateway_->FailBalance(true);
  const auto failed = RunAll(app_->fetchAccountInfo());
  // A failed balance request still yields one message, but an empty one, so there is nothing to
  // show as an error.
  EXPECT_EQ(Kinds(failed), (std::vector<std::string>{"none"}));
  EXPECT_NE(Plain(app_->View()).find("Loading account info…"), std::string::npos);

  gateway_->FailBalance(false);
  const auto ok = RunAll(app_->fetchAccountInfo());
  ASSERT_NE(Find<accountInfoMsg>(ok), nullptr);
  // Running the command changes nothing on the screen; the status bar gets the account when the
  // message goes through Update.
  Send(ok[0]);
  const std::string frame = Plain(app_->View());
  // 12345 cents give ¥123.45. The bar has twelve cells, and 30 of 100 would fill 3.6 of them,
  // rounded down to 3.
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

  // Any new entry would do here: adding one renders the whole conversation again at the current
  // width.
  Send(errMsg{core::Error("boom")});
  // Now everything is rendered at 86: one body line each.
  EXPECT_EQ(app_->viewport().TotalLineCount(), 4);
}

TEST_F(AppTest, SendCarriesTheConversationAndTheReplyComesBack) {
  // SetUp has already built the app, so the expectation on PureMode below holds only if the app
  // sees changes made to cfg_ afterwards.
  cfg_.Routing.PureMode = true;
  gateway_->AnswerChat(Reply("pong"));
  Send(tui::WindowSizeMsg{100, 40});
  Type("ping <1>");
  const auto msgs = Send(Key("enter"));
  const auto* reply = Find<llmResponseMsg>(msgs);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Content, "pong");
  ASSERT_NE(reply->Trace, nullptr);
  EXPECT_EQ(*reply->Trace, (client::RouteTrace{"arbitrage", "L2", "m9", 42, 7}));
  const auto requests = gateway_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Model, "m-test");
  EXPECT_EQ(requests[0].Messages, (std::vector<client::ChatMessage>{{"user", "ping <1>"}}));
  EXPECT_FALSE(requests[0].Stream);
  EXPECT_EQ(requests[0].Vantler, (client::VantlerOptions{.PureMode = true, .ReturnTrace = false}));

  // A reply without choices: an empty assistant entry and message.
  client::ChatCompletionResponse empty_reply;
  empty_reply.ID = "r2";
  gateway_->AnswerChat(empty_reply);
  // Must come before the next enter: until the reply is handed back the app is loading, and enter
  // would send nothing.
  Send(*reply);
  Type("again");
  const auto second = Send(Key("enter"));
  const auto* empty = Find<llmResponseMsg>(second);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Content, "");
  EXPECT_EQ(empty->Trace, nullptr);
  // The user's "ping <1>", the assistant's "pong" and the new "again".
  EXPECT_EQ(gateway_->requests().back().Messages.size(), 3u) << "the whole conversation";
  const auto after = Send(*empty);
  EXPECT_EQ(KindOf(after.at(0)), "balance");
  EXPECT_EQ(app_->messages().back().Role, "assistant");
  EXPECT_EQ(app_->messages().back().Content, "");
  EXPECT_EQ(SessionRoles(), (std::vector<std::string>{"user:ping <1>", "assistant:pong",
                                                      "user:again", "assistant:"}));
}

TEST_F(AppTest, WithoutPureModeTheRequestHasNoGatewayOptions) {
  Send(tui::WindowSizeMsg{100, 40});
  Type("hi");
  Send(Key("enter"));
  ASSERT_EQ(gateway_->requests().size(), 1u);
  EXPECT_FALSE(gateway_->requests()[0].Vantler.has_value());
}

TEST_F(AppTest, QuitKeysQuitAtOnceAndReachNoComponent) {
  for (const char* key : {"ctrl+c", "ctrl+d"}) {
    for (bool loading : {false, true}) {
      NewScreen();
      // Twelve rows leave a viewport of 3, far less than the eight entries made by the four
      // exchanges, so there is something to scroll.
      Send(tui::WindowSizeMsg{100, 12});
      for (int i = 0; i < 4; ++i) Exchange("line " + std::to_string(i));
      if (loading) {
        Type("pending");
        Send(Key("enter"));
      }
      Type("typed");
      // Moves off the bottom, so that a quit key reaching the viewport could show as a movement in
      // either direction.
      app_->Update(Key("pgup"));
      const int offset = app_->viewport().YOffset();
      const std::string value = app_->input().Value();
      const auto msgs = RunAll(app_->Update(Key(key)));
      // The list must hold the quit message alone: a command from the input or the viewport would
      // add another kind.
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
  // The animation has eight frames, so frame 7 is followed by frame 0.
  EXPECT_EQ(app_->spinner().frame(), (frame + 1) % 8);
  // A stale tick is ignored.
  const auto stale = Send(*tick);
  EXPECT_EQ(app_->spinner().frame(), (frame + 1) % 8);
  // If the old tick were answered with a new one, two chains of ticks would run side by side and
  // the spinner would turn too fast.
  EXPECT_TRUE(stale.empty() || KindOf(stale[0]) != "spinner");
}

TEST_F(AppTest, KeysReachBothTheInputAndTheViewport) {
  Send(tui::WindowSizeMsg{60, 12});
  for (int i = 0; i < 4; ++i) Exchange("entry " + std::to_string(i));
  ASSERT_TRUE(app_->viewport().AtBottom());
  const int bottom = app_->viewport().YOffset();
  // One key with two effects: its name scrolls the viewport up a line and its text is typed into
  // the input.
  app_->Update(tui::KeyMsg{"k", "k"});
  EXPECT_EQ(app_->viewport().YOffset(), bottom - 1);
  // The break in front is what the last Exchange left in the input.
  EXPECT_EQ(app_->input().Value(), "\nk");
}

TEST_F(AppTest, OutsideTextNeverReachesTheTerminalRaw) {
  Send(tui::WindowSizeMsg{100, 40});
  Type("hi");
  Send(Key("enter"));
  // Control sequences are put in every place where outside text reaches the frame in this test:
  // two trace fields, the reply and the error. The error also ends in a lone byte 0x90, which is
  // not an ASCII control.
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
    // The bell is checked by itself because it is a single byte and does not start with an escape.
    ASSERT_NE(frame[i], '\x07');
    ++i;
  }
  // Controls are made visible instead of being dropped: the symbol is 0x2400 plus the control's
  // code, so 0x1B shows as U+241B and 0x07 as U+2407.
  EXPECT_NE(Plain(frame).find("reply ␛]0;title␇ ␛[H␛[2J done"), std::string::npos);
}

}  // namespace
}  // namespace vantler::ui
