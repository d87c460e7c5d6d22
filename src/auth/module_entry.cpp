// The only exported symbol of vantler-auth.so: the table of the sign-in
// functions, pointing at the implementation linked into the module.
#include "auth/module_api.hpp"

extern "C" __attribute__((visibility("default"))) const vantler::auth::AuthModuleApi*
vantler_auth_module_api() {
  using namespace vantler::auth;
  static const AuthModuleApi api{
      .abi = kAuthModuleAbi,
      .run_login_flow = &RunLoginFlow,
      .logout = &Logout,
      .load_token = &loadToken,
      .open_browser = &openBrowser,
  };
  return &api;
}
