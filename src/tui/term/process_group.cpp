// The process table read for one question (see process_group.hpp).
#include "tui/term/process_group.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace vantler::tui::term {
namespace {

struct ParentAndGroup {
  pid_t parent = 0;
  pid_t group = 0;
};

// Parent and group of `pid` from its stat file (none when it is gone).
std::optional<ParentAndGroup> ReadParentAndGroup(const std::string& proc, std::string_view pid) {
  const std::string path = proc + "/" + std::string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[512];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
  const std::string_view stat(buf, static_cast<size_t>(n));
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || name_end + 4 >= stat.size()) return std::nullopt;
  const char* at = buf + name_end + 4;  // past ") S "
  const char* end = buf + n;
  int values[2];
  for (int& value : values) {
    auto [next, ec] = std::from_chars(at, end, value);
    if (ec != std::errc()) return std::nullopt;
    at = next + 1;
  }
  return ParentAndGroup{values[0], values[1]};
}

// True when `parent` is in another process group of our session: a
// job-control shell that can continue the group after a stop.
bool HasJobControlParent(pid_t parent, pid_t group, pid_t session) {
  return parent > 0 && getpgid(parent) != group && getsid(parent) == session;
}

}  // namespace

std::optional<bool> ProcessGroupOrphaned(const std::string& proc) {
  const pid_t group = getpgrp(), session = getsid(0);
  if (HasJobControlParent(getppid(), group, session)) return false;
  DIR* dir = opendir(proc.c_str());
  if (!dir) return std::nullopt;
  const std::string self = std::to_string(getpid());
  bool saw_self = false;
  bool orphaned = true;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    const std::optional<ParentAndGroup> member = ReadParentAndGroup(proc, name);
    if (!member || member->group != group) continue;
    saw_self = saw_self || name == self;
    if (HasJobControlParent(member->parent, group, session)) {
      orphaned = false;
      break;
    }
  }
  closedir(dir);
  // A table that hides us (hidepid, a foreign mount) tells nothing.
  if (orphaned && !saw_self) return std::nullopt;
  return orphaned;
}

}  // namespace vantler::tui::term
