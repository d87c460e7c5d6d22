// The browser login end to end: the real callback server on a free loopback
// port, a stand-in `xdg-open` first on PATH, the token stored in a private
// gnome-keyring and the e-mail saved in a temporary HOME. Callbacks are sent
// with an HTTP client from the test, or by the stand-in opener with curl, as
// a browser following the login page's redirect would. Which requests sign
// in is the request policy's table (callback_policy_test.cpp); here a few
// requests show that the server carries out its verdicts.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "auth/auth.hpp"
#include "auth/callback_policy.hpp"
#include "auth/keyring_suite.hpp"
#include "auth/secret_service.hpp"
#include "config/config.hpp"
#include "core/fs.hpp"
#include "fakes/keyring.hpp"
#include "support/wait.hpp"

namespace vantler::auth {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using vantler::testing::EnvOverride;
using vantler::testing::Succeeded;
using vantler::testing::TempDir;

constexpr const char* kBaseURL = "https://gateway.example";
constexpr const char* kMissingToken = "回调缺少 token";

// ---- ports ----

// Binds host:port (port 0: any) with a listening socket; gives the fd or -1.
int Listen(int family, uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    length = sizeof *in6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0 || ::listen(fd, 4) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

bool HasIPv6Loopback() {
  const int fd = Listen(AF_INET6, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// True when nothing listens on the port on either loopback address.
bool PortIsFree(uint16_t port) {
  const int v4 = Listen(AF_INET, port);
  if (v4 < 0) return false;
  ::close(v4);
  if (!HasIPv6Loopback()) return true;
  const int v6 = Listen(AF_INET6, port);
  if (v6 < 0) return false;
  ::close(v6);
  return true;
}

// A port that is free on both loopback addresses, never the real 33421.
uint16_t FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = Listen(AF_INET, 0);
    if (fd < 0) continue;
    const uint16_t port = BoundPort(fd);
    ::close(fd);
    if (port != 33421 && PortIsFree(port)) return port;
  }
  return 0;
}

// ---- a raw client ----

// A plain TCP connection to 127.0.0.1:port, for what an HTTP client library
// will not send: a head that never ends, a trickle, an oversized line.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  bool Readable(std::chrono::milliseconds wait) {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

  // What arrives until the server closes, at most `limit` long.
  std::string Receive(std::chrono::milliseconds limit = 5s) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && Readable(50ms)) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// ---- the stand-in opener ----

// A folder with an executable `xdg-open` script, put first on PATH.
class StubOpener {
 public:
  explicit StubOpener(const std::string& body)
      : path_("PATH", bin_.path() + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : "")) {
    const std::string file = bin_.path() + "/xdg-open";
    std::ofstream(file) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  const std::string& dir() const { return bin_.path(); }

 private:
  TempDir bin_;
  EnvOverride path_;
};

// Writes its argument to a file and exits, like an opener handing the page
// to a running browser.
std::string RecordingOpener(const std::string& record) {
  return "printf '%s' \"$1\" > '" + record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n";
}

bool WaitForFile(const std::string& path) {
  return vantler::testing::WaitUntil([&] { return std::filesystem::exists(path); });
}

std::string ReadAll(const std::string& path) {
  auto text = core::ReadFile(path);
  return text ? *text : std::string();
}

// ---- a flow running on its own thread ----

struct FlowOutcome {
  core::Status result;
  std::string printed;
};

class LoginFlowTest : public vantler::testing::KeyringSuite {
 protected:
  void SetUp() override {
    KeyringSuite::SetUp();
    (void)secret::Delete("vantler-cli", "default");
    ASSERT_TRUE(core::MakeDirs(keyring_->home() + "/.vantler", 0700));
    cfg_ = config::DefaultConfig();
    cfg_.Auth.BaseURL = kBaseURL;
    cfg_.Auth.UserEmail = "earlier@example.com";
    ASSERT_TRUE(config::Save(cfg_));
    port_ = FreePort();
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    if (flow_.valid()) flow_.wait();
    std::error_code ignored;
    std::filesystem::remove(config::Path(), ignored);
    KeyringSuite::TearDown();
  }

  // Starts RunLoginFlow on a thread, with standard output captured.
  void StartFlow(std::chrono::milliseconds wait_limit = 20s) {
    ::testing::internal::CaptureStdout();
    flow_ = std::async(std::launch::async, [this, wait_limit] {
      return RunLoginFlow(cfg_, LoginOptions{.wait_limit = wait_limit, .port = port_});
    });
  }

  FlowOutcome FinishFlow() {
    FlowOutcome outcome{.result = flow_.get(), .printed = {}};
    outcome.printed = ::testing::internal::GetCapturedStdout();
    return outcome;
  }

  httplib::Client Client(const std::string& host = "127.0.0.1") const {
    httplib::Client client(host, port_);
    client.set_url_encode(false);
    client.set_connection_timeout(5s);
    client.set_read_timeout(10s);
    return client;
  }

  // Waits until the server answers (any status), at most 10 s.
  void WaitUntilServing() {
    auto client = Client();
    client.set_connection_timeout(100ms);
    if (!vantler::testing::WaitUntil([&] { return static_cast<bool>(client.Get("/")); })) {
      FAIL() << "callback server did not come up";
    }
  }

  std::string LoginPage() const {
    return std::string(kBaseURL) + "/cli/login?callback=http://localhost:" + std::to_string(port_) +
           "/callback";
  }

  // The four lines that every flow prints first.
  std::string Intro() const {
    return "即将在浏览器中打开 Vantler 登录页面…\n"
           "如果浏览器未自动打开,请访问:\n"
           "  " +
           LoginPage() + "\n\n";
  }

  static std::string SavedEmail() {
    auto loaded = config::Load();
    return loaded ? loaded->config.Auth.UserEmail : "<load failed>";
  }

  static std::string StoredToken() {
    auto token = loadToken();
    return token ? *token : "<" + token.error().text() + ">";
  }

  config::Config cfg_;
  uint16_t port_ = 0;
  std::future<core::Status> flow_;
};

// A good callback: a browser's top-level navigation or a client without
// Fetch Metadata, on either loopback address, gets the page; the token is in
// the store, the decoded e-mail in the file, nothing else.
TEST_F(LoginFlowTest, GoodCallbackStoresTokenAndEmail) {
  struct Case {
    const char* name;
    std::string address;
    std::string host;  // the Host field, with the port appended
    httplib::Headers headers;
  };
  std::vector<Case> cases = {
      {"command-line client", "127.0.0.1", "", {}},
      {"browser navigation",
       "127.0.0.1",
       "LocalHost",
       {{"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-User", "?1"}}},
  };
  if (HasIPv6Loopback()) cases.push_back({"via ::1", "::1", "[::1]", {}});
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (!c.host.empty()) c.headers.emplace("Host", c.host + ":" + std::to_string(port_));
    StubOpener opener("exit 0\n");
    StartFlow();
    WaitUntilServing();

    auto response = Client(c.address).Get(
        "/callback?token=tok-" + std::string(c.address) + "&email=dev.user%2Bci%40example.com",
        c.headers);
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response->body, std::string(kLoginSuccessPage) + "\n");

    FlowOutcome outcome = FinishFlow();
    ASSERT_TRUE(outcome.result) << outcome.result.error().text();
    EXPECT_EQ(outcome.printed, Intro());
    EXPECT_EQ(StoredToken(), "tok-" + std::string(c.address));
    EXPECT_EQ(cfg_.Auth.UserEmail, "dev.user+ci@example.com");
    EXPECT_EQ(SavedEmail(), "dev.user+ci@example.com");
    EXPECT_THAT(ReadAll(config::Path()), Not(HasSubstr("tok-")));
    EXPECT_TRUE(PortIsFree(port_));
  }
}

// Refused requests hand nothing over: the flow goes on to the real
// navigation, whose token is the one stored.
TEST_F(LoginFlowTest, RefusedRequestsLeaveTheFlowWaiting) {
  struct Case {
    const char* method;
    const char* target;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"GET",
       "/callback?token=ATTACKER&email=evil%40example.com",
       {{"Sec-Fetch-Dest", "image"}, {"Sec-Fetch-Mode", "no-cors"}},
       403},
      {"GET", "/callback", {{"Origin", "https://evil.example"}}, 403},
      {"GET", "/callback?token=T%ff%fe", {}, 403},
      {"POST", "/callback?token=ATTACKER", {}, 405},
      {"GET", "/callbackx", {}, 404},
  };
  StubOpener opener("exit 0\n");
  StartFlow();
  WaitUntilServing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    httplib::Request request;
    request.method = c.method;
    request.path = c.target;
    request.headers = c.headers;
    auto response = Client().send(request);
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, c.status);
  }
  auto good = Client().Get("/callback?token=tok-real&email=me%40example.com",
                           {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  FlowOutcome outcome = FinishFlow();
  ASSERT_TRUE(outcome.result) << outcome.result.error().text();
  EXPECT_EQ(StoredToken(), "tok-real");
  EXPECT_EQ(SavedEmail(), "me@example.com");
}

// The stand-in opener plays the browser: it follows the login page's
// redirect to the callback address it was given, with curl.
TEST_F(LoginFlowTest, OpenerFollowsCallbackAddress) {
  TempDir scratch;
  const std::string log = scratch.path() + "/curl.log";
  StubOpener opener(
      "callback=${1#*callback=}\n"
      "curl -s -o /dev/null -w '%{http_code}' \"$callback?token=tok-browser&email=a%40b.example\" "
      "> '" +
      log + ".tmp'; mv '" + log + ".tmp' '" + log + "'\n");
  StartFlow();
  FlowOutcome outcome = FinishFlow();
  ASSERT_TRUE(outcome.result) << outcome.result.error().text();
  EXPECT_EQ(outcome.printed, Intro());
  EXPECT_EQ(StoredToken(), "tok-browser");
  EXPECT_EQ(SavedEmail(), "a@b.example");
  ASSERT_TRUE(WaitForFile(log));
  EXPECT_EQ(ReadAll(log), "200");
  EXPECT_TRUE(PortIsFree(port_));
}

// A token without an e-mail removes the e-mail that was saved before.
TEST_F(LoginFlowTest, NoEmailClearsSavedEmail) {
  StubOpener opener("exit 0\n");
  StartFlow();
  WaitUntilServing();
  auto response = Client().Get("/callback?token=tok-no-mail");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  FlowOutcome outcome = FinishFlow();
  ASSERT_TRUE(outcome.result) << outcome.result.error().text();
  EXPECT_EQ(StoredToken(), "tok-no-mail");
  EXPECT_EQ(cfg_.Auth.UserEmail, "");
  EXPECT_THAT(ReadAll(config::Path()), Not(HasSubstr("user_email")));
}

TEST_F(LoginFlowTest, MissingOrEmptyTokenEndsTheLogin) {
  for (const char* target : {"/callback", "/callback?token="}) {
    SCOPED_TRACE(target);
    SetUp();
    StubOpener opener("exit 0\n");
    StartFlow();
    WaitUntilServing();
    auto response = Client().Get(target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->body, "missing token\n");
    EXPECT_THAT(response->get_header_value("Content-Type"), HasSubstr("text/plain"));
    FlowOutcome outcome = FinishFlow();
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().text(), kMissingToken);
    EXPECT_EQ(outcome.printed, Intro());
    EXPECT_EQ(loadToken().error().kind(), core::ErrorKind::kNotFound);
    EXPECT_EQ(SavedEmail(), "earlier@example.com");
    EXPECT_TRUE(PortIsFree(port_));
  }
}

// With no opener on PATH the warning follows the empty line and a callback
// still completes the login.
TEST_F(LoginFlowTest, OpenerMissingWarnsAndGoesOn) {
  TempDir empty;
  EnvOverride path("PATH", empty.path());
  StartFlow();
  WaitUntilServing();
  auto response = Client().Get("/callback?token=tok-manual");
  ASSERT_TRUE(response);
  FlowOutcome outcome = FinishFlow();
  ASSERT_TRUE(outcome.result) << outcome.result.error().text();
  EXPECT_EQ(outcome.printed, Intro() + "⚠ 无法自动打开浏览器,请手动打开上述地址。\n");
  EXPECT_EQ(StoredToken(), "tok-manual");
}

// A port held by another program: the lines are printed, the browser is
// started, and the flow ends at once with the listening failure.
TEST_F(LoginFlowTest, PortTakenEndsWithListenFailure) {
  for (int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !HasIPv6Loopback()) continue;
    SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "::1");
    SetUp();
    const int holder = Listen(family, port_);
    ASSERT_GE(holder, 0);
    TempDir scratch;
    const std::string record = scratch.path() + "/opened";
    StubOpener opener(RecordingOpener(record));
    StartFlow();
    FlowOutcome outcome = FinishFlow();
    ::close(holder);
    ASSERT_FALSE(outcome.result);
    const std::string address =
        family == AF_INET ? "127.0.0.1:" + std::to_string(port_) : "[::1]:" + std::to_string(port_);
    EXPECT_EQ(outcome.result.error().text(),
              "listen tcp " + address + ": bind: address already in use");
    EXPECT_EQ(outcome.printed, Intro());
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ(ReadAll(record), LoginPage());
    EXPECT_EQ(loadToken().error().kind(), core::ErrorKind::kNotFound);
    EXPECT_TRUE(PortIsFree(port_));
  }
}

// Three callbacks in quick succession: the first decides, the flow still
// ends and the port is released.
TEST_F(LoginFlowTest, FirstOfThreeCallbacksDecides) {
  StubOpener opener("exit 0\n");
  StartFlow();
  WaitUntilServing();
  auto first = Client().Get("/callback?token=tok-1&email=one%40example.com");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto second = std::async(std::launch::async, [this] { return Client().Get("/callback"); });
  auto third = std::async(std::launch::async,
                          [this] { return Client().Get("/callback?token=tok-3&email=3%40x.y"); });
  FlowOutcome outcome = FinishFlow();
  ASSERT_TRUE(outcome.result) << outcome.result.error().text();
  // Later callbacks are answered or refused, never read.
  for (auto* later : {&second, &third}) {
    auto response = later->get();
    if (response) {
      EXPECT_THAT(response->status, ::testing::AnyOf(200, 400));
    }
  }
  EXPECT_EQ(StoredToken(), "tok-1");
  EXPECT_EQ(SavedEmail(), "one@example.com");
  EXPECT_TRUE(PortIsFree(port_));
}

TEST_F(LoginFlowTest, NoCallbackTimesOut) {
  StubOpener opener("exit 0\n");
  StartFlow(150ms);
  FlowOutcome outcome = FinishFlow();
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().text(), "登录超时(5 分钟)");
  EXPECT_EQ(outcome.result.error().kind(), core::ErrorKind::kTimeout);
  EXPECT_EQ(outcome.printed, Intro());
  EXPECT_EQ(SavedEmail(), "earlier@example.com");
  EXPECT_TRUE(PortIsFree(port_));
  EXPECT_FALSE(Client().Get("/callback?token=late"));
}

// With no session bus the token cannot be stored: the wrapped store error,
// and the configuration keeps its e-mail.
TEST_F(LoginFlowTest, NoSessionBusFailsToStore) {
  TempDir runtime;
  EnvOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.path() + "/no-bus");
  EnvOverride run("XDG_RUNTIME_DIR", runtime.path());
  StubOpener opener("exit 0\n");
  StartFlow();
  WaitUntilServing();
  auto response = Client().Get("/callback?token=tok-lost&email=new%40example.com");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  FlowOutcome outcome = FinishFlow();
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().text(),
            "保存 token 失败: connect to the D-Bus session bus: no such file or directory");
  ASSERT_NE(outcome.result.error().cause(), nullptr);
  EXPECT_EQ(cfg_.Auth.UserEmail, "earlier@example.com");
  EXPECT_EQ(SavedEmail(), "earlier@example.com");
  EXPECT_TRUE(PortIsFree(port_));
}

// Guards against held connections keeping the browser out: when every slot
// is taken, connections that have sent nothing give way first, so a request
// begun before 40 idle connections arrived is still answered, and the login
// ends as soon as it is.
TEST_F(LoginFlowTest, IdleConnectionsGiveWayToABegunRequest) {
  StubOpener opener("exit 0\n");
  StartFlow();
  WaitUntilServing();
  RawConnection browser(port_);
  ASSERT_TRUE(browser.Send("GET /callback?token=tok-through&email=t%40example.com"));
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  // 41 connections for 16 slots: 25 idle ones are closed by the server.
  const auto closed_by_server = [&] {
    return std::count_if(idle.begin(), idle.end(), [](auto& c) { return c->Readable(0ms); });
  };
  ASSERT_TRUE(vantler::testing::WaitUntil([&] { return closed_by_server() >= 25; }));
  ASSERT_TRUE(browser.Send(" HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n"));
  EXPECT_THAT(browser.Receive(), ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  FlowOutcome outcome = FinishFlow();
  ASSERT_TRUE(outcome.result) << outcome.result.error().text();
  EXPECT_EQ(StoredToken(), "tok-through");
  EXPECT_TRUE(PortIsFree(port_));
}

// Guards against reading an oversized request whole (hundreds of megabytes):
// a request line, header section or body over its limit is refused after a
// few kilobytes, before the client has sent it all, and the flow keeps
// waiting.
TEST_F(LoginFlowTest, OversizedRequestsAreRefusedEarly) {
  struct Case {
    const char* name;
    std::string head;    // sent first
    std::string filler;  // then repeated until an answer arrives (at most 2 MB)
    const char* status_line;
  };
  const std::string host = "Host: localhost:" + std::to_string(port_) + "\r\n";
  const std::vector<Case> cases = {
      {"request line", "GET /callback?token=", std::string(16384, 'a'), "HTTP/1.1 431 "},
      {"many header fields", "GET /callback?token=x HTTP/1.1\r\n" + host,
       "X-Pad: " + std::string(1000, 'p') + "\r\n", "HTTP/1.1 431 "},
      {"one long header field", "GET /callback?token=x HTTP/1.1\r\n" + host + "X-Pad: ",
       std::string(16384, 'p'), "HTTP/1.1 431 "},
      {"body", "GET /callback?token=x HTTP/1.1\r\n" + host + "Content-Length: 400000000\r\n\r\n",
       std::string(16384, 'b'), "HTTP/1.1 413 "},
  };
  StubOpener opener("exit 0\n");
  StartFlow();
  WaitUntilServing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.Send(c.head));
    size_t sent = c.head.size();
    while (sent < (2u << 20) && !connection.Readable(20ms) && connection.Send(c.filler)) {
      sent += c.filler.size();
    }
    EXPECT_LT(sent, 1u << 20);
    EXPECT_THAT(connection.Receive(), ::testing::StartsWith(c.status_line));
  }
  auto good = Client().Get("/callback?token=tok-after-large");
  ASSERT_TRUE(good);
  FlowOutcome outcome = FinishFlow();
  ASSERT_TRUE(outcome.result) << outcome.result.error().text();
  EXPECT_EQ(StoredToken(), "tok-after-large");
}

// The port is closed as soon as the callback has decided, before the token
// is stored: a secret store that does not answer (here a bus socket that
// never replies) must not keep the callback server open.
TEST_F(LoginFlowTest, PortClosesBeforeTheTokenIsStored) {
  TempDir runtime;
  const std::string bus_path = runtime.path() + "/silent-bus";
  const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", bus_path.c_str());
  ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(bus, 4), 0);
  EnvOverride bus_address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_path);
  StubOpener opener("exit 0\n");
  StartFlow();
  WaitUntilServing();
  auto response = Client().Get("/callback?token=tok-slow-store");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(vantler::testing::WaitUntil([&] { return PortIsFree(port_); }, 5s, 50ms));
  EXPECT_EQ(flow_.wait_for(0ms), std::future_status::timeout) << "the store should still wait";
  ::close(bus);  // the store fails now
  FlowOutcome outcome = FinishFlow();
  EXPECT_FALSE(outcome.result);
}

// ---- logout ----

TEST_F(LoginFlowTest, LogoutWithAndWithoutStoredToken) {
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "token stored" : "nothing stored");
    SetUp();
    if (stored) {
      ASSERT_TRUE(Succeeded(secret::Store("vantler-cli", "default", "tok-out")));
    }
    ASSERT_TRUE(Succeeded(Logout(cfg_)));
    EXPECT_EQ(loadToken().error().kind(), core::ErrorKind::kNotFound);
    EXPECT_EQ(cfg_.Auth.UserEmail, "");
    EXPECT_THAT(ReadAll(config::Path()), Not(HasSubstr("user_email")));
  }
}

TEST_F(LoginFlowTest, LogoutReportsOnlyTheSaveFailure) {
  {
    TempDir runtime;
    EnvOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.path() + "/no-bus");
    EXPECT_TRUE(Logout(cfg_));
  }
  std::filesystem::remove_all(keyring_->home() + "/.vantler");
  auto saved = Logout(cfg_);
  EXPECT_FALSE(saved);
  ASSERT_TRUE(core::MakeDirs(keyring_->home() + "/.vantler", 0700));
}

}  // namespace
}  // namespace vantler::auth
