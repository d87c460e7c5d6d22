// The program's token as one Secret Service item.
#include "auth/token_store.hpp"

#include "auth/secret_service.hpp"

namespace vantler::auth {

namespace {

constexpr std::string_view kService = "vantler-cli";
constexpr std::string_view kAccount = "default";

}  // namespace

core::Result<std::string> loadToken() { return secret::Lookup(kService, kAccount); }

core::Status StoreToken(std::string_view token) { return secret::Store(kService, kAccount, token); }

core::Status DeleteToken() { return secret::Delete(kService, kAccount); }

}  // namespace vantler::auth
