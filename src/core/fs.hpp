// File helpers shared by the modules that keep files: whole-file reads and
// in-place writes with an explicit creation mode, directory creation with
// missing parents, and the home directory. Failures carry the operation and
// the path, e.g. "mkdir /home/u/.vantler: permission denied".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantler::core {

// Reads the whole file.
Result<std::string> ReadFile(const std::string& path);

// Writes `bytes` to `path`: creates the file with `mode` (the umask applies)
// or truncates and rewrites an existing one in place, keeping its mode.
// No temporary file.
Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode);

// Creates `path` and any missing parents with `mode`. An existing directory
// is fine; an existing non-directory fails with "mkdir <path>: not a directory".
Status MakeDirs(const std::string& path, mode_t mode);

// The HOME environment variable, or empty text when it is unset.
std::string HomeDir();

// Joins path elements with "/", dropping empty elements (so an empty home
// directory gives a relative path).
std::string JoinPath(std::initializer_list<std::string_view> parts);

}  // namespace vantler::core
