// The root's action: load the configuration, sign in through the browser
// when no token is stored, then run the full-screen chat.
#include "auth/auth.hpp"
#include "cli/commands/commands.hpp"
#include "config/config.hpp"
#include "ui/chat.hpp"

namespace vantler::cli::commands {

int runInteractive(Command&, const std::vector<std::string>&, Io& io) {
  auto loaded = config::Load();
  // The failed save of a first-use file stops the chat too.
  if (loaded && loaded->save_warning) loaded = core::Fail(*loaded->save_warning);
  if (!loaded) {
    io.err.Write("加载配置失败: " + loaded.error().text() + "\n");
    return kExitFailure;
  }
  config::Config& cfg = loaded->config;
  auto token = auth::loadToken();
  if (!token || token->empty()) {
    io.out.Write("尚未登录,正在启动登录流程…\n");
    if (auto login = auth::RunLoginFlow(cfg); !login) {
      io.err.Write("登录失败: " + login.error().text() + "\n");
      return kExitFailure;
    }
  }
  if (auto chat = ui::RunChat(cfg); !chat) {
    io.err.Write(chat.error().text() + "\n");
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace vantler::cli::commands
