// The in-place rewrite of a session file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantler::session::detail {

// Rewrites `path` whole, in place, with `bytes` (creating it with `mode`, an
// existing file keeps its mode). The space for the new content is reserved
// before the old content is touched, so a full disk or a file size limit
// fails the write and leaves the previous file as it was.
core::Status RewriteInPlace(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace vantler::session::detail
