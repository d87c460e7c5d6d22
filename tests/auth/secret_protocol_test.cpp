// The Secret Service conversation against a scripted provider: the default
// alias when there is no "login" collection, prompts accepted and dismissed,
// a forged prompt signal from another connection, an unlock of the wrong
// object, and sessions closed on every way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "auth/keyring_suite.hpp"
#include "auth/secret_service.hpp"
#include "fakes/fake_secret_service.hpp"
#include "fakes/keyring.hpp"

namespace vantler::auth::secret {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;
using vantler::testing::FakeSecretService;
using vantler::testing::PrivateKeyring;
using vantler::testing::Succeeded;

constexpr const char* kAlias = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kMain = "/org/freedesktop/secrets/collection/main";

class SecretProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    bus_ = PrivateKeyring::Start(PrivateKeyring::Provider::kNone, &error);
    ASSERT_NE(bus_, nullptr) << error;
  }

  void StartFake(FakeSecretService::Options options) {
    std::string error;
    fake_ = FakeSecretService::Start(options, &error);
    ASSERT_NE(fake_, nullptr) << error;
  }

  void TearDown() override {
    if (fake_) {
      EXPECT_EQ(fake_->open_sessions(), 0u) << "a session was left open";
    }
    fake_.reset();
  }

  std::unique_ptr<PrivateKeyring> bus_;
  std::unique_ptr<FakeSecretService> fake_;
};

TEST_F(SecretProtocolTest, DefaultAliasWithoutLoginCollection) {
  StartFake({});
  ASSERT_TRUE(Succeeded(Store("vantler-cli", "default", "tok-alias")));
  EXPECT_EQ(Lookup("vantler-cli", "default").value_or("?"), "tok-alias");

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

  ASSERT_TRUE(Succeeded(Delete("vantler-cli", "default")));
  EXPECT_TRUE(fake_->items().empty());
  EXPECT_EQ(Lookup("vantler-cli", "default").error().kind(), core::ErrorKind::kNotFound);
}

TEST_F(SecretProtocolTest, LoginCollectionWhenListed) {
  StartFake({.collections = {kMain, "/org/freedesktop/secrets/collection/login"}});
  ASSERT_TRUE(Succeeded(Store("vantler-cli", "default", "tok-login")));
  ASSERT_EQ(fake_->items().size(), 1u);
  EXPECT_EQ(fake_->items().front().collection, "/org/freedesktop/secrets/collection/login");
}

TEST_F(SecretProtocolTest, AcceptedPromptUnlocks) {
  StartFake({.unlock = FakeSecretService::UnlockMode::kPromptAccepted});
  ASSERT_TRUE(Succeeded(Store("vantler-cli", "default", "tok-prompted")));
  EXPECT_EQ(Lookup("vantler-cli", "default").value_or("?"), "tok-prompted");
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
  auto stored = Store("vantler-cli", "default", "tok");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text(),
            std::string("failed to unlock correct collection '") + kAlias + "'");
  EXPECT_TRUE(fake_->items().empty());
}

// A Completed signal from a connection other than the provider's is not
// taken as the answer: the real one (dismissed) decides.
TEST_F(SecretProtocolTest, ForgedPromptSignalIsIgnored) {
  StartFake({.unlock = FakeSecretService::UnlockMode::kPromptDismissed, .forged_completion = true});
  auto stored = Store("vantler-cli", "default", "tok");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().text(), ::testing::HasSubstr("failed to unlock correct collection"));
  EXPECT_TRUE(fake_->items().empty());
}

TEST_F(SecretProtocolTest, UnlockOfAnotherObjectFails) {
  StartFake({.collections = {"/org/freedesktop/secrets/collection/login"},
             .unlock = FakeSecretService::UnlockMode::kWrongObject});
  auto stored = Store("vantler-cli", "default", "tok");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text(),
            "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'");
  auto looked_up = Lookup("vantler-cli", "default");
  ASSERT_FALSE(looked_up);
  EXPECT_NE(looked_up.error().kind(), core::ErrorKind::kNotFound);
}

}  // namespace
}  // namespace vantler::auth::secret
