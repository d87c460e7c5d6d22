// Process entry: builds the command tree, runs it on the arguments and maps
// the outcome to the exit status (0 on success, 1 on any failure).
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/commands/commands.hpp"

int main(int argc, char** argv) {
  using namespace vantler;
  // Under a file-size limit a write past it fails with EFBIG, which every
  // save reports, instead of ending the program mid-save without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // A program started with an empty argument list has no name to skip.
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  cli::Writer out(stdout);
  cli::Writer err(stderr);
  cli::Io io{out, err};
  auto root = cli::commands::NewRootCommand();
  const core::Result<int> status = cli::Execute(*root, args, io);
  if (!status) {
    // The parser has reported the fault; its text is repeated once more.
    err.Write(status.error().text() + "\n");
    return cli::kExitFailure;
  }
  return *status == cli::kExitSuccess ? cli::kExitSuccess : cli::kExitFailure;
}
