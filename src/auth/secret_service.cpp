// Secret Service client over sd-bus.
#include "auth/secret_service.hpp"

namespace vantler::auth::secret {

core::Status Store(std::string_view, std::string_view, std::string_view) {
  return core::Fail("secret store: not built yet");
}
core::Result<std::string> Lookup(std::string_view, std::string_view) {
  return core::Fail("secret store: not built yet");
}
core::Status Delete(std::string_view, std::string_view) {
  return core::Fail("secret store: not built yet");
}

}  // namespace vantler::auth::secret
