// Project scaffolding: .vantler/project.yaml (a settings template that
// nothing reads back) and VANTLER.md (the project memory that sessions send
// to the model), both overwritten with their templates on every run.
#pragma once

#include <string>

#include "core/error.hpp"

namespace vantler::config {

// Creates <dir>/.vantler (0755) and writes the two templates (0644). Stops
// at the first failure and gives the file system's error unchanged.
core::Status InitProject(const std::string& dir);

}  // namespace vantler::config
