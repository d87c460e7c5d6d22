// The browser login and logout.
//
// The login starts the callback server, prints where to sign in, starts the
// browser and waits on the caller's thread for the first of: a token, an
// error from the server or the callback, or the end of the wait limit. The
// server is shut down as soon as the wait is over (it lets the browser's
// page finish first), so a slow keyring prompt does not keep the port open;
// then a token is stored before the e-mail is saved.
#include <cstdio>
#include <string>

#include "auth/auth.hpp"
#include "auth/browser.hpp"
#include "auth/callback_server.hpp"
#include "config/config.hpp"
#include "text/visible.hpp"

namespace vantler::auth {

namespace {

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

LoginEvents::Event WaitForCallback(const std::string& base_url, const LoginOptions& options) {
  LoginEvents events;
  CallbackServer server(options.port, events);

  const std::string address = LoginPageAddress(base_url, options.port);
  PrintWhereToSignIn(address);
  if (!openBrowser(address)) {
    std::fputs("⚠ 无法自动打开浏览器,请手动打开上述地址。\n", stdout);
  }
  std::fflush(stdout);

  const auto deadline = std::chrono::steady_clock::now() + options.wait_limit;
  LoginEvents::Event event = events.WaitUntil(deadline);
  server.Shutdown();
  return event;
}

core::Status KeepToken(config::Config& cfg, const Token& token) {
  if (auto stored = StoreToken(token.Value); !stored) {
    return core::Fail(core::Error::Wrap("保存 token 失败", stored.error()));
  }
  cfg.Auth.UserEmail = token.Email;
  return config::Save(cfg);
}

}  // namespace

core::Status RunLoginFlow(config::Config& cfg, const LoginOptions& options) {
  const LoginEvents::Event event = WaitForCallback(cfg.Auth.BaseURL, options);
  switch (event.kind) {
    case LoginEvents::Kind::kTimeout:
      return core::Fail("登录超时(5 分钟)", core::ErrorKind::kTimeout);
    case LoginEvents::Kind::kError:
      return core::Fail(event.error);
    case LoginEvents::Kind::kToken:
      break;
  }
  return KeepToken(cfg, event.token);
}

core::Status Logout(config::Config& cfg) {
  // A missing item or an unreachable store does not keep the user signed in
  // as far as this program is concerned.
  (void)DeleteToken();
  cfg.Auth.UserEmail.clear();
  return config::Save(cfg);
}

}  // namespace vantler::auth
