// On-demand loading of the program's own shared modules. Libraries that are
// costly to map at process start (the HTTP client, the D-Bus library, the
// HTTP server) live in modules that the program loads the first time a
// command needs them, so commands without network or secret store start as
// fast as a plain program.
//
// A module exports one C symbol that returns a pointer to a table of function
// pointers (its API). Modules are looked up next to the executable, then in
// the installed module folder relative to it; no absolute path is built in.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace vantler::core {

// Loads `<module>.so` once per process and returns the address of `symbol`.
// Later calls return the same address. Thread-safe.
Result<void*> LoadModuleSymbol(std::string_view module, const char* symbol);

// Typed form: the symbol is a function `const Api* symbol()`.
template <class Api>
Result<const Api*> LoadModuleApi(std::string_view module, const char* symbol) {
  auto address = LoadModuleSymbol(module, symbol);
  if (!address) return Fail(address.error());
  using Entry = const Api* (*)();
  return reinterpret_cast<Entry>(*address)();
}

}  // namespace vantler::core
