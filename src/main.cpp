// Process entry: builds the command tree, runs it on the arguments and maps
// the outcome to the exit status (0 on success, 1 on any failure).
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/command.hpp"
#include "cli/commands/commands.hpp"

namespace {

// glibc's allocator, set for how this program uses memory; other C
// libraries have neither these settings nor the per-thread arenas they
// tame, and are left as they are.
// - One heap for every thread. The chat's requests, replies and saves run
//   on short-lived worker threads; with an arena per thread each arena
//   keeps the freed space of the largest exchange it ever ran, several
//   times over.
// - Fixed thresholds: a large transient (a long chat's request body) gets a
//   mapping of its own that goes back when freed, and free space above
//   256 KiB at the heap's top is returned. Left to itself, the allocator
//   raises both after each large free, to twice the largest body so far.
void TuneAllocator() {
#if defined(__GLIBC__)
  (void)::mallopt(M_ARENA_MAX, 1);
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  (void)::mallopt(M_TRIM_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantler;
  // Under a file-size limit a write past it fails with EFBIG, which every
  // save reports, instead of ending the program mid-save without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  TuneAllocator();
  // A program started with an empty argument list has no name to skip.
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  cli::OutputSink out(stdout);
  cli::OutputSink err(stderr);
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
