// The table of entry points that the on-demand module vantler-auth.so hands
// to the program. The loader (loader.cpp) fetches it once and forwards the
// public functions of auth.hpp through it.
#pragma once

#include <string>

#include "auth/auth.hpp"

namespace vantler::auth {

// Raised whenever the table's layout changes, so that a stale module next to
// a newer program is refused instead of called through the wrong slots.
inline constexpr int kAuthModuleAbi = 1;

struct AuthModuleApi {
  int abi;
  core::Status (*run_login_flow)(config::Config& cfg, const LoginOptions& options);
  core::Status (*logout)(config::Config& cfg);
  core::Result<std::string> (*load_token)();
  core::Status (*open_browser)(const std::string& url);
};

}  // namespace vantler::auth

extern "C" const vantler::auth::AuthModuleApi* vantler_auth_module_api();
