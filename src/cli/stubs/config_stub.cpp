// Stand-in for the configuration module while it is not part of the build.
#include "config/config.hpp"

namespace vantler::config {

LoadResult Load() { return {std::nullopt, core::Error("not built")}; }
core::Status InitProject(const std::string&) { return core::Fail("not built"); }

}  // namespace vantler::config
