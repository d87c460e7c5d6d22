// The root's action: load the configuration, sign in through the browser
// when no token is stored, then run the full-screen chat.
#include <memory>

#include "auth/auth.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/load.hpp"
#include "client/client.hpp"
#include "core/module.hpp"
#include "ui/chat.hpp"

namespace vantler::cli::commands {

core::Status runInteractive(Command&, const std::vector<std::string>&, Io& io) {
  // The failed save of a first-use file stops the chat too.
  auto cfg = LoadForCommand(SaveWarning::kFail);
  if (!cfg) return core::Fail(cfg.error());
  // The gateway module is opened by the chat's first call, off the event
  // thread; an install without it is reported here, before any sign-in.
  if (auto installed = core::FindModule(client::kModuleName); !installed) {
    return core::Fail(installed.error());
  }
  auto token = auth::loadToken();
  if (!token || token->empty()) {
    io.out.Write("尚未登录,正在启动登录流程…\n");
    if (auto login = auth::RunLoginFlow(*cfg); !login) {
      return core::Fail(core::Error::Wrap("登录失败", login.error()));
    }
  }
  auto gateway = std::make_shared<const client::Client>(cfg->Auth.BaseURL, auth::loadToken);
  return ui::RunChat(*cfg, std::move(gateway));
}

}  // namespace vantler::cli::commands
