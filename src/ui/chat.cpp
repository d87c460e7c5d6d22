// Runs the chat screen on the terminal: alternate screen, mouse cell motion.
// Leaving is immediate: a request still under way is cancelled, not awaited,
// and the session's pending saves get a short bounded wait.
#include "ui/chat.hpp"

#include <chrono>
#include <cstdlib>

#include "session/session.hpp"
#include "tui/runtime/program.hpp"
#include "ui/app.hpp"

namespace vantler::ui {
namespace {

constexpr std::chrono::milliseconds kSaveWaitAtExit{2000};

// The characters of East Asian Ambiguous width that the frame draws (rules,
// bars, the quota gauge, the status texts): the terminal's width for them
// is measured on these.
constexpr const char* kFrameGlyphs = "─│·█…→";

}  // namespace

core::Status RunChat(config::Config& cfg, std::shared_ptr<const client::Gateway> gateway) {
  AppOptions options;
  options.gateway = std::move(gateway);
  options.profile = tui::DetectColorProfile(std::getenv("NO_COLOR"), std::getenv("COLORTERM"),
                                            std::getenv("TERM"));
  auto app = NewApp(cfg, options);
  tui::ProgramOptions program_options;
  program_options.alt_screen = true;
  program_options.mouse_cell_motion = true;
  program_options.ambiguous_sample = kFrameGlyphs;
  // A terminate signal from outside: the terminal is back already; cancel
  // the request under way and let pending saves finish before the end. This
  // runs on the signal-watching thread while the event thread may still be
  // in App, so it holds its own handles and never touches App.
  program_options.on_terminate = [session = app->session(), context = app->requestContext()] {
    context.Cancel();
    session->WaitForSaves(kSaveWaitAtExit);
  };
  tui::Program program(*app, std::move(program_options));
  core::Status status = program.Run();
  app->CancelRequests();
  app->session()->WaitForSaves(kSaveWaitAtExit);
  return status;
}

}  // namespace vantler::ui
