// Login flow, logout and token look-up.
#include "auth/auth.hpp"
#include "auth/secret_service.hpp"

namespace vantler::auth {

core::Status RunLoginFlow(config::Config&, const LoginOptions&) {
  return core::Fail("login: not built yet");
}
core::Status Logout(config::Config&) { return core::Fail("logout: not built yet"); }
core::Result<std::string> loadToken() { return secret::Lookup("vantler-cli", "default"); }

}  // namespace vantler::auth
