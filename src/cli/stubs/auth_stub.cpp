// Stand-in for the sign-in module while it is not part of the build.
#include "auth/auth.hpp"

namespace vantler::auth {

core::Status RunLoginFlow(config::Config&, const LoginOptions&) { return core::Fail("not built"); }
core::Status Logout(config::Config&) { return core::Fail("not built"); }
core::Result<std::string> loadToken() { return core::Fail("not built"); }
core::Status openBrowser(const std::string&) { return core::Fail("not built"); }

}  // namespace vantler::auth
