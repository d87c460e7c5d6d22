// Report rows of the benchmarks. Every benchmark prints its results as rows
//   ROW<TAB>benchmark<TAB>case<TAB>figure<TAB>target<TAB>ratio<TAB>verdict
// on standard output; `make bench` gathers the rows of all benchmarks into
// one table. `ratio` is figure / target for "at most" targets; a verdict of
// "ok" means the target is met.
#pragma once

#include <cstdio>
#include <string>

namespace vantler::bench {

// A figure that must stay at or below `target` (both in `unit`).
inline void ReportAtMost(const std::string& bench, const std::string& label, double figure,
                         double target, const std::string& unit) {
  const double ratio = target > 0 ? figure / target : 0;
  std::printf("ROW\t%s\t%s\t%.4g %s\t<= %.4g %s\t%.3f\t%s\n", bench.c_str(), label.c_str(), figure,
              unit.c_str(), target, unit.c_str(), ratio, figure <= target ? "ok" : "MISSED");
  std::fflush(stdout);
}

// A figure shown for information, with no target.
inline void ReportInfo(const std::string& bench, const std::string& label, double figure,
                       const std::string& unit) {
  std::printf("ROW\t%s\t%s\t%.4g %s\t-\t-\t-\n", bench.c_str(), label.c_str(), figure,
              unit.c_str());
  std::fflush(stdout);
}

}  // namespace vantler::bench
