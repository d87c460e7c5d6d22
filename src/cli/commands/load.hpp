// Loading the user configuration for a command: a load that gives no record
// fails as "加载配置失败: <cause>". A first-use record whose file could not
// be saved is used as it is, unless the caller counts that as a failure too.
#pragma once

#include "cli/command.hpp"
#include "config/config.hpp"

namespace vantler::cli::commands {

enum class SaveWarning { kIgnore, kFail };

core::Result<config::Config> LoadForCommand(SaveWarning warning = SaveWarning::kIgnore);

}  // namespace vantler::cli::commands
