// Runs the program's command tree (or a test tree) on a command line, with
// standard output and error captured:  args = {...}; run();
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/commands/commands.hpp"

namespace vantler::cli::testing {

// What one run gave: the outputs, the exit status the entry would use, and
// the fault text the entry would repeat (empty when there was none).
struct RunResult {
  std::string out;
  std::string err;
  int status = 0;
  std::string fault;
};

inline RunResult RunTree(Command& root, const std::vector<std::string>& args) {
  RunResult result;
  OutputSink out(&result.out);
  OutputSink err(&result.err);
  Io io{out, err};
  const core::Result<int> status = Execute(root, args, io);
  if (status) {
    result.status = *status;
  } else {
    result.status = kExitFailure;
    result.fault = status.error().text();
    result.err += result.fault + "\n";  // what the entry adds
  }
  return result;
}

// The program's tree, built anew for every run.
inline RunResult RunProgram(const std::vector<std::string>& args) {
  auto root = commands::NewRootCommand();
  return RunTree(*root, args);
}

// One command line and what it should give.
struct OutputCase {
  std::vector<std::string> args;
  std::string out;
  std::string err = {};
  int status = 0;
};

// Runs every case through `run` (the command tree, or the real program)
// and compares both outputs and the status.
template <class Runner>
void ExpectOutputs(const std::vector<OutputCase>& cases, Runner run) {
  for (const OutputCase& c : cases) {
    const auto r = run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

inline void ExpectOutputs(const std::vector<OutputCase>& cases) {
  ExpectOutputs(cases, RunProgram);
}

class ProgramTest : public ::testing::Test {
 protected:
  void run() { result = RunProgram(args); }

  std::vector<std::string> args;
  RunResult result;
};

}  // namespace vantler::cli::testing
