// The stored access token, kept in the desktop's Secret Service as one item
// keyed by the program's service and account names ("vantler-cli",
// "default"), over our own D-Bus client (no library to map at start-up).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantler::auth {

// The stored token, read anew from the secret store on every call. When none
// is stored the error has ErrorKind::kNotFound.
core::Result<std::string> loadToken();

// Creates or replaces the stored token.
core::Status StoreToken(std::string_view token);

// Deletes the stored token; an error of kind kNotFound when none is stored.
core::Status DeleteToken();

}  // namespace vantler::auth
