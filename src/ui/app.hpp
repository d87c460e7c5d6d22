// The chat screen as a model of the terminal runtime: App holds the whole
// state of the screen (transcript, input, viewport, spinner, bars), Update
// handles keys, window sizes, spinner ticks and the results of its own
// background commands, and View composes the frame:
//   header / status bar / rule / transcript / rule / trace bar / input
// Slow work (a chat request, a balance request) runs as commands on the
// runtime's workers and comes back as llmResponseMsg, errMsg or
// accountInfoMsg.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/gateway.hpp"
#include "client/records.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "core/shared_text.hpp"
#include "tui/components/spinner.hpp"
#include "tui/components/textarea.hpp"
#include "tui/components/viewport.hpp"
#include "tui/runtime/program.hpp"
#include "ui/bars.hpp"
#include "ui/render.hpp"

namespace vantler::session {
class Session;
}

namespace vantler::ui {

// A chat request succeeded.
struct llmResponseMsg {
  core::SharedText Content;
  std::shared_ptr<const client::RouteTrace> Trace;
};

// A chat request failed.
struct errMsg {
  core::Error err;
};

// A balance request succeeded.
struct accountInfoMsg {
  std::shared_ptr<const client::AccountInfo> info;
};

struct AppOptions {
  tui::ColorProfile profile = tui::ColorProfile::kTrueColor;
  std::chrono::milliseconds spinner_interval{100};
  // The text area's cursor blink; the component's default when unset.
  std::optional<std::chrono::milliseconds> blink_interval;
  // Where chat and balance requests go; the program passes a Client, tests
  // an in-process stand-in. Without one every request fails.
  std::shared_ptr<const client::Gateway> gateway;
};

class App : public tui::Model {
 public:
  // Use NewApp.
  App(const config::Config& cfg, const AppOptions& options);
  ~App() override;

  // Spinner tick, cursor blink and a balance request, as one batch.
  tui::Cmd Init() override;
  tui::Cmd Update(const tui::Msg& msg) override;
  // "Initializing..." until the first window size, then the whole frame.
  std::string View() override;

  // A command sending the session's conversation; its result is an
  // llmResponseMsg or an errMsg.
  tui::Cmd sendMessage();
  // A command reading the account; its result is an accountInfoMsg, or no
  // event when the request fails.
  tui::Cmd fetchAccountInfo();

  std::string renderHeader() const;
  // Renders the transcript into the viewport and scrolls to its end.
  void updateViewport();

  // Cancels the requests still under way; their results are never shown.
  void CancelRequests();
  // What every request of this screen carries; cancelling a copy from any
  // thread cancels them all.
  const client::Context& requestContext() const { return context_; }

  // State, for the runtime's caller and tests.
  const std::vector<Message>& messages() const { return messages_; }
  bool loading() const { return loading_; }
  const std::optional<core::Error>& err() const { return err_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const tui::TextArea& input() const { return input_; }
  const tui::Viewport& viewport() const { return viewport_; }
  const tui::Spinner& spinner() const { return spinner_; }
  const StatusBar& statusBar() const { return status_bar_; }
  const TraceBar& traceBar() const { return trace_bar_; }
  const std::shared_ptr<session::Session>& session() const { return session_; }

 private:
  void Append(Message message);
  // Renders the transcript again, in place, once the terminal has told how
  // wide it draws what it holds.
  void RelayTranscript();
  void OnEnter(std::vector<tui::Cmd>& cmds);
  void OnReply(const llmResponseMsg& reply, std::vector<tui::Cmd>& cmds);
  void OnError(const errMsg& failure);
  void OnWindowSize(const tui::WindowSizeMsg& size);

  const config::Config* cfg_;
  AppOptions options_;
  std::shared_ptr<const client::Gateway> gateway_;
  std::shared_ptr<session::Session> session_;
  // Every request carries a copy; cancelling it ends them all.
  client::Context context_;
  std::vector<Message> messages_;
  tui::TextArea input_;
  tui::Viewport viewport_;
  tui::Spinner spinner_;
  StatusBar status_bar_;
  TraceBar trace_bar_;
  bool loading_ = false;
  std::optional<core::Error> err_;
  int width_ = 0;
  int height_ = 0;
  TranscriptRenderer transcript_;
};

// A new chat screen for `cfg` (which must outlive it) on options.gateway, with
// a new session.
std::unique_ptr<App> NewApp(const config::Config& cfg, const AppOptions& options = {});

}  // namespace vantler::ui
