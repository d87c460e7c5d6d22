// Report rows of the benchmarks. Every benchmark prints its results as rows
//   ROW<TAB>benchmark<TAB>case<TAB>figure<TAB>target<TAB>ratio<TAB>verdict
// on standard output; `make bench` gathers the rows of all benchmarks into
// one table. `ratio` is figure / target for "at most" targets; a verdict of
// "ok" means the target is met.
//
// Timings only mean something on a quiet machine. A benchmark opens with a
// LoadWatch, which prints the load average at its start and end as
//   LOAD<TAB>benchmark<TAB>start|end<TAB>1-min 5-min 15-min
// and keeps the 1-minute figure of the start, taken before the benchmark puts
// any load of its own on the machine. Timing rows (ReportTimeAtMost) say
// "not judged (load X)" instead of a verdict when that figure is above 1;
// rows of sizes and counts are always judged.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace vantler::bench {

// The machine counts as quiet up to this 1-minute load average.
inline constexpr double kQuietLoad = 1.0;

// The three load averages as /proc/loadavg has them ("0.12 0.30 0.25").
inline std::string LoadAverages() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return in ? one + " " + five + " " + fifteen : "unknown";
}

// The 1-minute load average; a large value when it cannot be read, so that
// nothing is judged on an unknown machine state.
inline double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  return in >> one ? one : 1e9;
}

// The 1-minute load average at the start of the benchmark (before any
// LoadWatch: now).
inline double& StartLoad() {
  static double load = -1;
  return load;
}

class LoadWatch {
 public:
  explicit LoadWatch(std::string bench) : bench_(std::move(bench)) {
    StartLoad() = LoadAverage();
    Print("start");
  }
  ~LoadWatch() { Print("end"); }
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

 private:
  void Print(const char* when) const {
    std::printf("LOAD\t%s\t%s\t%s\n", bench_.c_str(), when, LoadAverages().c_str());
    std::fflush(stdout);
  }
  std::string bench_;
};

inline void PrintRow(const std::string& bench, const std::string& label, double figure,
                     double target, const std::string& unit, const std::string& verdict) {
  const double ratio = target > 0 ? figure / target : 0;
  std::printf("ROW\t%s\t%s\t%.4g %s\t<= %.4g %s\t%.3f\t%s\n", bench.c_str(), label.c_str(), figure,
              unit.c_str(), target, unit.c_str(), ratio, verdict.c_str());
  std::fflush(stdout);
}

// A figure that must stay at or below `target` (both in `unit`) whatever
// the machine does: a size, a count, a bound of time that load cannot move.
inline void ReportAtMost(const std::string& bench, const std::string& label, double figure,
                         double target, const std::string& unit) {
  PrintRow(bench, label, figure, target, unit, figure <= target ? "ok" : "MISSED");
}

// A timing that must stay at or below `target`: judged only when the
// machine was quiet at the benchmark's start.
inline void ReportTimeAtMost(const std::string& bench, const std::string& label, double figure,
                             double target, const std::string& unit) {
  const double load = StartLoad() >= 0 ? StartLoad() : LoadAverage();
  if (load > kQuietLoad) {
    char verdict[64];
    std::snprintf(verdict, sizeof verdict, "not judged (load %.2f)", load);
    PrintRow(bench, label, figure, target, unit, verdict);
    return;
  }
  PrintRow(bench, label, figure, target, unit, figure <= target ? "ok" : "MISSED");
}

// A figure shown for information, with no target.
inline void ReportInfo(const std::string& bench, const std::string& label, double figure,
                       const std::string& unit) {
  std::printf("ROW\t%s\t%s\t%.4g %s\t-\t-\t-\n", bench.c_str(), label.c_str(), figure,
              unit.c_str());
  std::fflush(stdout);
}

}  // namespace vantler::bench
