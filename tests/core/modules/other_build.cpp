// A module as another build of the program would leave it: same symbols, a
// key of its own. The loader must refuse it without calling into it.
#include "test_module.hpp"

namespace {
const vantler::testing::TestModuleApi kApi{.answer = [] { return -1; }};
}  // namespace

extern "C" __attribute__((visibility("default"))) const char vantler_module_key[] =
    "0.0.1-0000000000000000";
extern "C" __attribute__((visibility("default"))) const void* vantler_module_api() { return &kApi; }
