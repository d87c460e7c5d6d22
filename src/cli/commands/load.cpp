// Configuration loading shared by login, logout and ask.
#include "cli/commands/load.hpp"

namespace vantler::cli::commands {

std::optional<config::Config> LoadForCommand(Io& io) {
  config::LoadResult loaded = config::Load();
  if (!loaded.config) {
    const std::string reason = loaded.error ? loaded.error->text() : std::string();
    io.err.Write("加载配置失败: " + reason + "\n");
    return std::nullopt;
  }
  return std::move(loaded.config);
}

}  // namespace vantler::cli::commands
