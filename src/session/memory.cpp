// The project memory: the nearest VANTLER.md in the working directory or
// above it. The working directory is the shell's PWD when that still names
// the current directory (so a path through a symbolic link is searched as
// the user sees it), else the path the system reports. Files that are not
// plain files of this user (or root) of at most 1 MB count as absent.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "session/session.hpp"

namespace vantler::session {

namespace {

constexpr int kMaxDirectoriesSearched = 10;
constexpr const char* kMemoryFileName = "VANTLER.md";
// A memory file is a page of notes; a larger one is skipped, not cut.
constexpr size_t kMaxMemoryBytes = 1 << 20;

bool SameDirectory(const char* a, const char* b) {
  struct stat sa {
  }, sb{};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Empty text when the working directory cannot be determined.
std::string WorkingDirectory() {
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/' && SameDirectory(pwd, ".")) return pwd;
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd != nullptr ? std::string(cwd.get()) : std::string();
}

// The absolute path without empty, "." and ".." elements, so that removing
// the last element always gives the parent.
std::string CleanAbsolutePath(const std::string& path) {
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& element : elements) out += "/" + element;
  return out.empty() ? "/" : out;
}

// The parent of a clean absolute path; the root is its own parent.
std::string ParentDirectory(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

}  // namespace

std::string loadProjectMemory() {
  const std::string working = WorkingDirectory();
  if (working.empty()) return {};
  std::string dir = CleanAbsolutePath(working);
  for (int tried = 0; tried < kMaxDirectoriesSearched; ++tried) {
    // Any failed read (missing, unreadable, a directory of that name) moves
    // on, and so does a file that is not a plain file (a FIFO would hang the
    // send), is too large, or belongs to another user in a shared folder
    // such as /tmp (it would become the system message of every request).
    const std::string path = core::JoinPath({dir, kMemoryFileName});
    if (auto text =
            core::ReadRegularFile(path, {.max_bytes = kMaxMemoryBytes, .own_or_root = true})) {
      return *text;
    }
    std::string parent = ParentDirectory(dir);
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return {};
}

}  // namespace vantler::session
