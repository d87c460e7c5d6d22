// The session-bus connection: bus addresses as the environment gives them,
// and a bus that refuses us, hangs up or talks nonsense, each a clear error.
// The conversation with a real bus and provider is covered by the Secret
// Service tests.
#include "dbus/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "fakes/keyring.hpp"

namespace vantler::dbus {
namespace {

using ::testing::HasSubstr;
using vantler::testing::EnvOverride;
using vantler::testing::TempDir;

std::string PathOf(const SocketAddress& a) {
  const size_t length = a.length - offsetof(sockaddr_un, sun_path);
  if (a.address.sun_path[0] != '\0') return std::string(a.address.sun_path, length - 1);
  std::string abstract(1, '@');
  abstract.append(a.address.sun_path + 1, length - 1);
  return abstract;
}

TEST(BusAddress, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> want;  // "@" marks an abstract name
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}},
      {"unix:abstract=/tmp/dbus-x,guid=0123", {"@/tmp/dbus-x"}},
      {"unix:guid=0123,path=/a%20b%2c", {"/a b,"}},
      {"tcp:host=localhost,port=1;unix:path=/second", {"/second"}},
      {"unix:path=/one;unix:path=/two", {"/one", "/two"}},
      {"unix:path=/bad%zz;unix:path=/good", {"/good"}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseBusAddress(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    std::vector<std::string> got;
    for (const SocketAddress& a : *parsed) got.push_back(PathOf(a));
    EXPECT_EQ(got, c.want) << c.text;
  }
  for (const char* unusable : {"", "tcp:host=localhost,port=1", "unix:tmpdir=/tmp", "unix:path="}) {
    auto parsed = ParseBusAddress(unusable);
    ASSERT_FALSE(parsed) << unusable;
    EXPECT_THAT(parsed.error().text(), HasSubstr("connect to the D-Bus session bus: "));
  }
}

// A listening socket that plays one scripted bus for one client: it reads
// the authentication line, answers `auth_reply`, then, after reading
// whatever the client sends next, writes `then` and hangs up.
class ScriptedBus {
 public:
  ScriptedBus(std::string auth_reply, std::string then)
      : path_(dir_.path() + "/bus"), env_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path_) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this, auth_reply = std::move(auth_reply), then = std::move(then)] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      (void)::read(client, buffer, sizeof buffer);
      (void)::write(client, auth_reply.data(), auth_reply.size());
      if (::read(client, buffer, sizeof buffer) > 0) {
        (void)::write(client, then.data(), then.size());
      }
      ::close(client);
    });
  }
  ~ScriptedBus() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

 private:
  TempDir dir_;
  std::string path_;
  EnvOverride env_;
  int listener_ = -1;
  std::thread thread_;
};

// Opens, sends one call and waits for its reply: the error on the way.
std::string FirstFailure() {
  auto connection = Connection::OpenSessionBus();
  if (!connection) return connection.error().text();
  Message call;
  call.path = "/x";
  call.member = "Ping";
  const uint32_t serial = (*connection)->Send(std::move(call));
  auto done = (*connection)->Await({serial});
  return done ? "" : done.error().text();
}

TEST(BusConnection, RefusedAuthentication) {
  ScriptedBus bus("REJECTED EXTERNAL\r\n", "");
  EXPECT_EQ(FirstFailure(), "connect to the D-Bus session bus: the bus refused to authenticate us");
}

TEST(BusConnection, HangUpAfterAuthentication) {
  ScriptedBus bus("OK 0123456789abcdef\r\n", "");
  EXPECT_EQ(FirstFailure(), "D-Bus: the bus closed the connection");
}

TEST(BusConnection, NonsenseFromTheBus) {
  ScriptedBus bus("OK 0123456789abcdef\r\n", std::string(32, 'x'));
  EXPECT_EQ(FirstFailure(), "D-Bus message with an unknown byte order");
}

TEST(BusConnection, NoBusAtTheAddress) {
  TempDir dir;
  EnvOverride env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/none");
  EXPECT_THAT(FirstFailure(), HasSubstr("connect to the D-Bus session bus: no such file"));
}

}  // namespace
}  // namespace vantler::dbus
