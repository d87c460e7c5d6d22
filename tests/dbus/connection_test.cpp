// The session-bus connection: bus addresses as the environment gives them,
// and a bus that refuses us, hangs up or talks nonsense, each a clear error.
// The conversation with a real bus and provider is covered by the Secret
// Service tests.
#include "dbus/connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/keyring.hpp"

namespace vantler::dbus {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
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

constexpr const char* kGuid = "0123456789abcdef0123456789abcdef";

// Short limits, so that every time-out below ends fast.
Limits Fast() { return Limits{.setup = 300ms, .call = 300ms}; }

Message Return(uint32_t reply_to, const std::string& text = "");

// The bus's end of one client connection, for a script to play.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}

  // Answers the authentication with `guid` and reads the client's BEGIN.
  bool Accept(const std::string& guid = kGuid) {
    return ReadLine() && Write("OK " + guid + "\r\n") && ReadLine();
  }
  // Accepts and answers Hello, the client's first call.
  bool Greet() { return Accept() && Next() && Write(EncodeMessage(Return(1))); }
  bool ReadLine() {
    size_t end = 0;
    while ((end = in_.find("\r\n")) == std::string::npos) {
      if (!ReadMore()) return false;
    }
    in_.erase(0, end + 2);
    return true;
  }
  // The next message from the client; nullopt once it hangs up.
  std::optional<Message> Next() {
    while (true) {
      auto frame = FrameSize(in_);
      if (!frame) return std::nullopt;
      const size_t size = frame->value_or(0);
      if (size != 0 && in_.size() >= size) {
        auto message = ParseMessage(std::string_view(in_).substr(0, size));
        in_.erase(0, size);
        if (!message) return std::nullopt;
        return std::move(*message);
      }
      if (!ReadMore()) return std::nullopt;
    }
  }
  // How many calls of `member` come before the client hangs up.
  int CountUntilHangUp(std::string_view member = "Close") {
    int count = 0;
    while (true) {
      const std::optional<Message> message = Next();
      if (!message) return count;
      if (message->member == member) ++count;
    }
  }
  // Waits for the client to hang up without reading what it sent.
  void AwaitHangUp() {
    pollfd watch{.fd = fd_, .events = POLLRDHUP, .revents = 0};
    while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
  }
  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

 private:
  bool ReadMore() {
    char buffer[65536];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    in_.append(buffer, static_cast<size_t>(got));
    return true;
  }
  int fd_;
  std::string in_;
};

// A bus socket whose one client is served by `script` on a thread of its
// own; DBUS_SESSION_BUS_ADDRESS names it, with `guid`.
class FakeBus {
 public:
  explicit FakeBus(std::function<void(Peer&)> script, const std::string& guid = kGuid)
      : path_(dir_.path() + "/bus"),
        env_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path_ + ",guid=" + guid) {
    listener_ = Listen(path_, 1);
    thread_ = std::thread([this, script = std::move(script)] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      Peer peer(client);
      script(peer);
      ::close(client);
    });
  }
  ~FakeBus() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  const std::string& path() const { return path_; }

  static int Listen(const std::string& path, int backlog) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    return fd;
  }

 private:
  TempDir dir_;
  std::string path_;
  EnvOverride env_;
  int listener_ = -1;
  std::thread thread_;
};

Message Call(std::string member = "Ping") {
  Message call;
  call.path = "/x";
  call.member = std::move(member);
  return call;
}

Message Return(uint32_t reply_to, const std::string& text) {
  Message reply;
  reply.type = MessageType::kMethodReturn;
  reply.serial = 1000 + reply_to;
  reply.reply_serial = reply_to;
  if (!text.empty()) {
    ValueWriter body;
    body.String(text);
    reply.signature = "s";
    reply.body = std::move(body.bytes());
  }
  return reply;
}

Message SignalFrom(std::string sender) {
  Message signal;
  signal.type = MessageType::kSignal;
  signal.serial = 77;
  signal.sender = std::move(sender);
  signal.path = "/p";
  signal.interface = "a.b";
  signal.member = "Completed";
  return signal;
}

// Opens with `limits`, sends one call and waits for its reply: the error
// on the way, empty when the reply came.
std::string FirstFailure(const Limits& limits = Fast()) {
  auto connection = Connection::OpenSessionBus(limits);
  if (!connection) return connection.error().text();
  const uint32_t serial = (*connection)->Send(Call());
  auto done = (*connection)->Await({serial});
  return done ? "" : done.error().text();
}

TEST(BusConnection, PeersThatRefuseHangUpOrTalkNonsense) {
  struct Case {
    const char* what;
    std::function<void(Peer&)> script;
    std::string want;
  };
  const Case cases[] = {
      {"refused authentication", [](Peer& p) { p.ReadLine() && p.Write("REJECTED EXTERNAL\r\n"); },
       "connect to the D-Bus session bus: the bus refused to authenticate us"},
      {"another server's guid", [](Peer& p) { p.Accept("fedcba9876543210fedcba9876543210"); },
       "connect to the D-Bus session bus: the bus's guid is not the one its address names"},
      {"a guid that is not one", [](Peer& p) { p.Accept("xyz"); },
       "connect to the D-Bus session bus: the bus's guid is not the one its address names"},
      {"hang-up after authentication", [](Peer& p) { p.Accept() && p.Next(); },
       "D-Bus: the bus closed the connection"},
      {"nonsense", [](Peer& p) { p.Accept() && p.Next() && p.Write(std::string(32, 'x')); },
       "D-Bus message with an unknown byte order"},
      // The 120 MB secret: refused from its header, the body never read.
      {"a reply larger than the limit",
       [](Peer& p) {
         p.Accept() && p.Next() && p.Write("l\2\0\1\0\x0e\x27\x07\1\0\0\0\0\0\0\0"s);
         p.AwaitHangUp();
       },
       "D-Bus message larger than 1 MiB (120000016 bytes announced)"},
  };
  for (const Case& c : cases) {
    FakeBus bus(c.script);
    EXPECT_EQ(FirstFailure(), c.want) << c.what;
  }
}

TEST(BusConnection, NoBusAtTheAddress) {
  TempDir dir;
  EnvOverride env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/none");
  EXPECT_THAT(FirstFailure(), HasSubstr("connect to the D-Bus session bus: no such file"));
}

// Each step that waits on the bus ends with the time limit, and the
// connection is dead after it: nothing more is sent on it.
TEST(BusConnection, EveryWaitEndsWithTheTimeLimit) {
  struct Case {
    const char* what;
    std::function<void(Peer&)> script;
    std::string want;
    bool big = false;  // a call larger than the socket holds
  };
  const std::string no_reply = "D-Bus: no reply within 300 ms";
  const Case cases[] = {
      {"no answer to the authentication", [](Peer& p) { p.AwaitHangUp(); },
       "D-Bus: no answer to authentication within 300 ms"},
      {"no answer to Hello", [](Peer& p) { p.Accept() && p.CountUntilHangUp(); },
       "D-Bus: no answer to Hello within 300 ms"},
      {"no reply", [](Peer& p) { p.Greet() && p.CountUntilHangUp(); }, no_reply},
      {"a reply trickled byte by byte",
       [](Peer& p) {
         if (!p.Greet()) return;
         const std::string reply = EncodeMessage(Return(2, std::string(4000, 'x')));
         for (char byte : reply) {
           if (!p.Write(std::string_view(&byte, 1))) return;
           std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the peer's pace
         }
       },
       no_reply},
      {"a flood of replies to calls never made",
       [](Peer& p) {
         if (!p.Greet()) return;
         const std::string foreign = EncodeMessage(Return(12345, "not yours"));
         while (p.Write(foreign)) {
         }
       },
       no_reply},
      {"a flood of signals nobody watches",
       [](Peer& p) {
         if (!p.Greet()) return;
         const std::string signal = EncodeMessage(SignalFrom(":1.9"));
         while (p.Write(signal)) {
         }
       },
       no_reply},
      // The client, stuck writing, never reads the answer to its Hello.
      {"a bus that does not read",
       [](Peer& p) {
         p.Greet();
         p.AwaitHangUp();
       },
       "D-Bus: no answer to Hello within 300 ms", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> after = 0;
    {
      FakeBus bus([&](Peer& p) {
        c.script(p);
        after = p.CountUntilHangUp();
      });
      auto connection = Connection::OpenSessionBus(Fast());
      if (c.want.starts_with("D-Bus: no answer to authentication")) {
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().text(), c.want);
        continue;
      }
      ASSERT_TRUE(connection) << connection.error().text();
      Connection& bus_connection = **connection;
      Message big = Call();
      if (c.big) {
        big.signature = "ay";
        ValueWriter body;
        body.Bytes(std::string(8 << 20, 'x'));
        big.body = std::move(body.bytes());
      }
      const uint32_t serial = bus_connection.Send(std::move(big));
      auto done = bus_connection.Await({serial});
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), c.want);
      EXPECT_FALSE(bus_connection.alive());
      // Dead: a later call fails at once with the same error and is not sent.
      const uint32_t later = bus_connection.Send(Call("Close"));
      auto again = bus_connection.Await({later});
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().text(), done.error().text());
    }
    EXPECT_EQ(after, 0) << "calls sent after the failure";
  }
}

TEST(BusConnection, TheConnectWaitsForAFullBacklogOnlyAsLongAsTheLimit) {
  TempDir dir;
  const std::string path = dir.path() + "/bus";
  EnvOverride env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
  const int listener = FakeBus::Listen(path, 0);
  std::vector<int> queued;  // fill the backlog; nobody accepts
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  EXPECT_EQ(FirstFailure(), "connect to the D-Bus session bus: no connection within 300 ms");
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

// Replies come in any order, merged into one read or split across many;
// replies to calls never made, and signals nobody watches, are dropped on
// the way.
TEST(BusConnection, RepliesSplitOrMergedAreAllFound) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split byte by byte" : "merged into one write");
    FakeBus bus([&](Peer& p) {
      if (!p.Accept()) return;
      for (int i = 0; i < 4; ++i) p.Next();  // Hello and three calls
      std::string all = EncodeMessage(Return(99, "foreign")) + EncodeMessage(SignalFrom(":1.5"));
      for (uint32_t serial : {4u, 2u, 1u, 3u}) {
        all += EncodeMessage(Return(serial, "answer " + std::to_string(serial)));
      }
      if (!split) {
        p.Write(all);
      } else {
        for (char byte : all) p.Write(std::string_view(&byte, 1));
      }
      p.CountUntilHangUp();
    });
    auto connection = Connection::OpenSessionBus(Limits{});
    ASSERT_TRUE(connection) << connection.error().text();
    Connection& c = **connection;
    const uint32_t a = c.Send(Call()), b = c.Send(Call()), d = c.Send(Call());
    ASSERT_TRUE(c.Await({a, b, d}));
    for (uint32_t serial : {a, b, d}) {
      const Message reply = c.TakeReply(serial);
      ValueReader r = reply.BodyReader();
      EXPECT_EQ(r.String(), "answer " + std::to_string(serial));
    }
    bool any_signal = false;
    ASSERT_TRUE(c.WaitForSignals([&](const Message&) { any_signal = true; }, [] { return true; }));
    EXPECT_FALSE(any_signal);
  }
}

// Watched signals wait while calls are awaited, up to the queue's room.
TEST(BusConnection, WatchedSignalsWaitUpToTheQueuesRoom) {
  for (const int signals : {16, 17}) {
    SCOPED_TRACE(signals);
    FakeBus bus([&](Peer& p) {
      if (!p.Accept()) return;
      p.Next();
      p.Next();
      std::string all;
      for (int i = 0; i < signals; ++i) all += EncodeMessage(SignalFrom(":1.5"));
      p.Write(all + EncodeMessage(Return(2)));
      p.CountUntilHangUp();
    });
    auto connection = Connection::OpenSessionBus(Fast());
    ASSERT_TRUE(connection) << connection.error().text();
    Connection& c = **connection;
    c.Watch({":1.5", "/p", "a.b", "Completed"});
    auto done = c.Await({c.Send(Call())});
    if (signals == 17) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), "D-Bus: more than 16 signals waiting to be handled");
      continue;
    }
    ASSERT_TRUE(done) << done.error().text();
    int seen = 0;
    ASSERT_TRUE(c.WaitForSignals([&](const Message&) { ++seen; }, [] { return true; }));
    EXPECT_EQ(seen, 16);
  }
}

// A peer that answers each call `pace` after it came, until the client
// hangs up.
void AnswerEachAfter(Peer& p, std::chrono::milliseconds pace, bool greet = true) {
  if (greet && !p.Greet()) return;
  while (const std::optional<Message> call = p.Next()) {
    std::this_thread::sleep_for(pace);
    if (!p.Write(EncodeMessage(Return(call->serial)))) return;
  }
}

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// The handshake has its own short limit, whatever the calls' limit: a bus
// that never answers it fails the connection within the set-up limit.
TEST(BusTime, AHandshakeNeverAnsweredEndsAtTheSetUpLimit) {
  const Limits limits{.setup = 300ms, .call = 5s};
  struct Case {
    const char* what;
    std::function<void(Peer&)> script;
    std::string want;
  };
  const Case cases[] = {
      {"authentication", [](Peer& p) { p.AwaitHangUp(); },
       "D-Bus: no answer to authentication within 300 ms"},
      {"Hello", [](Peer& p) { p.Accept() && p.CountUntilHangUp(); },
       "D-Bus: no answer to Hello within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBus bus(c.script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FirstFailure(limits), c.want);
    EXPECT_LT(Since(start), 1500ms);
  }
}

// Each call has its own limit: calls that each take most of it all succeed,
// though together they take several times as long. With one limit over
// every call of a connection, the second one failed.
TEST(BusTime, EachCallHasALimitOfItsOwn) {
  FakeBus bus([](Peer& p) { AnswerEachAfter(p, 200ms); });
  auto connection = Connection::OpenSessionBus(Fast());
  ASSERT_TRUE(connection) << connection.error().text();
  Connection& c = **connection;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    auto done = c.Await({c.Send(Call())});
    ASSERT_TRUE(done) << "call " << i << ": " << done.error().text();
  }
  EXPECT_GE(Since(start), 800ms);
}

// A deadline over a sequence of calls ends it however each call fares, and
// a wait for a person's answer (a watched signal) does not count against it.
TEST(BusTime, ADeadlineBoundsASequenceOfCalls) {
  FakeBus bus([](Peer& p) {
    if (!p.Greet()) return;
    const std::optional<Message> first = p.Next();
    std::this_thread::sleep_for(400ms);
    if (!first || !p.Write(EncodeMessage(Return(first->serial)))) return;
    std::this_thread::sleep_for(600ms);
    if (!p.Write(EncodeMessage(SignalFrom(":1.5")))) return;
    AnswerEachAfter(p, 400ms, false);
  });
  auto connection = Connection::OpenSessionBus({.setup = 300ms, .call = 2s});
  ASSERT_TRUE(connection) << connection.error().text();
  Connection& c = **connection;
  c.Watch({":1.5", "/p", "a.b", "Completed"});
  const auto start = std::chrono::steady_clock::now();
  c.SetDeadline({start + 1000ms, 1000ms});
  ASSERT_TRUE(c.Await({c.Send(Call())}));
  bool signalled = false;
  ASSERT_TRUE(
      c.WaitForSignals([&](const Message&) { signalled = true; }, [&] { return signalled; }));
  // The deadline is now 600 ms later: this call ends 400 ms after the
  // first deadline, the next would end 200 ms after the moved one.
  auto second = c.Await({c.Send(Call())});
  ASSERT_TRUE(second) << second.error().text();
  auto third = c.Await({c.Send(Call())});
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().text(), "D-Bus: not done within 1 s");
}

long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// The read buffer is taken at its full size once (1 MiB and 16 KiB), and
// only a few of its pages are ever used. Closing the connection used to
// wipe the whole reserve, mapping in every one of its 260 pages (about
// 1 ms at every start of the chat); it wipes what the buffers held.
TEST(BusConnection, ClosingTouchesOnlyWhatTheBuffersHeld) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator and shadow memory fault pages of their own";
#endif
  // Fixed, as the program sets it: large blocks are fresh mappings, not
  // heap space that earlier tests touched.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  FakeBus bus([](Peer& p) { AnswerEachAfter(p, 0ms); });
  auto connection = Connection::OpenSessionBus(Limits{});
  ASSERT_TRUE(connection) << connection.error().text();
  ASSERT_TRUE((*connection)->Await({(*connection)->Send(Call())}));
  const long before = MinorFaults();
  connection->reset();
  EXPECT_LT(MinorFaults() - before, 32);
}

}  // namespace
}  // namespace vantler::dbus
