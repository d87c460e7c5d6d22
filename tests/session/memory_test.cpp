// The project memory search and the message list of a chat request.
#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace vantler::session::testing {
namespace {

// Tests lay memory files along a chain of nested directories, enter one with EnterDir and look at
// what loadProjectMemory finds on its way up.
class MemoryTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // An empty memory file at the top of the temporary tree ends every
    // search there, whatever lies above /tmp.
    Put(root_);
    deep_ = root_ + "/deep";
    // Twelve levels keep the tenth ancestor inside the chain: Ancestor(0) is d12, Ancestor(10) is
    // d2 and Ancestor(12) is deep itself.
    for (int level = 1; level <= 12; ++level) deep_ += "/d" + std::to_string(level);
    ASSERT_TRUE(core::MakeDirs(deep_, 0755));
  }

  // Writes `dir`/VANTLER.md.
  void Put(const std::string& dir, const std::string& text = "") {
    // A failed ASSERT leaves just this helper; the test that called it runs on.
    ASSERT_TRUE(core::WriteFile(dir + "/VANTLER.md", text, 0644));
  }

  // `levels` directories above the deepest one.
  std::string Ancestor(int levels) {
    std::filesystem::path dir = deep_;
    for (int i = 0; i < levels; ++i) dir = dir.parent_path();
    return dir.string();
  }

  // Directory and PWD are given separately, so that a test can make them disagree.
  void EnterDir(const std::string& dir, std::optional<std::string> pwd) {
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    pwd_.Set(pwd);
  }

  std::string deep_;
};

TEST_F(MemoryTest, NearestFileWins) {
  Put(Ancestor(0), "here");
  Put(Ancestor(2), "two up");
  EnterDir(Ancestor(0), Ancestor(0));
  EXPECT_EQ(loadProjectMemory(), "here");
}

TEST_F(MemoryTest, EmptyFileEndsTheSearch) {
  Put(Ancestor(0));
  // This text would come back if an empty file counted as a missing one.
  Put(Ancestor(1), "higher");
  EnterDir(Ancestor(0), Ancestor(0));
  EXPECT_EQ(loadProjectMemory(), "");
  EXPECT_TRUE(NewSession()->AsAPIMessages().empty());
}

TEST_F(MemoryTest, TenDirectoriesAtMost) {
  EnterDir(Ancestor(0), Ancestor(0));
  // The current directory is the first of the ten, so the search covers Ancestor(0) to
  // Ancestor(9), d12 to d3; this file in d2 would be the eleventh.
  Put(Ancestor(10), "tenth ancestor");
  EXPECT_EQ(loadProjectMemory(), "") << "the tenth ancestor is not tried";
  Put(Ancestor(9), "ninth ancestor");
  EXPECT_EQ(loadProjectMemory(), "ninth ancestor");
}

TEST_F(MemoryTest, DirectoryNamedLikeTheFileIsPassedOver) {
  ASSERT_TRUE(core::MakeDirs(Ancestor(0) + "/VANTLER.md", 0755));
  Put(Ancestor(1), "parent");
  EnterDir(Ancestor(0), Ancestor(0));
  EXPECT_EQ(loadProjectMemory(), "parent");
}

TEST_F(MemoryTest, ReadAnewOnEveryCall) {
  EnterDir(Ancestor(0), Ancestor(0));
  Put(Ancestor(0), "one");
  EXPECT_EQ(loadProjectMemory(), "one");
  Put(Ancestor(0), "two");
  EXPECT_EQ(loadProjectMemory(), "two");
}

// PWD counts only when it is absolute and names the current directory; a
// path through a symbolic link is then searched upward along the link.
TEST_F(MemoryTest, WorkingDirectoryFollowsPwdRule) {
  const std::string real = root_ + "/real/project";
  const std::string linked_parent = root_ + "/linked";
  ASSERT_TRUE(core::MakeDirs(real, 0755));
  ASSERT_TRUE(core::MakeDirs(linked_parent, 0755));
  // The project now has two parents, "real" by its physical path and "linked" through the link,
  // each with its own memory, so the text found tells which path was climbed.
  ASSERT_EQ(::symlink(real.c_str(), (linked_parent + "/project").c_str()), 0);
  Put(root_ + "/real", "real parent");
  Put(linked_parent, "link parent");
  Put(Ancestor(0), "elsewhere");

  struct Case {
    std::optional<std::string> pwd;
    const char* memory;
  };
  // The directory entered is the same each time and only PWD changes. A "." or a trailing slash in
  // PWD still names it. When PWD is turned down the physical path is searched, so "elsewhere" must
  // not appear.
  const Case cases[] = {
      {linked_parent + "/project", "link parent"},
      {linked_parent + "/./project/", "link parent"},
      {real, "real parent"},
      {std::nullopt, "real parent"},
      {Ancestor(0), "real parent"},  // another directory
      {"project", "real parent"},    // not absolute
      {root_ + "/missing", "real parent"},
  };
  for (const Case& c : cases) {
    EnterDir(real, c.pwd);
    EXPECT_EQ(loadProjectMemory(), c.memory) << c.pwd.value_or("(unset)");
  }
}

TEST_F(MemoryTest, SearchFromRootTriesOnlyRoot) {
  EnterDir("/", "/");
  // The machine may have such a file at the root, so the expected text is read from there, with ""
  // when there is none.
  EXPECT_EQ(loadProjectMemory(), core::ReadFile("/VANTLER.md").value_or(""));
}

TEST_F(MemoryTest, MemoryLeadsTheMessagesAsSystemPrompt) {
  Put(Ancestor(0), "项目: <demo>\n");
  EnterDir(Ancestor(0), Ancestor(0));
  auto session = NewSession();
  session->AddMessage("user", "q1");
  session->AddMessage("assistant", "a1");
  session->AddMessage("user", "q2");
  // Of the three newlines after the project's text, the first is the file's own; the memory is
  // passed on untrimmed.
  const std::vector<client::ChatMessage> expected = {
      {"system",
       "你是一个 AI 编码助手。以下是当前项目的背景信息(来自 VANTLER.md):\n\n项目: <demo>\n\n\n"
       "请基于上述上下文回答用户的问题。"},
      {"user", "q1"},
      {"assistant", "a1"},
      {"user", "q2"},
  };
  EXPECT_EQ(session->AsAPIMessages(), expected);
}

TEST_F(MemoryTest, StoredSystemRoleIsNeverSent) {
  EnterDir(work_, work_);
  auto session = NewSession();
  EXPECT_TRUE(session->AsAPIMessages().empty());
  // The role is compared exactly: another case or a trailing space makes it a different role,
  // which is sent.
  session->AddMessage("system", "hidden");
  session->AddMessage("System", "sent");
  session->AddMessage("user", "hello");
  session->AddMessage("system ", "also sent");
  const std::vector<client::ChatMessage> expected = {
      {"System", "sent"}, {"user", "hello"}, {"system ", "also sent"}};
  EXPECT_EQ(session->AsAPIMessages(), expected);
  EXPECT_EQ(session->Messages().size(), 4u) << "the system message is still stored";
}

}  // namespace
}  // namespace vantler::session::testing
