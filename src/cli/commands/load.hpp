// Loading the user configuration for a command: a missing record is a
// failure ("加载配置失败: ..." on standard error); a record that comes with
// an error (a first-use file that could not be saved) is used as it is.
#pragma once

#include <optional>

#include "cli/command.hpp"
#include "config/config.hpp"

namespace vantler::cli::commands {

std::optional<config::Config> LoadForCommand(Io& io);

}  // namespace vantler::cli::commands
