// Starting the desktop's opener for the login page: "xdg-open <url>" as a
// plain argument vector (no shell), in a session of its own with its
// standard streams on /dev/null so that it never reads from or writes over
// the terminal, and reaped by a small detached thread so that it never stays
// behind as a zombie during a long chat.
#include "auth/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace vantler::auth {

namespace {

constexpr const char* kOpener = "xdg-open";

// Owns the posix_spawn attribute objects for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Detached from the terminal: new session, streams on /dev/null, no other
  // inherited descriptor (the callback server's sockets would otherwise stay
  // open in the browser), default signal dispositions and an empty mask
  // whatever the calling thread uses.
  int Prepare() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (int rc = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0)) {
        return rc;
      }
    }
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) {
      return rc;
    }
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGXFSZ}) {
      sigaddset(&defaults, sig);
    }
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    return ::posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Waits for exactly this child, so no other child's status is taken.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

core::Error StartError(int errno_value) {
  if (errno_value == ENOENT) {
    return core::Error(std::string("exec: \"") + kOpener + "\": executable file not found in $PATH",
                       core::ErrorKind::kNotFound);
  }
  return core::SystemError("fork/exec", kOpener, errno_value);
}

}  // namespace

core::Status openBrowser(const std::string& url) {
  SpawnSetup setup;
  if (int rc = setup.Prepare()) return core::Fail(StartError(rc));
  std::string program = kOpener;
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (int rc = ::posix_spawnp(&pid, kOpener, setup.actions(), setup.attr(), argv, environ)) {
    return core::Fail(StartError(rc));
  }
  ReapInBackground(pid);
  return {};
}

}  // namespace vantler::auth
