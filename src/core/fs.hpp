// File helpers shared by the modules that keep files: whole-file reads,
// bounded reads of files that come from outside, atomic replacement with an
// explicit creation mode, directory creation with missing parents, and the
// home directory. Failures carry the operation and the path, e.g.
// "mkdir /home/u/.vantler: permission denied".
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantler::core {

// Reads the whole file.
Result<std::string> ReadFile(const std::string& path);

struct ReadLimits {
  size_t max_bytes = 0;
  // Refuse a file owned by another user who is not root.
  bool own_or_root = false;
};

// Reads a file that anyone may have put there: opened without blocking (a
// FIFO or a device does not hang the program), accepted only when it is a
// regular file of at most `max_bytes`. Refusals read like
// "read <path>: not a regular file".
Result<std::string> ReadRegularFile(const std::string& path, const ReadLimits& limits);

// What WriteFile does with a symbolic link at the path.
enum class Links {
  kFollow,   // replace the file that the link names (a user's own dotfile link)
  kReplace,  // replace whatever is there (a link, a FIFO) except a directory;
             // nothing a link points at is touched
};

// Replaces the file with `bytes` atomically: the bytes go into a temporary
// file in the same directory (".<name>.<random>.tmp"), which gets the mode
// of the file it replaces or, for a new file, `mode` under the umask; it is
// synced, renamed over the file, and the directory is synced. Readers see
// the old content or the new, never a mix, also when the write is cut off.
// Temporary files of this naming that a killed write left behind are removed
// from the folder once they are a day old (checked on the folder's first
// write in each process).
// With kFollow only a regular file is replaced ("open <path>: is a
// directory", "...: not a regular file" otherwise).
Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode,
                 Links links = Links::kFollow);

// Where a writer hands its bytes, piece by piece; a failure ends the writing.
using ByteSink = std::function<Status(std::string_view)>;

// WriteFile with the bytes handed over by `produce` as it makes them, so that
// a large file is never in memory whole. The file is replaced only when
// `produce` and every write succeed; otherwise it keeps its old content.
Status WriteFileFrom(const std::string& path, const std::function<Status(const ByteSink&)>& produce,
                     mode_t mode, Links links = Links::kFollow);

// Fails with "<path>: owned by another user" when `path` exists and does not
// belong to this process's user (the link itself for a symbolic link).
Status RefuseForeign(const std::string& path);

// Creates `path` and any missing parents with `mode`. An existing directory
// is fine; an existing non-directory fails with "mkdir <path>: not a directory".
Status MakeDirs(const std::string& path, mode_t mode);

// The HOME environment variable, or empty text when it is unset.
std::string HomeDir();

// Joins path elements with "/", dropping empty elements (so an empty home
// directory gives a relative path).
std::string JoinPath(std::initializer_list<std::string_view> parts);

}  // namespace vantler::core
