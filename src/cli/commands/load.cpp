// Configuration loading shared by login, logout and ask.
#include "cli/commands/load.hpp"

namespace vantler::cli::commands {

std::optional<config::Config> LoadForCommand(Io& io) {
  auto loaded = config::Load();
  if (!loaded) {
    io.err.Write("加载配置失败: " + loaded.error().text() + "\n");
    return std::nullopt;
  }
  return std::move(loaded->config);
}

}  // namespace vantler::cli::commands
