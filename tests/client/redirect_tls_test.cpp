// A chat call to an https gateway that redirects it to plain http: the
// conversation must not be resent in clear text. The https side is a real
// TLS server on loopback with a certificate made for the test; the client
// trusts it through a private mount namespace in which the certificate
// stands in for the system's CA bundle (the client reads no other trust
// setting). Needs root for the namespace and the openssl tool; skipped
// otherwise.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "client/calls.hpp"
#include "client/gateway_server.hpp"
#include "support/wait.hpp"

namespace vantler::client {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vantler-tls-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A child process whose view of the system CA bundle is `bundle`. It is
// forked before the test starts any thread: a child forked from a threaded
// process may inherit a lock some other thread held (the allocator's, under
// the sanitizers) and hang for good. It waits for the address to call, then
// exits with the call's outcome.
class TrustingChild {
 public:
  TrustingChild(const std::string& bundle, const std::function<bool(const std::string&)>& call) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(bundle.c_str(), kSystemBundle, nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(77);
      }
      std::string base;
      char c = 0;
      while (::read(fds[0], &c, 1) == 1) base.push_back(c);
      ::_exit(!base.empty() && call(base) ? 0 : 1);
    }
    ::close(fds[0]);
    to_child_ = fds[1];
  }
  ~TrustingChild() {
    if (to_child_ >= 0) ::close(to_child_);
    if (pid_ > 0 && !waited_) ::waitpid(pid_, nullptr, 0);
  }

  // Hands the child its address and gives its exit status, or -1 when the
  // namespace could not be made (77 from the child).
  int Run(const std::string& base) {
    (void)!::write(to_child_, base.data(), base.size());
    ::close(to_child_);
    to_child_ = -1;
    int status = 0;
    waited_ = true;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return 2;
    return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  bool waited_ = false;
};

TEST(CallsTls, RedirectFromHttpsToHttpIsRefused) {
  TempFolder dir;
  const std::string cert = dir.path() + "/cert.pem";
  const std::string key = dir.path() + "/key.pem";
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a test certificate";

  TrustingChild child(cert, [](const std::string& base) {
    const Client client(base);
    const Context context;
    ChatCompletionRequest request;
    request.Model = "m";
    request.Messages = {{"user", "secret plans"}};
    auto reply = detail::ChatCompletion(client, context, request,
                                        [] { return core::Result<std::string>("t"); });
    return !reply && reply.error().text() == "Post \"" + base +
                                                 "/v1/chat/completions\": refused a redirect "
                                                 "from https to http";
  });

  testing::GatewayServer plain;
  plain.AnswerWith(200, "{}");
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  std::string target = plain.url() + "/v1/chat/completions";
  tls.Post(".*", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 307;
    response.set_header("Location", target);
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { tls.listen_after_bind(); });
  ASSERT_TRUE(vantler::testing::WaitUntil([&] { return tls.is_running(); }));

  const int status = child.Run("https://127.0.0.1:" + std::to_string(port));
  tls.stop();
  serving.join();
  if (status == -1) GTEST_SKIP() << "no private mount namespace (needs root)";
  EXPECT_EQ(status, 0) << "the call did not fail with the refused redirect";
  EXPECT_TRUE(plain.requests().empty()) << "the conversation reached the plain http server";
}

}  // namespace
}  // namespace vantler::client
