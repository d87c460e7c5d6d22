// The sign-in functions as the program sees them: each call loads
// vantler-auth.so on first use (sd-bus and the HTTP server stay out of the
// program's start-up) and forwards to the module. A module that cannot be
// loaded becomes the call's error; for loadToken that reads as "not signed in".
#include <string>

#include "auth/auth.hpp"
#include "auth/module_api.hpp"
#include "core/module.hpp"

namespace vantler::auth {

namespace {

core::Result<const AuthModuleApi*> Module() {
  auto api = core::LoadModuleApi<AuthModuleApi>("vantler-auth", "vantler_auth_module_api");
  if (!api) return core::Fail(api.error());
  if ((*api)->abi != kAuthModuleAbi) {
    return core::Fail("load module vantler-auth: built for another version of the program");
  }
  return *api;
}

}  // namespace

core::Status RunLoginFlow(config::Config& cfg, const LoginOptions& options) {
  auto api = Module();
  if (!api) return core::Fail(api.error());
  return (*api)->run_login_flow(cfg, options);
}

core::Status Logout(config::Config& cfg) {
  auto api = Module();
  if (!api) return core::Fail(api.error());
  return (*api)->logout(cfg);
}

core::Result<std::string> loadToken() {
  auto api = Module();
  if (!api) return core::Fail(api.error());
  return (*api)->load_token();
}

core::Status openBrowser(const std::string& url) {
  auto api = Module();
  if (!api) return core::Fail(api.error());
  return (*api)->open_browser(url);
}

}  // namespace vantler::auth
