// Signing in: the browser login with its one-shot local callback server,
// logout, and the access token kept in the desktop's Secret Service.
#pragma once

#include <chrono>
#include <cstdint>

#include "auth/token_store.hpp"
#include "config/config.hpp"
#include "core/error.hpp"

namespace vantler::auth {

struct LoginOptions {
  // How long to wait for the callback, counted from the browser's start.
  std::chrono::milliseconds wait_limit{std::chrono::minutes(5)};
  uint16_t port = 33421;
};

// Runs the browser login; on success the token is stored, cfg.Auth.UserEmail
// is set and the configuration saved. Progress lines go to standard output.
core::Status RunLoginFlow(config::Config& cfg, const LoginOptions& options = {});

// Deletes the stored token (failures ignored), clears the e-mail and saves.
core::Status Logout(config::Config& cfg);

}  // namespace vantler::auth
