// The error type's wrapping convention and the file helpers' modes and
// failure texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/error.hpp"
#include "core/fs.hpp"

namespace vantler::core {
namespace {

TEST(Error, WrapKeepsCauseAndKind) {
  Error cause("permission denied", ErrorKind::kSystem, EACCES);
  Error wrapped = Error::Wrap("读取配置", cause);
  EXPECT_EQ(wrapped.text(), "读取配置: permission denied");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->text(), "permission denied");
  EXPECT_TRUE(wrapped.Is(ErrorKind::kSystem));
  EXPECT_FALSE(wrapped.Is(ErrorKind::kNotFound));
}

TEST(Error, SystemErrorNamesOperationAndPath) {
  Error e = SystemError("open", "/x/y", ENOENT);
  EXPECT_EQ(e.text(), "open /x/y: no such file or directory");
  EXPECT_TRUE(e.Is(ErrorKind::kNotFound));
}

TEST(Error, LibraryTextsReadInLowerCaseAfterAColon) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Connection refused", "connection refused"},
      {"already lower", "already lower"},
      {"SSL connect error", "sSL connect error"},  // only the first letter
      {"7 retries", "7 retries"},
      {"Échec", "Échec"},  // bytes beyond ASCII stay
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(LowerFirstLetter(text), expected) << text;
  EXPECT_EQ(SystemReason(EACCES), "permission denied");
  EXPECT_EQ(SystemReason(ECONNREFUSED), "connection refused");
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantler-core-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FsTest, WriteCreatesWithModeAndRewritesInPlace) {
  const std::string path = dir_ + "/f";
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(WriteFile(path, "first", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const ino_t inode = st.st_ino;
  ASSERT_TRUE(WriteFile(path, "second, longer", 0600));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing file keeps its mode";
  EXPECT_EQ(st.st_ino, inode) << "written in place";
  EXPECT_EQ(ReadFile(path).value(), "second, longer");
  ::umask(old_mask);
}

TEST_F(FsTest, MakeDirsCreatesParentsAndReportsBlockers) {
  const std::string deep = dir_ + "/a/b/c";
  ASSERT_TRUE(MakeDirs(deep, 0700));
  ASSERT_TRUE(MakeDirs(deep, 0700)) << "existing directory is fine";
  ASSERT_TRUE(WriteFile(dir_ + "/file", "", 0600));
  auto blocked = MakeDirs(dir_ + "/file/sub", 0700);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "mkdir " + dir_ + "/file: not a directory");
}

TEST_F(FsTest, ReadMissingFileIsNotFound) {
  auto missing = ReadFile(dir_ + "/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(missing.error().text(), "open " + dir_ + "/none: no such file or directory");
}

TEST(JoinPath, DropsEmptyElements) {
  EXPECT_EQ(JoinPath({"", ".vantler", "config.yaml"}), ".vantler/config.yaml");
  EXPECT_EQ(JoinPath({"/home/u", ".vantler"}), "/home/u/.vantler");
  EXPECT_EQ(JoinPath({"/", "x"}), "/x");
}

}  // namespace
}  // namespace vantler::core
