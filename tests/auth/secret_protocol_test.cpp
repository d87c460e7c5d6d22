// The Secret Service conversation against a scripted provider: the default
// alias when there is no "login" collection, prompts accepted and dismissed,
// a forged prompt signal from another connection, an unlock of the wrong
// object; one connection and one session for many calls, closed with the
// client; a slow provider, one that restarts, and one that forgets every
// session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "auth/keyring_suite.hpp"
#include "auth/secret_service.hpp"
#include "fakes/fake_secret_service.hpp"
#include "fakes/keyring.hpp"
#include "support/wait.hpp"

namespace vantler::auth::secret {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;
using vantler::testing::FakeSecretService;
using vantler::testing::PrivateKeyring;
using vantler::testing::Succeeded;
using vantler::testing::WaitUntil;

constexpr const char* kAlias = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kMain = "/org/freedesktop/secrets/collection/main";

// The program's limits (5 s set-up, 25 s a call, 60 s in all) scaled down
// twenty times, so that slow providers take fractions of a second.
constexpr Limits kScaled{.bus = {.setup = 250ms, .call = 1250ms}, .whole = 3000ms};

class SecretProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    bus_ = PrivateKeyring::Start(PrivateKeyring::Provider::kNone, &error);
    ASSERT_NE(bus_, nullptr) << error;
  }

  void StartFake(FakeSecretService::Options options, const Limits& limits = {}) {
    std::string error;
    fake_ = FakeSecretService::Start(options, &error);
    ASSERT_NE(fake_, nullptr) << error;
    client_ = std::make_unique<Client>(limits);
  }

  // Ends the client, which closes its session (or leaves the bus, which
  // makes the provider drop it).
  void TearDown() override {
    client_.reset();
    if (fake_) {
      EXPECT_TRUE(WaitUntil([&] { return fake_->open_sessions() == 0; }, 2s, 10ms))
          << "a session was left open";
    }
    fake_.reset();
  }

  size_t Count(std::string_view prefix) const {
    size_t count = 0;
    for (const std::string& call : fake_->calls()) count += call.starts_with(prefix) ? 1 : 0;
    return count;
  }

  std::unique_ptr<PrivateKeyring> bus_;
  std::unique_ptr<FakeSecretService> fake_;
  std::unique_ptr<Client> client_;
};

TEST_F(SecretProtocolTest, DefaultAliasWithoutLoginCollection) {
  StartFake({});
  ASSERT_TRUE(Succeeded(client_->Store("vantler-cli", "default", "tok-alias")));
  EXPECT_EQ(client_->Lookup("vantler-cli", "default").value_or("?"), "tok-alias");

  ASSERT_EQ(fake_->items().size(), 1u);
  const auto item = fake_->items().front();
  EXPECT_EQ(item.collection, kMain);
  EXPECT_EQ(item.label, "Password for 'default' on 'vantler-cli'");
  EXPECT_THAT(item.attributes,
              ElementsAre(Pair("service", "vantler-cli"), Pair("username", "default")));
  EXPECT_EQ(item.content_type, "text/plain; charset=utf8");
  EXPECT_THAT(fake_->calls(), Contains(std::string("CreateItem ") + kAlias));
  EXPECT_THAT(fake_->calls(), Contains(std::string("Unlock ") + kAlias));
  EXPECT_THAT(fake_->calls(), Contains("OpenSession plain"));

  ASSERT_TRUE(Succeeded(client_->Delete("vantler-cli", "default")));
  EXPECT_TRUE(fake_->items().empty());
  EXPECT_EQ(client_->Lookup("vantler-cli", "default").error().kind(), core::ErrorKind::kNotFound);
}

TEST_F(SecretProtocolTest, LoginCollectionWhenListed) {
  StartFake({.collections = {kMain, "/org/freedesktop/secrets/collection/login"}});
  ASSERT_TRUE(Succeeded(client_->Store("vantler-cli", "default", "tok-login")));
  ASSERT_EQ(fake_->items().size(), 1u);
  EXPECT_EQ(fake_->items().front().collection, "/org/freedesktop/secrets/collection/login");
}

// Every prompt's signal watch is taken back: the connection outlives it.
TEST_F(SecretProtocolTest, AcceptedPromptUnlocks) {
  StartFake({.unlock = FakeSecretService::UnlockMode::kPromptAccepted});
  ASSERT_TRUE(Succeeded(client_->Store("vantler-cli", "default", "tok-prompted")));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(client_->Lookup("vantler-cli", "default").value_or("?"), "tok-prompted");
  }
  bool prompted = false;
  for (const std::string& call : fake_->calls()) {
    if (call.starts_with("Prompt ")) {
      prompted = true;
      EXPECT_TRUE(call.ends_with(" window=''")) << call;
    }
  }
  EXPECT_TRUE(prompted);
}

TEST_F(SecretProtocolTest, DismissedPromptFails) {
  StartFake({.unlock = FakeSecretService::UnlockMode::kPromptDismissed});
  auto stored = client_->Store("vantler-cli", "default", "tok");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text(),
            std::string("failed to unlock correct collection '") + kAlias + "'");
  EXPECT_TRUE(fake_->items().empty());
}

// A Completed signal from a connection other than the provider's is not
// taken as the answer: the real one (dismissed) decides.
TEST_F(SecretProtocolTest, ForgedPromptSignalIsIgnored) {
  StartFake({.unlock = FakeSecretService::UnlockMode::kPromptDismissed, .forged_completion = true});
  auto stored = client_->Store("vantler-cli", "default", "tok");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().text(), ::testing::HasSubstr("failed to unlock correct collection"));
  EXPECT_TRUE(fake_->items().empty());
}

TEST_F(SecretProtocolTest, UnlockOfAnotherObjectFails) {
  StartFake({.collections = {"/org/freedesktop/secrets/collection/login"},
             .unlock = FakeSecretService::UnlockMode::kWrongObject});
  auto stored = client_->Store("vantler-cli", "default", "tok");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text(),
            "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'");
  auto looked_up = client_->Lookup("vantler-cli", "default");
  ASSERT_FALSE(looked_up);
  EXPECT_NE(looked_up.error().kind(), core::ErrorKind::kNotFound);
}

// Reads from two threads at once, as the chat's request and its balance
// make them, share the one connection and session; each still asks for
// the secret afresh.
TEST_F(SecretProtocolTest, OneConnectionAndOneSessionForEveryCall) {
  StartFake({});
  ASSERT_TRUE(Succeeded(client_->Store("vantler-cli", "default", "tok-shared")));
  std::vector<std::thread> readers;
  std::atomic<int> read_back = 0;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        read_back += client_->Lookup("vantler-cli", "default").value_or("?") == "tok-shared";
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(read_back, 50);
  ASSERT_TRUE(Succeeded(client_->Delete("vantler-cli", "default")));
  EXPECT_EQ(client_->Lookup("vantler-cli", "default").error().kind(), core::ErrorKind::kNotFound);

  EXPECT_EQ(fake_->clients().size(), 1u);
  EXPECT_EQ(Count("OpenSession "), 1u);
  EXPECT_EQ(Count("GetSecret "), 50u);
  EXPECT_EQ(fake_->open_sessions(), 1u);
  client_.reset();
  EXPECT_EQ(Count("Close "), 1u);
}

// A provider that answers late is not a missing one: the first answer after
// 8 s, as while the bus starts it, or every answer after 2 s (both scaled
// down, with the limits). With one limit shared by every call of an
// operation, both failed.
TEST_F(SecretProtocolTest, SlowProviderStillAnswers) {
  struct Case {
    const char* what;
    std::chrono::milliseconds first_delay, delay;
  };
  for (const Case& c :
       {Case{"first answer late", 400ms, 0ms}, Case{"every answer late", 100ms, 100ms}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    StartFake({.first_delay = c.first_delay, .delay = c.delay}, kScaled);
    ASSERT_TRUE(Succeeded(client_->Store("vantler-cli", "default", "tok-slow")));
    EXPECT_EQ(client_->Lookup("vantler-cli", "default").value_or("?"), "tok-slow");
    ASSERT_TRUE(Succeeded(client_->Delete("vantler-cli", "default")));
    EXPECT_TRUE(fake_->items().empty());
  }
}

// A provider that trickles is still bounded: the operation as a whole ends
// at its limit, long before the calls' own limits would add up.
TEST_F(SecretProtocolTest, OneOperationEndsAtItsLimitHoweverThePeerTrickles) {
  const Limits limits{.bus = {.setup = 250ms, .call = 1000ms}, .whole = 500ms};
  StartFake({.delay = 200ms}, limits);
  const auto start = std::chrono::steady_clock::now();
  auto looked_up = client_->Lookup("vantler-cli", "default");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(looked_up);
  EXPECT_EQ(looked_up.error().text(), "D-Bus: not done within 500 ms");
  EXPECT_LT(took, 900ms);
}

// The program's own limits, in real time: a delete (what logout does)
// against a store whose next answer takes 8 s removes the item. It used to
// give up at 5 s and keep the item, while logout reported success.
TEST_F(SecretProtocolTest, DeleteWaitsForASlowStore) {
  StartFake({});
  ASSERT_TRUE(Succeeded(client_->Store("vantler-cli", "default", "tok-logout")));
  fake_->SlowDown(8s, 0ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Succeeded(client_->Delete("vantler-cli", "default")));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_TRUE(fake_->items().empty());
}

// A provider restarted between two reads (a new unique name, the old
// session unknown): the second read opens afresh, once, and succeeds.
TEST_F(SecretProtocolTest, ProviderRestartedBetweenReads) {
  StartFake({});
  ASSERT_TRUE(Succeeded(client_->Store("vantler-cli", "default", "tok-restart")));
  EXPECT_EQ(client_->Lookup("vantler-cli", "default").value_or("?"), "tok-restart");
  std::string error;
  ASSERT_TRUE(fake_->Restart(&error)) << error;
  EXPECT_EQ(client_->Lookup("vantler-cli", "default").value_or("?"), "tok-restart");
  EXPECT_EQ(client_->Lookup("vantler-cli", "default").value_or("?"), "tok-restart");
  EXPECT_EQ(fake_->clients().size(), 2u);
  EXPECT_EQ(Count("OpenSession "), 2u);
}

// A session that the provider keeps refusing is asked for once more on a
// fresh connection, and then the read fails: no loop.
TEST_F(SecretProtocolTest, RefusedSessionIsRetriedOnceOnly) {
  StartFake({});
  ASSERT_TRUE(Succeeded(client_->Store("vantler-cli", "default", "tok")));
  ASSERT_TRUE(client_->Lookup("vantler-cli", "default"));
  fake_->ForgetSessions();
  const size_t reads = Count("GetSecret ");
  auto refused = client_->Lookup("vantler-cli", "default");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "no session");
  EXPECT_EQ(Count("GetSecret "), reads + 2);
  EXPECT_EQ(fake_->clients().size(), 2u);
}

}  // namespace
}  // namespace vantler::auth::secret
