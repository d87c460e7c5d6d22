// The Secret Service client against a real gnome-keyring on a private bus.
// What was stored is also read back with secret-tool, a client we did not
// write, so that the item's label, attributes and value are checked as other
// programs see them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "auth/keyring_suite.hpp"
#include "auth/secret_service.hpp"
#include "fakes/keyring.hpp"

namespace vantler::auth::secret {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vantler::testing::EnvOverride;
using vantler::testing::PrivateKeyring;
using vantler::testing::RunShell;
using vantler::testing::Succeeded;
using vantler::testing::TempDir;

constexpr const char* kService = "vantler-cli";
constexpr const char* kAccount = "default";
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

class SecretStoreTest : public vantler::testing::KeyringSuite {
 protected:
  void SetUp() override {
    KeyringSuite::SetUp();
    (void)Delete(kService, kAccount);
  }
};

TEST_F(SecretStoreTest, StoreLookupReplaceDelete) {
  ASSERT_TRUE(Succeeded(Store(kService, kAccount, "first-token")));
  auto first = Lookup(kService, kAccount);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, "first-token");

  ASSERT_TRUE(Succeeded(Store(kService, kAccount, "second-token")));
  EXPECT_EQ(Lookup(kService, kAccount).value_or("?"), "second-token");
  // Replaced, not added: one item only.
  auto search = RunShell("secret-tool search --all service vantler-cli username default 2>&1");
  EXPECT_EQ(search.status, 0);
  EXPECT_EQ(std::count(search.output.begin(), search.output.end(), '['), 1) << search.output;

  ASSERT_TRUE(Succeeded(Delete(kService, kAccount)));
  auto gone = Lookup(kService, kAccount);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), core::ErrorKind::kNotFound);
  EXPECT_EQ(gone.error().text(), "secret not found in keyring");
  auto again = Delete(kService, kAccount);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), core::ErrorKind::kNotFound);
}

// A huge item (planted by any client of the store; 100 KB here) used to be
// copied whole on every call (a 60 MB one took 459 MB). It is refused
// instead, and a token of the largest accepted size still reads back.
TEST_F(SecretStoreTest, SecretOver64KBIsRefused) {
  ASSERT_TRUE(Succeeded(Store(kService, kAccount, std::string(100 * 1024, 'k'))));
  auto refused = Lookup(kService, kAccount);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "GetSecret: the stored secret is larger than 64 KB");

  const std::string largest(64 * 1024, 'o');
  ASSERT_TRUE(Succeeded(Store(kService, kAccount, largest)));
  EXPECT_EQ(Lookup(kService, kAccount).value_or("?"), largest);
}

TEST_F(SecretStoreTest, ItemAsOtherClientsSeeIt) {
  const std::string token = "tök-€n/with spaces+symbols=&?";
  ASSERT_TRUE(Succeeded(Store(kService, kAccount, token)));

  auto lookup = RunShell("secret-tool lookup service vantler-cli username default");
  EXPECT_EQ(lookup.status, 0);
  EXPECT_EQ(lookup.output, token);

  auto search = RunShell("secret-tool search --all service vantler-cli username default 2>&1");
  EXPECT_EQ(search.status, 0);
  EXPECT_THAT(search.output, HasSubstr("label = Password for 'default' on 'vantler-cli'\n"));
  EXPECT_THAT(search.output, HasSubstr("secret = " + token + "\n"));
  EXPECT_THAT(search.output, HasSubstr("attribute.service = vantler-cli\n"));
  EXPECT_THAT(search.output, HasSubstr("attribute.username = default\n"));
  size_t attributes = 0;
  for (size_t at = search.output.find("attribute."); at != std::string::npos;
       at = search.output.find("attribute.", at + 1)) {
    ++attributes;
  }
  EXPECT_EQ(attributes, 2u) << search.output;
  // Kept in the "login" collection, which the private keyring has.
  auto in_login = RunShell(
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
      "/org/freedesktop/secrets/collection/login org.freedesktop.Secret.Collection.SearchItems "
      "dict:string:string:service,vantler-cli,username,default");
  EXPECT_THAT(in_login.output, HasSubstr(std::string(kLoginCollection).append("/")));
}

TEST_F(SecretStoreTest, OtherAccountsAreNotTouched) {
  ASSERT_EQ(RunShell("printf other | secret-tool store --label=x service vantler-cli username "
                     "someone-else")
                .status,
            0);
  EXPECT_EQ(Lookup(kService, kAccount).error().kind(), core::ErrorKind::kNotFound);
  ASSERT_TRUE(Succeeded(Store(kService, kAccount, "mine")));
  ASSERT_TRUE(Succeeded(Delete(kService, kAccount)));
  EXPECT_EQ(RunShell("secret-tool lookup service vantler-cli username someone-else").output,
            "other");
}

// A locked collection makes the provider ask for a prompt; with no desktop
// prompter the prompt completes as dismissed, which is the unlock failure.
TEST(SecretStorePrompt, DismissedUnlockPromptFails) {
  std::string error;
  auto keyring = PrivateKeyring::Start(PrivateKeyring::Provider::kGnomeKeyring, &error);
  ASSERT_NE(keyring, nullptr) << error;
  ASSERT_TRUE(Succeeded(Store(kService, kAccount, "before-lock")));
  ASSERT_EQ(RunShell("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                     "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                     "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null")
                .status,
            0);
  const std::string failure =
      "failed to unlock correct collection '/org/freedesktop/secrets/collection/login'";
  auto stored = Store(kService, kAccount, "after-lock");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text(), failure);
  auto looked_up = Lookup(kService, kAccount);
  ASSERT_FALSE(looked_up);
  EXPECT_EQ(looked_up.error().text(), failure);
  auto deleted = Delete(kService, kAccount);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text(), failure);
}

// A process's reads, stores and deletes share one bus connection. One per
// read, as it was, cost the bus an authentication and a Hello each, and
// gnome-keyring 42 aborted on OpenSession from such new clients under load.
TEST(SecretStoreConnections, ManyCallsOneConnection) {
  std::string error;
  auto keyring = PrivateKeyring::Start(PrivateKeyring::Provider::kGnomeKeyring, &error);
  ASSERT_NE(keyring, nullptr) << error;
  const int before = PrivateKeyring::ConnectionsSoFar();
  ASSERT_GE(before, 0);
  ASSERT_TRUE(Succeeded(Store(kService, kAccount, "one-connection")));
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Lookup(kService, kAccount).value_or("?"), "one-connection") << "read " << i;
  }
  ASSERT_TRUE(Succeeded(Delete(kService, kAccount)));
  // Less the asking connection itself.
  EXPECT_EQ(PrivateKeyring::ConnectionsSoFar() - before - 1, 1) << keyring->log();
  EXPECT_EQ(PrivateKeyring::ConnectionsOf(::getpid()), 1);
}

// No session bus at all: an address that leads nowhere and no bus socket in
// the runtime folder.
TEST(SecretStoreUnreachable, NoSessionBus) {
  TempDir runtime;
  for (const std::optional<std::string>& address :
       {std::optional<std::string>("unix:path=" + runtime.path() + "/missing/bus"),
        std::optional<std::string>()}) {
    EnvOverride bus("DBUS_SESSION_BUS_ADDRESS", address);
    EnvOverride run("XDG_RUNTIME_DIR", runtime.path());
    auto stored = Store(kService, kAccount, "token");
    ASSERT_FALSE(stored);
    EXPECT_THAT(stored.error().text(), HasSubstr("connect to the D-Bus session bus: "));
    auto looked_up = Lookup(kService, kAccount);
    ASSERT_FALSE(looked_up);
    EXPECT_NE(looked_up.error().kind(), core::ErrorKind::kNotFound);
    EXPECT_FALSE(Delete(kService, kAccount));
  }
}

TEST(SecretStoreUnreachable, BusWithoutProvider) {
  std::string error;
  auto bus = PrivateKeyring::Start(PrivateKeyring::Provider::kNone, &error);
  ASSERT_NE(bus, nullptr) << error;
  auto stored = Store(kService, kAccount, "token");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().text(), HasSubstr("org.freedesktop.secrets"));
  auto looked_up = Lookup(kService, kAccount);
  ASSERT_FALSE(looked_up);
  EXPECT_NE(looked_up.error().kind(), core::ErrorKind::kNotFound);
  EXPECT_THAT(looked_up.error().text(), Not(HasSubstr("token")));
}

}  // namespace
}  // namespace vantler::auth::secret
