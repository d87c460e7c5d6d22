// The chat screen's model: construction, commands, event handling, frame.
#include "ui/app.hpp"

#include <utility>

#include "session/session.hpp"
#include "text/trim.hpp"
#include "ui/palette.hpp"

namespace vantler::ui {
namespace {

constexpr const char* kPlaceholder = "输入消息... (Enter 发送, Shift+Enter 换行, Ctrl+C 退出)";
constexpr int kInputHeight = 3;
// Columns and lines that the frame gives to everything but the transcript.
constexpr int kSideColumns = 4;
// The input's kInputHeight lines count among these nine, so the two constants change together. A
// 24-line window leaves 24 - 9 = 15 lines for the transcript.
constexpr int kChromeLines = 9;

tui::Spinner MakeSpinner(const AppOptions& options) {
  return tui::Spinner({"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}, options.spinner_interval,
                      palette::Fg(options.profile, palette::kGreen));
}

// Stands in when no gateway was given: every request fails.
class NoGateway final : public client::Gateway {
 public:
  core::Result<client::ChatCompletionResponse> ChatCompletion(
      const client::Context&, const client::ChatCompletionRequest&) const override {
    return core::Fail(kNoGateway);
  }
  core::Result<client::AccountInfo> GetBalance(const client::Context&) const override {
    return core::Fail(kNoGateway);
  }

 private:
  static constexpr const char* kNoGateway = "no gateway";
};

// Puts a failing gateway in place of a null one, so the commands can call through the pointer
// without checking it.
std::shared_ptr<const client::Gateway> GatewayOf(const AppOptions& options) {
  if (options.gateway) return options.gateway;
  return std::make_shared<const NoGateway>();
}

}  // namespace

// Only the address of `cfg` is kept in cfg_, and sendMessage reads through it later, so the
// configuration must outlive the screen. The 80 by 20 viewport holds until the first window size
// message replaces it.
App::App(const config::Config& cfg, const AppOptions& options)
    : cfg_(&cfg),
      options_(options),
      gateway_(GatewayOf(options)),
      session_(session::Session::New(cfg)),
      viewport_(80, 20),
      spinner_(MakeSpinner(options)),
      status_bar_(cfg, options.profile),
      trace_bar_(options.profile),
      transcript_(options.profile) {
  input_.SetColorProfile(options.profile);
  input_.SetPlaceholder(kPlaceholder);
  input_.SetHeight(kInputHeight);
  input_.SetCharLimit(0);
  if (options.blink_interval) input_.SetBlinkInterval(*options.blink_interval);
  (void)input_.Focus();  // the blink starts with Init
}

App::~App() = default;

std::unique_ptr<App> NewApp(const config::Config& cfg, const AppOptions& options) {
  return std::make_unique<App>(cfg, options);
}

tui::Cmd App::Init() { return tui::Batch({spinner_.Tick(), input_.Blink(), fetchAccountInfo()}); }

tui::Cmd App::fetchAccountInfo() {
  // Captures copies instead of `this`, so the command can still run once the screen is gone.
  return [gateway = gateway_, context = context_]() -> tui::Msg {
    auto info = gateway->GetBalance(context);
    // A failed balance request yields an empty message, which matches no branch in Update: the
    // status bar keeps the account it had and no error is shown.
    if (!info) return {};
    return accountInfoMsg{std::make_shared<const client::AccountInfo>(std::move(*info))};
  };
}

tui::Cmd App::sendMessage() {
  // The configuration does not change while the screen runs; the command
  // keeps its own copy of what it reads, since it may outlive the screen.
  client::ChatCompletionRequest request;
  request.Model = cfg_->Defaults.Model;
  if (cfg_->Routing.PureMode) {
    request.Vantler = client::VantlerOptions{.PureMode = true, .ReturnTrace = false};
  }
  // Mutable because the messages are filled into the captured request when the command runs, not
  // when it is built.
  return [gateway = gateway_, session = session_, context = context_,
          request = std::move(request)]() mutable -> tui::Msg {
    request.Messages = session->AsAPIMessages();
    auto response = gateway->ChatCompletion(context, request);
    if (!response) return errMsg{response.error()};
    llmResponseMsg reply;
    // A response without choices is still a reply, with empty content; OnReply then ends the
    // loading state as usual.
    if (!response->Choices.empty()) {
      reply.Content = std::move(response->Choices.front().Message.Content);
    }
    reply.Trace = response->Trace;
    return reply;
  };
}

void App::CancelRequests() { context_.Cancel(); }

void App::Append(Message message) {
  messages_.push_back(std::move(message));
  updateViewport();
}

void App::updateViewport() { transcript_.Update(messages_, width_ - kSideColumns, viewport_); }

// Lays the transcript out again without losing the reader's place. The position is read before the
// update, which may move it; a view that was at the bottom stays wherever the update leaves it.
void App::RelayTranscript() {
  const bool at_bottom = viewport_.AtBottom();
  const int offset = viewport_.YOffset();
  updateViewport();
  if (!at_bottom) viewport_.SetYOffset(offset);
}

std::string App::renderHeader() const { return ui::renderHeader(options_.profile); }

// Sets sizes only; the transcript is laid out again when View finds it stale or a message is
// appended. An 80 by 24 window gives a viewport of 76 columns and 15 lines.
void App::OnWindowSize(const tui::WindowSizeMsg& size) {
  width_ = size.width;
  height_ = size.height;
  input_.SetWidth(size.width - kSideColumns);
  viewport_.SetWidth(size.width - kSideColumns);
  viewport_.SetHeight(size.height - kChromeLines);
}

// An accepted "enter" appends the trimmed input and adds the send command
// and a spinner tick to `cmds`; otherwise it does nothing of its own.
void App::OnEnter(std::vector<tui::Cmd>& cmds) {
  // One request at a time: while a reply is due, enter returns before the reset, so the draft is
  // not cleared.
  if (loading_) return;
  const core::SharedText text(std::string(text::TrimUnicodeSpace(input_.Value())));
  if (text.empty()) return;
  input_.Reset();
  Append(Message{"user", text, nullptr});
  // Has to happen before the send command runs, since that command takes its messages from the
  // session.
  session_->AddMessage("user", text);
  loading_ = true;
  cmds.push_back(sendMessage());
  cmds.push_back(spinner_.Tick());
}

void App::OnReply(const llmResponseMsg& reply, std::vector<tui::Cmd>& cmds) {
  loading_ = false;
  Append(Message{"assistant", reply.Content, reply.Trace});
  session_->AddMessage("assistant", reply.Content);
  trace_bar_.SetTrace(reply.Trace);
  cmds.push_back(fetchAccountInfo());
}

// The failure is shown in the transcript but not added to the session, so later requests do not
// carry it. The user message that failed stays in the session and goes out again with the next
// one.
void App::OnError(const errMsg& failure) {
  loading_ = false;
  err_ = failure.err;
  Append(Message{"system", "❌ 错误:" + failure.err.text(), nullptr});
}

tui::Cmd App::Update(const tui::Msg& msg) {
  std::vector<tui::Cmd> cmds;
  if (const auto* key = std::any_cast<tui::KeyMsg>(&msg)) {
    // Returns at once, so neither the input nor the viewport sees the quitting key.
    if (key->name == "ctrl+c" || key->name == "ctrl+d") return tui::Quit();
    if (key->name == "enter") OnEnter(cmds);
  } else if (const auto* size = std::any_cast<tui::WindowSizeMsg>(&msg)) {
    OnWindowSize(*size);
  } else if (std::any_cast<tui::SpinnerTickMsg>(&msg)) {
    cmds.push_back(spinner_.Update(msg));
  } else if (const auto* reply = std::any_cast<llmResponseMsg>(&msg)) {
    OnReply(*reply, cmds);
  } else if (const auto* failure = std::any_cast<errMsg>(&msg)) {
    OnError(*failure);
  } else if (const auto* account = std::any_cast<accountInfoMsg>(&msg)) {
    status_bar_.SetAccount(account->info);
  }
  // Widgets get the message after the branches above: on an accepted enter the input has already
  // been read and reset.
  cmds.push_back(input_.Update(msg));
  cmds.push_back(viewport_.Update(msg));
  return tui::Batch(std::move(cmds));
}

std::string App::View() {
  if (height_ == 0) return "Initializing...";
  // Done before viewport_.View() below, so the frame shows the new layout.
  if (transcript_.Stale()) RelayTranscript();
  std::string bottom;
  // The spinner line takes the input's place only on screen; Update keeps passing keys to the
  // hidden input.
  if (loading_) {
    bottom = tui::Style(options_.profile).Padding(0, 1).Render(spinner_.View() + " 思考中…");
  } else {
    bottom = input_.View();
  }
  const std::string rule = divider(width_, options_.profile);
  return tui::JoinVertical({renderHeader(), status_bar_.View(width_), rule, viewport_.View(), rule,
                            trace_bar_.View(width_), bottom});
}

}  // namespace vantler::ui
