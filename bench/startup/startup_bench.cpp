// Start-up time of the program against a plain C++ hello-world built in the
// same tree, measured in the same run: for each case many rounds of
// fork + exec + wait, each run of the program right after one of the
// hello-world, and the median of those pairs' ratios (a pair shares the
// machine's load of its moment, so slow drifts cancel). Output goes to
// /dev/null; HOME is a fresh empty folder.
//
// The bound is set where repeated runs of one binary agree: the hello-world's
// own noise is about ±0.3 ms on 5-8 ms, and quiet runs of one binary gave
// 1.08-1.125x, so a bound of 1.1x flipped between ok and MISSED. At 1.15x
// every run of an unchanged binary gives the same verdict, while a program
// that maps one more library of libcurl's weight (milliseconds) still
// misses it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "report.hpp"

namespace {

constexpr int kRounds = 300;
constexpr double kTargetRatio = 1.15;

// One run of the program; its duration in microseconds, or a negative
// value when it did not exit with status 0.
double TimeOneRun(const std::vector<std::string>& argv, char** env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execve(args[0], args.data(), env);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Case {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> times;
  std::vector<double> ratios = {};  // each time over the hello-world run just before it
};

}  // namespace

int main() {
  const vantler::bench::LoadWatch load("startup");
  const std::string dir = VANTLER_BINARY_DIR;
  const std::string program = dir + "/vantler";
  const std::string hello = dir + "/startup_hello";
  char home_pattern[] = "/tmp/vantler-startup-XXXXXX";
  if (mkdtemp(home_pattern) == nullptr) return 1;
  std::string home = std::string("HOME=") + home_pattern;
  std::string path = "PATH=/usr/bin:/bin";
  char* env[] = {home.data(), path.data(), nullptr};

  Case baseline{"hello", {hello}, {}};
  std::vector<Case> cases = {
      {"vantler --version", {program, "--version"}, {}},
      {"vantler balance", {program, "balance"}, {}},
      // What the bash script runs for "vantler <TAB>".
      {"bash completion query", {program, "__complete", ""}, {}},
  };
  // Warm the page cache first.
  TimeOneRun(baseline.argv, env);
  for (const Case& c : cases) TimeOneRun(c.argv, env);

  for (int round = 0; round < kRounds; ++round) {
    for (Case& c : cases) {
      const double base = TimeOneRun(baseline.argv, env);
      const double time = TimeOneRun(c.argv, env);
      if (base < 0 || time < 0) {
        std::fprintf(stderr, "%s failed to run\n", c.label.c_str());
        return 1;
      }
      baseline.times.push_back(base);
      c.times.push_back(time);
      c.ratios.push_back(time / base);
    }
  }
  std::filesystem::remove_all(home_pattern);

  const double hello_median = Median(baseline.times);
  vantler::bench::ReportInfo("startup", "hello-world median", hello_median / 1000, "ms");
  for (const Case& c : cases) {
    const double median = Median(c.times);
    vantler::bench::ReportInfo("startup", c.label + " median", median / 1000, "ms");
    vantler::bench::ReportTimeAtMost("startup", c.label + " / hello-world (median of pairs)",
                                     Median(c.ratios), kTargetRatio, "x");
  }
  return 0;
}
