// The root's action: load the configuration, sign in through the browser
// when no token is stored, then run the full-screen chat.
#include "auth/auth.hpp"
#include "cli/commands/commands.hpp"
#include "config/config.hpp"
#include "ui/chat.hpp"

namespace vantler::cli::commands {

int runInteractive(Command&, const std::vector<std::string>&, Io& io) {
  config::LoadResult loaded = config::Load();
  // Any error counts here, the failed save of a first-use file included.
  if (loaded.error || !loaded.config) {
    io.err.Write("加载配置失败: " + (loaded.error ? loaded.error->text() : std::string()) + "\n");
    return kExitFailure;
  }
  config::Config& cfg = *loaded.config;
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
