// The browser login and logout as the program runs them. The waiting part
// (callback server, browser) is in the module vantler-auth.so, loaded only
// here; the token goes to the token store before the e-mail is saved.
#include "auth/auth.hpp"
#include "config/config.hpp"
#include "core/module.hpp"

namespace vantler::auth {

core::Status RunLoginFlow(config::Config& cfg, const LoginOptions& options) {
  auto login = core::LoadModuleApi<LoginModuleApi>("vantler-auth");
  if (!login) return core::Fail(login.error());
  const KeepToken keep = [&cfg](const std::string& token, const std::string& email) {
    if (auto stored = StoreToken(token); !stored) {
      return core::Status(core::Fail(core::Error::Wrap("保存 token 失败", stored.error())));
    }
    cfg.Auth.UserEmail = email;
    return config::Save(cfg);
  };
  return (*login)->wait_for_login(cfg.Auth.BaseURL, options, keep);
}

core::Status Logout(config::Config& cfg) {
  // A missing item or an unreachable store does not keep the user signed in
  // as far as this program is concerned.
  (void)DeleteToken();
  cfg.Auth.UserEmail.clear();
  return config::Save(cfg);
}

}  // namespace vantler::auth
