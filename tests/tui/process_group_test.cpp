// Whether a stop would hold, read from the process table: a session of its
// own is an orphaned group; a table that cannot be read, or that does not
// show us, tells nothing (and the terminal then counts it as orphaned).
#include "tui/term/process_group.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vantler::tui::term {
namespace {

// The answer for `proc`, asked in a child that is alone in a new session
// (its parent is in another session: nothing could continue it).
char AskedInANewSession(const std::string& proc) {
  int result[2];
  if (pipe(result) != 0) return 'e';
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const std::optional<bool> orphaned = ProcessGroupOrphaned(proc);
    const char answer = !orphaned ? '?' : *orphaned ? 'o' : 'n';
    [[maybe_unused]] ssize_t n = write(result[1], &answer, 1);
    _exit(0);
  }
  close(result[1]);
  char answer = 'e';
  if (read(result[0], &answer, 1) != 1) answer = 'e';
  close(result[0]);
  waitpid(child, nullptr, 0);
  return answer;
}

TEST(ProcessGroupOrphaned, ANewSessionIsOrphanedAndAnUnreadableTableTellsNothing) {
  char dir[] = "/tmp/vantler-proc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  EXPECT_EQ(AskedInANewSession("/proc"), 'o');
  EXPECT_EQ(AskedInANewSession(dir), '?') << "a table that does not show us";
  EXPECT_EQ(AskedInANewSession(std::string(dir) + "/gone"), '?') << "no table";
  rmdir(dir);
}

}  // namespace
}  // namespace vantler::tui::term
