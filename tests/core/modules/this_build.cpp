// A module of this build: the loader accepts it.
#include "core/module.hpp"
#include "test_module.hpp"

namespace {
const vantler::testing::TestModuleApi kApi{.answer = [] { return 42; }};
}  // namespace

VANTLER_MODULE_ENTRY(kApi)
