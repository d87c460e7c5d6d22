// The module vantler-secrets.so: the program's token as one Secret Service
// item, keyed by the program's service and account names.
#include "auth/secret_service.hpp"
#include "auth/token_store.hpp"
#include "core/module.hpp"

namespace vantler::auth {
namespace {

constexpr std::string_view kService = "vantler-cli";
constexpr std::string_view kAccount = "default";

const TokenStoreApi kTokenStore{
    .load = [] { return secret::Lookup(kService, kAccount); },
    .store = [](std::string_view token) { return secret::Store(kService, kAccount, token); },
    .erase = [] { return secret::Delete(kService, kAccount); },
};

}  // namespace
}  // namespace vantler::auth

VANTLER_MODULE_ENTRY(vantler::auth::kTokenStore)
