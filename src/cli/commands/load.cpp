// Configuration loading shared by the chat start-up, login, logout and ask.
#include "cli/commands/load.hpp"

namespace vantler::cli::commands {

core::Result<config::Config> LoadForCommand(SaveWarning warning) {
  auto loaded = config::Load();
  if (loaded && warning == SaveWarning::kFail) {
    if (auto save_warning = loaded->save_warning) loaded = core::Fail(std::move(*save_warning));
  }
  if (!loaded) return core::Fail(core::Error::Wrap("加载配置失败", std::move(loaded.error())));
  return std::move(loaded->config);
}

}  // namespace vantler::cli::commands
