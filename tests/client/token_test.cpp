// Client's calls with the program's token source (auth::loadToken, through
// the token store module) over a real gnome-keyring on a private session
// bus: read anew for every call, "未登录" for a chat call without a
// token (and nothing sent), an empty bearer token for the other calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/token_store.hpp"
#include "client/client.hpp"
#include "client/gateway_server.hpp"
#include "fakes/keyring.hpp"

namespace vantler::client {
namespace {

using ::testing::ElementsAre;
using vantler::testing::PrivateKeyring;

std::vector<std::string> Authorizations(const testing::GatewayServer& server) {
  std::vector<std::string> values;
  for (const auto& request : server.requests()) {
    for (const auto& value : request.Values("authorization")) values.push_back(value);
  }
  return values;
}

ChatCompletionRequest Hello() {
  ChatCompletionRequest request;
  request.Model = "m";
  request.Messages = {{"user", "hello"}};
  return request;
}

TEST(ClientToken, ReadFromTheSecretStoreForEveryCall) {
  std::string error;
  auto keyring = PrivateKeyring::Start(PrivateKeyring::Provider::kGnomeKeyring, &error);
  ASSERT_NE(keyring, nullptr) << error;
  testing::GatewayServer server;
  server.AnswerWith(200, R"({"id":"r1"})");
  const Client client(server.url(), auth::loadToken);
  const Context context;

  auto chat = client.ChatCompletion(context, Hello());
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().text(), "未登录");
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(client.GetBalance(context));

  ASSERT_TRUE(auth::StoreToken("first-token"));
  ASSERT_TRUE(client.ChatCompletion(context, Hello()));
  ASSERT_TRUE(auth::StoreToken("second-token"));
  ASSERT_TRUE(client.ChatCompletion(context, Hello()));
  ChatCompletionRequest request = Hello();
  ASSERT_TRUE(client.StreamChatCompletion(context, request, {}, [](const RouteTrace&) {}));

  EXPECT_THAT(Authorizations(server), ElementsAre("Bearer", "Bearer first-token",
                                                  "Bearer second-token", "Bearer second-token"));
}

TEST(ClientToken, NoSecretServiceOnTheBus) {
  std::string error;
  auto bus = PrivateKeyring::Start(PrivateKeyring::Provider::kNone, &error);
  ASSERT_NE(bus, nullptr) << error;
  testing::GatewayServer server;
  server.AnswerWith(200, R"({"email":"a@b.c"})");
  const Client client(server.url(), auth::loadToken);

  auto chat = client.ChatCompletion(Context(), Hello());
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().text(), "未登录");
  auto balance = client.GetBalance(Context());
  ASSERT_TRUE(balance) << balance.error().text();
  EXPECT_EQ(balance->Email, "a@b.c");
  EXPECT_THAT(Authorizations(server), ElementsAre("Bearer"));
}

}  // namespace
}  // namespace vantler::client
