/*
 * Reads whole files, replaces files by way of a temporary one and creates directories, using POSIX
 * calls directly and returning failures as values. WriteFile is a thin front for WriteFileFrom,
 * which resolves links, creates the temporary file, lets the producer fill it, then syncs, closes
 * and renames it before syncing the directory. That order is what keeps a half-written file from
 * appearing under the real name. The state kept between calls is the set of folders already swept
 * for old temporary files, guarded by a mutex.
 */
#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

namespace vantler::core {

namespace {

// Closes a descriptor on every way out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
  // nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  std::string out;
  struct stat st {};
  // The size only saves reallocations. The loop below reads until end of file, so a file that
  // reports size 0 but has content, as many under /proc do, is still read whole.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> ReadRegularFile(const std::string& path, const ReadLimits& limits) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno));
  struct stat st {};
  // The checks look at the open descriptor rather than the path, so they hold for the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return Fail(SystemError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(SystemError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail("read " + path + ": not a regular file");
  if (limits.own_or_root && st.st_uid != ::geteuid() && st.st_uid != 0) {
    return Fail("read " + path + ": owned by another user");
  }
  const std::string too_large =
      "read " + path + ": larger than " + std::to_string(limits.max_bytes) + " bytes";
  if (static_cast<uintmax_t>(st.st_size) > limits.max_bytes) return Fail(too_large);
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t filled = 0;
  for (;;) {
    // A full buffer must grow before the next read, since a read of zero bytes would return 0 and
    // look like end of file. This also happens once for a file that has not grown, to find its
    // end.
    if (filled == out.size()) {
      // The file grew since fstat: read on, within the limit.
      if (out.size() > limits.max_bytes) return Fail(too_large);
      // The one byte beyond the limit makes an oversized file noticeable. With a limit of 100 and
      // a 10-byte file the buffer grows to 101; if all 101 fill up, the next round refuses the
      // file, otherwise the final resize trims the buffer to what was read.
      out.resize(std::min(limits.max_bytes + 1, out.size() + 65536));
    }
    const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > limits.max_bytes) return Fail(too_large);
  out.resize(filled);
  return out;
}

namespace {

Status WriteAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", path, errno));
    }
    // A write may accept fewer bytes than offered; the next round offers the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string RandomSuffix() {
  uint32_t bits = 0;
  // A suffix that is already in use does no harm: CreateTemporary opens with O_EXCL and tries
  // again.
  if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) {
    bits = static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(::time(nullptr));
  }
  char text[9];
  // Zero padding keeps the suffix at eight digits, which IsOurTemporaryName relies on: 0x2a gives
  // "0000002a".
  std::snprintf(text, sizeof text, "%08x", bits);
  return text;
}

constexpr size_t kSuffixDigits = 8;
constexpr time_t kStaleAfterSeconds = 24 * 60 * 60;

// ".<name>.<8 hex digits>.tmp", as CreateTemporary names its files.
bool IsOurTemporaryName(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return false;
  name.remove_suffix(kEnd.size());
  // The shortest accepted rest is 11 characters, as in ".a.0123abcd". The check also keeps the
  // subtractions below from going under zero.
  if (name.size() < 1 + 1 + 1 + kSuffixDigits) return false;  // ".", a name, "."
  const std::string_view digits = name.substr(name.size() - kSuffixDigits);
  const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return hex && name[name.size() - kSuffixDigits - 1] == '.';
}

// Removes the temporary files that writes cut short by a kill or a crash
// left in `dir` more than a day ago (a live write's file is seconds old).
// Only regular files of our own naming owned by this user go; once per
// folder and process, so that frequent saves do not rescan it.
void RemoveStaleTemporaries(const std::string& dir) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> swept;
  {
    // The lock covers the set alone, not the scan. A folder is entered before it is scanned, so
    // other threads go on without waiting, and a folder that can't be opened is not tried again.
    std::lock_guard lock(mutex);
    if (!swept.insert(dir).second) return;
  }
  DIR* folder = ::opendir(dir.empty() ? "." : dir.c_str());
  if (folder == nullptr) return;
  const time_t stale_before = ::time(nullptr) - kStaleAfterSeconds;
  while (const dirent* entry = ::readdir(folder)) {
    if (!IsOurTemporaryName(entry->d_name)) continue;
    struct stat st {};
    // Without following links, a symbolic link is judged as itself and fails the regular-file
    // test.
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_mtime < stale_before) {
      ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

// A new, empty temporary file beside `path` with the given mode; its name
// starts with "." and ends in ".tmp", so nothing takes it for a saved file.
// Failures name `shown`, the path the caller asked for.
Result<std::pair<int, std::string>> CreateTemporary(const std::string& path, mode_t mode,
                                                    bool exact_mode, const std::string& shown) {
  const size_t slash = path.find_last_of('/');
  // The slash stays on `dir`, so "/etc/x.conf" gives "/etc/.x.conf.0123abcd.tmp", and a bare name
  // gives a file in the current directory. The temporary file has to be in the target's folder
  // because rename can't cross file systems.
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  RemoveStaleTemporaries(dir);
  for (int attempt = 0;; ++attempt) {
    std::string temporary = dir + "." + name + "." + RandomSuffix() + ".tmp";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // An existing file's mode is kept as it was, without the umask.
      if (exact_mode && ::fchmod(fd, mode) != 0) {
        // Saved first, because close and unlink may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Fail(SystemError("open", shown, error));
      }
      // The caller now owns both: it must close the descriptor and rename or unlink the file.
      return std::pair{fd, std::move(temporary)};
    }
    // Only a name collision is retried, for 17 attempts in all (0 to 16).
    if (errno != EEXIST || attempt == 16) return Fail(SystemError("open", shown, errno));
  }
}

// A rename changes the directory, which syncing the file itself does not cover.
Status SyncDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(SystemError("open", dir, errno));
  // Some file systems cannot sync a directory; the rename stands anyway.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    return Fail(SystemError("sync", dir, errno));
  }
  return {};
}

}  // namespace

// The file that `path` names after following symbolic links (a link that
// dangles gives the missing file it names).
Result<std::string> ResolveLinks(const std::string& path) {
  std::string target = path;
  // The limit ends cycles such as a link to b and b back to a, which come out as ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return Fail(SystemError("open", path, errno));
    link.resize(static_cast<size_t>(n));
    if (!link.starts_with('/')) {
      // A relative link counts from the folder holding the link: "../b" read at "/home/u/a"
      // becomes "/home/u/../b". The dots are left for the kernel to resolve.
      const size_t slash = target.find_last_of('/');
      if (slash != std::string::npos) link = target.substr(0, slash + 1) + link;
    }
    target = std::move(link);
  }
  return Fail(SystemError("open", path, ELOOP));
}

Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode, Links links) {
  return WriteFileFrom(
      path, [&](const ByteSink& write) { return write(bytes); }, mode, links);
}

Status WriteFileFrom(const std::string& path, const std::function<Status(const ByteSink&)>& produce,
                     mode_t mode, Links links) {
  std::string target = path;
  if (links == Links::kFollow) {
    auto resolved = ResolveLinks(path);
    if (!resolved) return Fail(resolved.error());
    target = std::move(*resolved);
  }
  struct stat st {};
  bool exact_mode = false;
  // With kReplace a link is seen here as itself, so neither branch below applies to it and the
  // caller's `mode` stands.
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(SystemError("open", path, EISDIR));
    if (S_ISREG(st.st_mode)) {
      // Keeps the permission, set-ID and sticky bits and drops the file type. `exact_mode` then
      // has CreateTemporary set them again with fchmod, as a umask of 022 would turn 0664 into
      // 0644.
      mode = st.st_mode & 07777;
      exact_mode = true;
    } else if (links == Links::kFollow) {
      return Fail("open " + path + ": not a regular file");
    }
  }
  // The file is created beside the resolved target, but messages name the path the caller gave.
  auto created = CreateTemporary(target, mode, exact_mode, path);
  if (!created) return Fail(created.error());
  auto [raw_fd, temporary] = std::move(*created);
  Fd fd(raw_fd);
  // From here each step records a failure only if none came before, so the first one is reported.
  Status status = produce([&](std::string_view bytes) { return WriteAll(fd.get(), path, bytes); });
  // The content must reach the disk before the rename, or a crash could leave the real name on
  // incomplete data.
  if (status && ::fsync(fd.get()) != 0) status = Fail(SystemError("sync", path, errno));
  // The close comes first in the condition so that it runs even after a failure. Releasing the
  // descriptor keeps the destructor from closing it a second time.
  if (::close(fd.release()) != 0 && status) status = Fail(SystemError("close", path, errno));
  if (status && ::rename(temporary.c_str(), target.c_str()) != 0) {
    status = Fail(SystemError("rename", path, errno));
  }
  if (!status) {
    ::unlink(temporary.c_str());
    return status;
  }
  // By now the new content is in place; a failure here is still returned to the caller.
  return SyncDirectory(target);
}

Status RefuseForeign(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (st.st_uid != ::geteuid()) return Fail(path + ": owned by another user");
  return {};
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Parents come first: for "/a/b/c" the recursion goes up to the nearest existing directory,
    // then creates the missing ones on the way back. The test for a slash beyond position 0 stops
    // it at the root.
    if (auto parent = MakeDirs(path.substr(0, slash), mode); !parent) return parent;
  }
  // EEXIST is accepted because another process may create the directory after the stat above, and
  // because "a/b/" has already been made as its own parent "a/b".
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(SystemError("mkdir", path, errno));
  }
  return {};
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string();
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    // A separator is added only where the text so far lacks one: "/home/u/" and "x" give
    // "/home/u/x".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
  }
  return out;
}

}  // namespace vantler::core
