// Signing in: the browser login with its one-shot local callback server,
// logout, and the access token kept in the desktop's Secret Service. These
// functions live in the program; the callback server and the Secret Service
// client live in the modules that they load on first use.
#pragma once

#include "auth/login_module.hpp"
#include "auth/token_store.hpp"
#include "config/config.hpp"
#include "core/error.hpp"

namespace vantler::auth {

// Runs the browser login; on success the token is stored, cfg.Auth.UserEmail
// is set and the configuration saved. Progress lines go to standard output.
core::Status RunLoginFlow(config::Config& cfg, const LoginOptions& options = {});

// Deletes the stored token (failures ignored), clears the e-mail and saves.
core::Status Logout(config::Config& cfg);

}  // namespace vantler::auth
