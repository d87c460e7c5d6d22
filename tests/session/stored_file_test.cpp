// What the session file and the project memory meet on disk: a save is
// never seen half done, a link planted where the file goes is not followed,
// identifiers never reuse a file, a ".vantler" of another user in the
// working directory is refused, and memory files that are not plain files
// of this user (or too large) count as absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "session/session_id.hpp"
#include "session_fixture.hpp"
#include "support/dir_names.hpp"

namespace vantler::session::testing {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;

// Gives `path` (not following a link) to another user; false when this
// process may not.
bool GiveAway(const std::string& path) { return ::lchown(path.c_str(), kOtherUser, -1) == 0; }

using vantler::testing::Names;

// A rewrite used to truncate the file and write it again in place: a reader
// (or a crash) in between saw a cut or padded file. Every read now sees a
// whole session, old or new, and no temporary file stays behind.
TEST_F(SessionTest, ReadersNeverSeeAHalfWrittenSession) {
  auto session = NewSession();
  session->AddMessage("user", std::string(1 << 20, 'a'));
  ASSERT_TRUE(session->WaitForSaves(10s));
  std::atomic<bool> writing{true};
  auto reader = std::async(std::launch::async, [&] {
    int bad = 0;
    while (writing) {
      auto text = core::ReadFile(session->FilePath());
      if (!text || !nlohmann::json::accept(*text)) ++bad;
    }
    return bad;
  });
  for (int i = 0; i < 20; ++i) {
    session->AddMessage(i % 2 == 0 ? "assistant" : "user", std::string((i % 3 + 1) << 17, 'b'));
    ASSERT_TRUE(session->Save());
  }
  writing = false;
  EXPECT_EQ(reader.get(), 0);
  // The background saves started by AddMessage may still be writing their
  // temporary file; once they are done none may be left behind.
  ASSERT_TRUE(session->WaitForSaves(10s));
  EXPECT_EQ(Names(sessionDir()), std::vector<std::string>{session->ID() + ".json"});
}

// A link planted at the session's file name used to be followed, so the save
// overwrote whatever it pointed at. The link is now replaced.
TEST_F(SessionTest, PlantedLinkIsReplacedNotFollowed) {
  const std::string victim = root_ + "/victim";
  ASSERT_TRUE(core::WriteFile(victim, "precious\n", 0666));
  auto session = NewSession();
  ASSERT_TRUE(core::MakeDirs(sessionDir(), 0700));
  ASSERT_EQ(::symlink(victim.c_str(), session->FilePath().c_str()), 0);
  session->AddMessage("user", "hello");
  ASSERT_TRUE(session->WaitForSaves(10s));
  EXPECT_EQ(ReadBack(victim), "precious\n");
  struct stat st {};
  ASSERT_EQ(::lstat(session->FilePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(ReadBack(session->FilePath()).find("\"hello\""), std::string::npos);
}

// Identifiers have 32 random bits and the first save replaced an existing
// file of the same name, losing an older conversation.
TEST_F(SessionTest, IdentifierOfAnExistingFileIsDrawnAgain) {
  const std::string dir = home_ + "/.vantler/sessions";
  ASSERT_TRUE(core::MakeDirs(dir, 0700));
  ASSERT_TRUE(core::WriteFile(dir + "/sess_0000000a.json", "{}", 0600));
  ASSERT_EQ(::symlink("/nowhere", (dir + "/sess_0000000b.json").c_str()), 0);
  std::vector<std::string> draws = {"sess_0000000a", "sess_0000000b", "sess_0000000a",
                                    "sess_0000000c"};
  size_t next = 0;
  EXPECT_EQ(detail::UnusedSessionID(dir, [&] { return draws[next++]; }), "sess_0000000c");
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(detail::UnusedSessionID(home_ + "/missing", [] { return std::string("sess_x"); }),
            "sess_x");
  const std::string drawn = detail::DrawSessionID();
  EXPECT_EQ(drawn.size(), 13u);
  EXPECT_EQ(drawn.find_first_not_of("0123456789abcdef", 5), std::string::npos);
}

// With HOME unset the files go under the working directory, which may be
// shared: a ".vantler" or "sessions" folder of another user is refused.
TEST_F(SessionTest, ForeignFolderWithoutHomeIsRefused) {
  ScopedEnv unset("HOME", std::nullopt);
  for (const char* foreign : {".vantler", ".vantler/sessions"}) {
    SCOPED_TRACE(foreign);
    std::filesystem::remove_all(work_ + "/.vantler");
    ASSERT_TRUE(core::MakeDirs(work_ + "/.vantler/sessions", 0777));
    if (!GiveAway(work_ + "/" + foreign)) GTEST_SKIP() << "cannot hand files to another user";
    auto session = NewSession();
    auto saved = session->Save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), std::string(foreign) + ": owned by another user");
    EXPECT_TRUE(Names(work_ + "/.vantler/sessions").empty());
  }
}

class MemoryFileTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_TRUE(core::WriteFile(root_ + "/VANTLER.md", "parent notes", 0644));
  }

  // The memory found from the working directory, or "<hung>" after 5 s.
  std::string MemoryWithin5s() {
    auto memory = std::async(std::launch::async, [] { return loadProjectMemory(); });
    if (memory.wait_for(5s) == std::future_status::ready) return memory.get();
    // Release a reader stuck on a FIFO before giving up.
    const int fd = ::open((work_ + "/VANTLER.md").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    memory.wait();
    return "<hung>";
  }
};

// Each of these stood in the working directory and was read: a FIFO hung
// every send, a sparse huge file ended the chat out of memory, a file of
// another user in a shared folder became the system message. Each now
// counts as absent and the search goes on upward.
TEST_F(MemoryFileTest, FilesThatAreNotPlainNotesOfThisUserAreSkipped) {
  const std::string file = work_ + "/VANTLER.md";
  struct Case {
    const char* name;
    std::function<bool()> plant;
  };
  const Case cases[] = {
      {"FIFO", [&] { return ::mkfifo(file.c_str(), 0644) == 0; }},
      {"link to /dev/zero", [&] { return ::symlink("/dev/zero", file.c_str()) == 0; }},
      {"sparse 1 TiB",
       [&] {
         const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
         const bool ok = fd >= 0 && ::ftruncate(fd, off_t{1} << 40) == 0;
         if (fd >= 0) ::close(fd);
         return ok;
       }},
      {"just over 1 MB",
       [&] { return core::WriteFile(file, std::string((1 << 20) + 1, 'x'), 0644).has_value(); }},
      {"another user's",
       [&] { return core::WriteFile(file, "planted", 0644).has_value() && GiveAway(file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (!c.plant()) {
      ADD_FAILURE() << "could not plant the file";
      continue;
    }
    EXPECT_EQ(MemoryWithin5s(), "parent notes");
  }
  std::filesystem::remove(file);
  ASSERT_TRUE(core::WriteFile(file, std::string(1 << 20, 'y'), 0644));
  EXPECT_EQ(MemoryWithin5s().size(), size_t{1} << 20);
}

}  // namespace
}  // namespace vantler::session::testing
