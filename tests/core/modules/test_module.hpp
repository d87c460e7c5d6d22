// The table of the small modules that the loader tests open.
#pragma once

namespace vantler::testing {

struct TestModuleApi {
  int (*answer)();
};

}  // namespace vantler::testing
