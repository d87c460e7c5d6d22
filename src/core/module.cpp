#include "core/module.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#ifndef VANTLER_MODULE_RELDIR
#define VANTLER_MODULE_RELDIR "../lib/vantler"
#endif

namespace vantler::core {

namespace {

std::string ExecutableDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

Result<void*> OpenModule(std::string_view module) {
  const std::string dir = ExecutableDir();
  const std::string file = std::string(module) + ".so";
  std::string first_error;
  for (const std::string& candidate :
       {dir + "/" + file, dir + "/" VANTLER_MODULE_RELDIR "/" + file}) {
    if (void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    if (first_error.empty()) {
      const char* why = ::dlerror();
      first_error = why != nullptr ? why : candidate;
    }
  }
  return Fail("load module " + std::string(module) + ": " + first_error);
}

}  // namespace

Result<void*> LoadModuleSymbol(std::string_view module, const char* symbol) {
  static std::mutex mutex;
  static std::map<std::string, void*, std::less<>> handles;
  std::lock_guard lock(mutex);
  auto it = handles.find(module);
  if (it == handles.end()) {
    auto handle = OpenModule(module);
    if (!handle) return Fail(handle.error());
    it = handles.emplace(std::string(module), *handle).first;
  }
  void* address = ::dlsym(it->second, symbol);
  if (address == nullptr)
    return Fail("load module " + std::string(module) + ": no symbol " + symbol);
  return address;
}

}  // namespace vantler::core
