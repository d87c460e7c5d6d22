// The fuzz targets' assertion: a failed check names its place on standard
// error, then aborts, so that libFuzzer keeps the input and the report says
// which property broke.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vantler::fuzz {

// The default arguments take the caller's place (std::source_location is
// missing from clang with this standard library).
inline void Check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s:%d\n", file, line);
  std::abort();
}

}  // namespace vantler::fuzz
