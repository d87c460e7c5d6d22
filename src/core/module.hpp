// On-demand loading of the program's own shared modules. Libraries that are
// costly to map at process start (the HTTP client and its TLS stacks) live
// in modules that the program loads the first time a command needs them, so
// commands without network or secret store start as fast as a plain program.
//
// Every module exports two C symbols, written by VANTLER_MODULE_ENTRY:
// `vantler_module_key`, the compatibility key of the build it came from, and
// `vantler_module_api`, which returns its table of function pointers. The key
// is made at configure time from the version and a hash of the headers that
// cross the seam (module_key.hpp in the build folder), so a module left over
// from another build is refused before its table is used. Opening it runs
// its static constructors all the same: the key guards against mixed
// builds of vantler, not against a foreign file put in the module folder.
//
// Modules are looked up next to the executable, then in the installed module
// folder relative to it; no absolute path is built in. A missing, unreadable
// or mismatched module is an error of kind kBrokenInstall whose text is one
// line naming the file and telling the user to reinstall.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/module_key.hpp"

namespace vantler::core {

// The folders searched for modules, in order: the executable's own folder,
// then the installed module folder.
std::vector<std::string> ModuleDirs();

// Opens `<name>.so` from the first of `dirs` that holds a file of that name,
// checks its key and returns its table. Every call opens anew (the dynamic
// loader counts references); use LoadModuleApi in the program.
Result<const void*> OpenModule(std::span<const std::string> dirs, std::string_view name);

// Whether `<name>.so` is in one of ModuleDirs(), without opening it: the
// missing-module error of OpenModule, or success.
Status FindModule(std::string_view name);

// OpenModule over ModuleDirs(), once per process for each module that
// loaded; a failure is tried again on the next call. Thread-safe.
Result<const void*> LoadModule(std::string_view name);

// Typed form: the table of module `name` is an `Api`.
template <class Api>
Result<const Api*> LoadModuleApi(std::string_view name) {
  auto table = LoadModule(name);
  if (!table) return Fail(table.error());
  return static_cast<const Api*>(*table);
}

}  // namespace vantler::core

// In the one source file of a module that names its table: exports the key
// of this build and the table `api` (an object with static storage).
#define VANTLER_MODULE_ENTRY(api)                                                      \
  extern "C" __attribute__((visibility("default"))) const char vantler_module_key[] =  \
      VANTLER_MODULE_KEY;                                                              \
  extern "C" __attribute__((visibility("default"))) const void* vantler_module_api() { \
    return &(api);                                                                     \
  }
