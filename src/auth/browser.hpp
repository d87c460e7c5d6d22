// Starting the desktop's opener for the login page.
#pragma once

#include <string>

#include "core/error.hpp"

namespace vantler::auth {

// Starts the desktop's opener for `url` without waiting for it.
core::Status openBrowser(const std::string& url);

}  // namespace vantler::auth
