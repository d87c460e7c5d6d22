// Fuzz target of the command line: any bytes, cut at NUL bytes into words,
// run through the program's command tree. Actions that would touch files,
// the secret store or the terminal are replaced by no-ops; the parser, help,
// faults, completion and the printing actions run as they are. Replacing an
// action is safe: the command, not its action, keeps the values its flags are
// bound to (ask's --model once pointed into freed memory this way).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/commands/commands.hpp"

namespace {

vantler::core::Status DoNothing(vantler::cli::Command&, const std::vector<std::string>&,
                                vantler::cli::Io&) {
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantler::cli;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= input.size() && args.size() < 64) {
    const size_t end = input.find('\0', start);
    args.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto root = commands::NewRootCommand();
  root->action = DoNothing;
  for (const char* name : {"login", "logout", "init", "ask"}) {
    if (Command* command = root->FindChild(name)) command->action = DoNothing;
  }
  std::string out, err;
  Writer out_writer(&out), err_writer(&err);
  Io io{out_writer, err_writer};
  const auto status = Execute(*root, args, io);
  if (status && *status != kExitSuccess && *status != kExitFailure) __builtin_trap();
  return 0;
}
