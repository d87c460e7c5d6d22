// `vantler login` and `vantler logout` run as a user would: the built
// program, the on-demand sign-in module beside it, a private keyring, and a
// stand-in `xdg-open` that follows the login page to the callback with curl.
// The program listens on its fixed port 33421; the tests skip when the
// program is not built or that port is in use.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/fs.hpp"
#include "fakes/keyring.hpp"

namespace vantler::auth {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vantler::testing::EnvOverride;
using vantler::testing::PrivateKeyring;
using vantler::testing::RunShell;
using vantler::testing::TempDir;

const std::string kProgram = std::string(VANTLER_BINARY_DIR) + "/vantler";

bool LoginPortFree() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(33421);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// A loopback port that nothing listens on right now.
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << kProgram << " is not built";
    if (!LoginPortFree()) GTEST_SKIP() << "port 33421 is in use";
    std::string error;
    keyring_ = PrivateKeyring::Start(PrivateKeyring::Provider::kGnomeKeyring, &error);
    ASSERT_NE(keyring_, nullptr) << error;
    const std::string opener = bin_.path() + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\n"
                          << "curl -s -o /dev/null \"${1#*callback=}?token=tok-cli&email=cli%40"
                             "example.com\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    path_ = std::make_unique<EnvOverride>("PATH", bin_.path() + ":/usr/bin:/bin");
  }

  std::string ConfigText() const {
    auto text = core::ReadFile(keyring_->home() + "/.vantler/config.yaml");
    return text ? *text : std::string();
  }

  TempDir bin_;
  std::unique_ptr<PrivateKeyring> keyring_;
  std::unique_ptr<EnvOverride> path_;
};

// One test, so that no two runs of the program compete for the port.
TEST_F(ProgramTest, LoginLogoutAndNoSessionBus) {
  auto login = RunShell(kProgram + " login 2>&1");
  EXPECT_EQ(login.status, 0) << login.output;
  EXPECT_EQ(login.output,
            "即将在浏览器中打开 Vantler 登录页面…\n"
            "如果浏览器未自动打开,请访问:\n"
            "  https://api.vantler.ai/cli/login?callback=http://localhost:33421/callback\n"
            "\n"
            "✓ 登录成功\n");
  EXPECT_EQ(RunShell("secret-tool lookup service vantler-cli username default").output, "tok-cli");
  EXPECT_THAT(ConfigText(), HasSubstr("user_email: cli@example.com"));
  EXPECT_THAT(ConfigText(), Not(HasSubstr("tok-cli")));

  auto logout = RunShell(kProgram + " logout 2>&1");
  EXPECT_EQ(logout.status, 0);
  EXPECT_EQ(logout.output, "✓ 已注销\n");
  EXPECT_EQ(RunShell("secret-tool lookup service vantler-cli username default").status, 1);
  EXPECT_THAT(ConfigText(), Not(HasSubstr("user_email")));

  // Logging out again, with nothing stored, still succeeds.
  EXPECT_EQ(RunShell(kProgram + " logout 2>&1").output, "✓ 已注销\n");

  // No session bus: the token cannot be stored.
  EnvOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bin_.path() + "/no-bus");
  auto no_bus = RunShell(kProgram + " login 2>&1 >/dev/null");
  EXPECT_EQ(no_bus.status, 1);
  EXPECT_EQ(no_bus.output,
            "登录失败: 保存 token 失败: connect to the D-Bus session bus: no such file or "
            "directory\n");
  EXPECT_THAT(ConfigText(), Not(HasSubstr("user_email")));
}

// Before a real navigation reaches the callback, a page in the browser plants
// its own token with an image request and tries to end the login with a
// token-less request carrying an Origin (both used to succeed). The base URL
// in the configuration carries terminal control sequences, which used to
// reach the terminal raw (a new title, a cleared screen).
TEST_F(ProgramTest, LoginTakesOnlyTheNavigationAndShowsControlsVisibly) {
  ASSERT_TRUE(std::filesystem::create_directories(keyring_->home() + "/.vantler"));
  std::ofstream(keyring_->home() + "/.vantler/config.yaml")
      << "auth:\n    base_url: \"https://gw.example\\e]0;pwned\\a\\e[2J\"\n";
  const std::string opener = bin_.path() + "/xdg-open";
  std::ofstream(opener)
      << "#!/bin/sh\n"
      << "cb=\"${1#*callback=}\"\n"
      << "curl -s -o /dev/null -H 'Sec-Fetch-Dest: image' -H 'Sec-Fetch-Mode: "
         "no-cors' \"$cb?token=ATTACKER\"\n"
      << "curl -s -o /dev/null -H 'Origin: https://evil.example' \"$cb\"\n"
      << "curl -s -o /dev/null -H 'Sec-Fetch-Mode: navigate' -H "
         "'Sec-Fetch-Dest: document' \"$cb?token=tok-real&email=r%40example.com\"\n";
  auto login = RunShell(kProgram + " login 2>&1");
  EXPECT_EQ(login.status, 0) << login.output;
  EXPECT_EQ(
      login.output,
      "即将在浏览器中打开 Vantler 登录页面…\n"
      "如果浏览器未自动打开,请访问:\n"
      "  https://gw.example␛]0;pwned␇␛[2J/cli/login?callback=http://localhost:33421/callback\n"
      "\n"
      "✓ 登录成功\n");
  EXPECT_EQ(RunShell("secret-tool lookup service vantler-cli username default").output, "tok-real");
  EXPECT_THAT(ConfigText(), HasSubstr("user_email: r@example.com"));
}

// Signing in on a remote machine over SSH: the program runs where no browser
// can be opened, the user opens the printed address in the browser of their
// own machine, and `ssh -L 33421:localhost:33421 host` carries the callback
// back. socat stands in for the forward (another loopback port to
// localhost:33421) and curl for the browser, which still addresses
// localhost:33421 as the printed address says.
TEST_F(ProgramTest, LoginThroughAnSshPortForward) {
  if (RunShell("command -v socat").status != 0) GTEST_SKIP() << "socat is not installed";
  const uint16_t forward = FreeLoopbackPort();
  ASSERT_NE(forward, 0);
  const std::string out = bin_.path() + "/login.out";
  const std::string no_opener = bin_.path() + "/empty";
  std::filesystem::create_directory(no_opener);
  // $1 forward port, $2 program, $3 a PATH without an opener, $4 output file.
  const std::string script = bin_.path() + "/remote-login";
  std::ofstream(script) << R"(
socat "TCP-LISTEN:$1,bind=127.0.0.1,reuseaddr,fork" TCP:localhost:33421 & forward_pid=$!
timeout 60 env PATH="$3" "$2" login >"$4" 2>&1 & login_pid=$!
for i in $(seq 100); do grep -q 'callback=' "$4" && break; sleep 0.1; done
address=$(sed -n 's/^  \(http.*\)$/\1/p' "$4")
curl -s -o /dev/null --retry 20 --retry-connrefused --retry-delay 1 \
  -H 'Sec-Fetch-Mode: navigate' -H 'Sec-Fetch-Dest: document' \
  --connect-to "localhost:33421:127.0.0.1:$1" "${address#*callback=}?token=tok-ssh&email=ssh%40example.com"
wait $login_pid; status=$?
kill $forward_pid; wait $forward_pid 2>/dev/null
cat "$4"
exit $status
)";
  const auto login = RunShell("sh " + script + " " + std::to_string(forward) + " " + kProgram +
                              " " + no_opener + " " + out);
  EXPECT_EQ(login.status, 0) << login.output;
  EXPECT_THAT(login.output, HasSubstr("/cli/login?callback=http://localhost:33421/callback\n"));
  EXPECT_THAT(login.output, HasSubstr("⚠ 无法自动打开浏览器,请手动打开上述地址。\n"));
  EXPECT_THAT(login.output, ::testing::EndsWith("✓ 登录成功\n"));
  EXPECT_EQ(RunShell("secret-tool lookup service vantler-cli username default").output, "tok-ssh");
  EXPECT_THAT(ConfigText(), HasSubstr("user_email: ssh@example.com"));
}

}  // namespace
}  // namespace vantler::auth
