// The seam between the program and the login module vantler-auth.so, which
// holds the browser login's callback server (cpp-httplib) and the browser
// opener. The program loads it only to sign in; storing the token and saving
// the e-mail stay on the program's side (login.cpp), handed in as `keep`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.hpp"

namespace vantler::auth {

struct LoginOptions {
  // How long to wait for the callback, counted from the browser's start.
  std::chrono::milliseconds wait_limit{std::chrono::minutes(5)};
  uint16_t port = 33421;
};

// Takes the token and e-mail of a good callback, once the callback server
// has closed its port.
using KeepToken = std::function<core::Status(const std::string& token, const std::string& email)>;

struct LoginModuleApi {
  // Serves the callback, prints where to sign in, starts the browser and
  // waits for the first of a token (given to `keep`, whose result is the
  // login's), an error, or the end of the wait limit.
  core::Status (*wait_for_login)(const std::string& base_url, const LoginOptions& options,
                                 const KeepToken& keep);
};

}  // namespace vantler::auth
