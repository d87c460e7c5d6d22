// The browser login, logout and the token look-up.
//
// RunLoginFlow starts the callback server, prints where to sign in, starts
// the browser and waits on the caller's thread for the first of: a token, an
// error from the server or the callback, or the end of the wait limit. A
// token is stored in the Secret Service before the e-mail is saved. The
// server is shut down as soon as the wait is over (it lets the browser's page
// finish first), so a slow keyring prompt does not keep the port open.
#include <cstdio>
#include <string>

#include "auth/auth.hpp"
#include "auth/callback_server.hpp"
#include "auth/secret_service.hpp"
#include "config/config.hpp"
#include "text/visible.hpp"

namespace vantler::auth {

namespace {

constexpr const char* kSecretService = "vantler-cli";
constexpr const char* kSecretAccount = "default";

std::string LoginPageAddress(const std::string& base_url, uint16_t port) {
  return base_url + "/cli/login?callback=http://localhost:" + std::to_string(port) + "/callback";
}

// The address comes from the configuration file: its control characters are
// shown, never sent to the terminal.
void PrintWhereToSignIn(const std::string& address) {
  std::string line = "  ";
  text::AppendVisible(line, address, text::VisibleOptions{.keep_newline = false, .tab_blanks = -1});
  std::fputs("即将在浏览器中打开 Vantler 登录页面…\n", stdout);
  std::fputs("如果浏览器未自动打开,请访问:\n", stdout);
  std::fputs((line + "\n").c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// The outcome of the wait: store the token and save, or give the failure.
core::Status Conclude(config::Config& cfg, const LoginEvents::Event& event) {
  switch (event.kind) {
    case LoginEvents::Kind::kTimeout:
      return core::Fail("登录超时(5 分钟)", core::ErrorKind::kTimeout);
    case LoginEvents::Kind::kError:
      return core::Fail(event.error);
    case LoginEvents::Kind::kToken:
      break;
  }
  if (auto stored = secret::Store(kSecretService, kSecretAccount, event.token.Value); !stored) {
    return core::Fail(core::Error::Wrap("保存 token 失败", stored.error()));
  }
  cfg.Auth.UserEmail = event.token.Email;
  return config::Save(cfg);
}

}  // namespace

core::Status RunLoginFlow(config::Config& cfg, const LoginOptions& options) {
  LoginEvents events;
  CallbackServer server(options.port, events);

  const std::string address = LoginPageAddress(cfg.Auth.BaseURL, options.port);
  PrintWhereToSignIn(address);
  if (!openBrowser(address)) {
    std::fputs("⚠ 无法自动打开浏览器,请手动打开上述地址。\n", stdout);
  }
  std::fflush(stdout);

  const auto deadline = std::chrono::steady_clock::now() + options.wait_limit;
  const LoginEvents::Event event = events.WaitUntil(deadline);
  server.Shutdown();
  return Conclude(cfg, event);
}

core::Status Logout(config::Config& cfg) {
  // A missing item or an unreachable store does not keep the user signed in
  // as far as this program is concerned.
  (void)secret::Delete(kSecretService, kSecretAccount);
  cfg.Auth.UserEmail.clear();
  return config::Save(cfg);
}

core::Result<std::string> loadToken() { return secret::Lookup(kSecretService, kSecretAccount); }

}  // namespace vantler::auth
