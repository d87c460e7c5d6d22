/*
 * Finds a shared module on disk, opens it and hands back the function table it exports. LoadModule
 * takes a lock and looks in its process-wide cache; on a miss it calls OpenModule, which searches
 * the folders, opens the file and compares its key before calling into it. FindModule shares the
 * search and its error but opens nothing. Failures are worded by Broken, which adds the advice to
 * reinstall.
 */
#include "core/module.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#ifndef VANTLER_MODULE_RELDIR
#define VANTLER_MODULE_RELDIR "../lib/vantler"
#endif

namespace vantler::core {

namespace {

constexpr std::string_view kWhatToDo = "reinstall vantler";

std::string ExecutableDir() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string takes its length from the result; on failure
  // the current folder stands in.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

Unexpected<Error> Broken(std::string text) {
  return Fail(std::move(text) + ": " + std::string(kWhatToDo), ErrorKind::kBrokenInstall);
}

std::string JoinDirs(std::span<const std::string> dirs) {
  std::string joined;
  for (const std::string& dir : dirs) {
    if (!joined.empty()) joined += ", ";
    joined += dir;
  }
  return joined;
}

// The first existing `<dir>/<file>`; empty when none exists.
std::string FindFile(std::span<const std::string> dirs, const std::string& file) {
  for (const std::string& dir : dirs) {
    std::string path = dir + "/" + file;
    struct stat info {};
    // An entry found in an earlier folder hides one of the same name in a later folder.
    if (::stat(path.c_str(), &info) == 0) return path;
  }
  return {};
}

Unexpected<Error> NotFound(std::span<const std::string> dirs, const std::string& file) {
  return Broken("module " + file + " not found in " + JoinDirs(dirs));
}

}  // namespace

std::vector<std::string> ModuleDirs() {
  const std::string dir = ExecutableDir();
  return {dir, dir + "/" VANTLER_MODULE_RELDIR};
}

Status FindModule(std::string_view name) {
  const std::vector<std::string> dirs = ModuleDirs();
  const std::string file = std::string(name) + ".so";
  if (FindFile(dirs, file).empty()) return NotFound(dirs, file);
  return {};
}

Result<const void*> OpenModule(std::span<const std::string> dirs, std::string_view name) {
  const std::string file = std::string(name) + ".so";
  const std::string path = FindFile(dirs, file);
  if (path.empty()) return NotFound(dirs, file);

  // RTLD_NOW resolves the module's functions here, so a missing symbol fails the load and not a
  // later call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Broken("module " + path + " cannot be loaded (" + (why ? why : "unknown reason") + ")");
  }
  const auto* key = static_cast<const char*>(::dlsym(handle, "vantler_module_key"));
  using Entry = const void* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vantler_module_api"));
  if (key == nullptr || entry == nullptr || std::strcmp(key, VANTLER_MODULE_KEY) != 0) {
    ::dlclose(handle);
    return Broken("module " + path + " belongs to another build of vantler");
  }
  // The handle stays open on success, since the table lies in the module's memory, which dlclose
  // could unmap.
  return entry();
}

Result<const void*> LoadModule(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, const void*, std::less<>> tables;
  // Held through the whole load, so two threads that ask for the same module at once open it once.
  std::lock_guard lock(mutex);
  if (auto it = tables.find(name); it != tables.end()) return it->second;
  const std::vector<std::string> dirs = ModuleDirs();
  auto table = OpenModule(dirs, name);
  if (table) tables.emplace(std::string(name), *table);
  return table;
}

}  // namespace vantler::core
