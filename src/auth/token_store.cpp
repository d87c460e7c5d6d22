// The token store as the program sees it: each call forwards to the module
// vantler-secrets.so, loaded on the first call.
#include "auth/token_store.hpp"

#include "core/module.hpp"

namespace vantler::auth {

namespace {

core::Result<const TokenStoreApi*> Store() {
  return core::LoadModuleApi<TokenStoreApi>("vantler-secrets");
}

}  // namespace

core::Result<std::string> loadToken() {
  auto store = Store();
  if (!store) return core::Fail(store.error());
  return (*store)->load();
}

core::Status StoreToken(std::string_view token) {
  auto store = Store();
  if (!store) return core::Fail(store.error());
  return (*store)->store(token);
}

core::Status DeleteToken() {
  auto store = Store();
  if (!store) return core::Fail(store.error());
  return (*store)->erase();
}

}  // namespace vantler::auth
