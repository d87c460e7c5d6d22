// The stored access token, kept in the desktop's Secret Service. The program
// reaches the store through the module vantler-secrets.so, which speaks
// D-Bus itself and maps no library beyond the C++ runtime, so reading the
// token at the chat's start costs no HTTP, TLS or D-Bus library.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantler::auth {

// The stored token, read anew from the secret store on every call. When none
// is stored the error has ErrorKind::kNotFound; when the module is broken,
// ErrorKind::kBrokenInstall.
core::Result<std::string> loadToken();

// Creates or replaces the stored token.
core::Status StoreToken(std::string_view token);

// Deletes the stored token; an error of kind kNotFound when none is stored.
core::Status DeleteToken();

// The table of vantler-secrets.so, behind the three functions above.
struct TokenStoreApi {
  core::Result<std::string> (*load)();
  core::Status (*store)(std::string_view token);
  core::Status (*erase)();
};

}  // namespace vantler::auth
