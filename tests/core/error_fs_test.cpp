// The error type's wrapping convention and the file helpers' modes and
// failure texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "support/dir_names.hpp"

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

using vantler::testing::Names;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A new file gets the mode under the umask; a rewrite keeps the existing
// file's mode exactly (the umask does not apply) and leaves nothing beside.
TEST_F(FsTest, WriteCreatesWithModeAndKeepsItOnRewrite) {
  const std::string path = dir_ + "/f";
  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(WriteFile(path, "first", 0666));
  EXPECT_EQ(ModeOf(path) & 07777, 0640u);
  ASSERT_EQ(::chmod(path.c_str(), 0606), 0);
  ASSERT_TRUE(WriteFile(path, "second, longer", 0600));
  EXPECT_EQ(ModeOf(path) & 07777, 0606u) << "an existing file keeps its mode";
  EXPECT_EQ(ReadFile(path).value(), "second, longer");
  ASSERT_TRUE(WriteFile(path, "3", 0600));
  EXPECT_EQ(ReadFile(path).value(), "3");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"f"});
  ::umask(old_mask);
}

// A write cut off by a file size limit used to leave the file truncated at
// the limit. The old content now stays whole and the temporary file is gone.
TEST_F(FsTest, FailedWriteKeepsTheOldFileWhole) {
  const std::string path = dir_ + "/config.yaml";
  const std::string old_content(25092, 'o');
  ASSERT_TRUE(WriteFile(path, old_content, 0600));
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto written = WriteFile(path, std::string(30000, 'n'), 0600);
    const bool reported =
        !written && written.error().text() == "write " + path + ": file too large";
    ::_exit(reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failure not reported as such";
  EXPECT_EQ(ReadFile(path).value(), old_content);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"config.yaml"});
}

// A write killed mid-way (kill -9, power loss) left its ".<name>.<hex>.tmp"
// behind for good. The folder's next write removes those over a day old, and
// nothing else: not a fresh one (a write under way), not other names.
TEST_F(FsTest, WriteRemovesOurStaleTemporariesOnly) {
  const std::vector<std::string> stale = {".config.yaml.0123abcd.tmp", ".s.json.ffffffff.tmp"};
  const std::vector<std::string> kept_old = {".notes.0123ABCD.tmp", "config.yaml.0123abcd.tmp",
                                             ".x.0123abc.tmp",      ".x.0123abcde.tmp",
                                             ".0123abcd.tmp",       "keep.tmp",
                                             ".x.0123abcd.tmp.bak"};
  const std::string fresh = ".config.yaml.89abcdef.tmp";
  const auto plant = [this](const std::string& name, time_t age) {
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
    const timespec times[2] = {{.tv_sec = ::time(nullptr) - age, .tv_nsec = 0},
                               {.tv_sec = ::time(nullptr) - age, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  constexpr time_t kTwoDays = 2 * 24 * 60 * 60;
  for (const std::string& name : stale) plant(name, kTwoDays);
  for (const std::string& name : kept_old) plant(name, kTwoDays);
  plant(fresh, 60 * 60);
  ASSERT_TRUE(MakeDirs(dir_ + "/.d.0123abcd.tmp", 0700));
  ASSERT_EQ(::symlink("keep.tmp", (dir_ + "/.l.0123abcd.tmp").c_str()), 0);
  const std::vector<std::string> before = Names(dir_);

  ASSERT_TRUE(WriteFile(dir_ + "/s.json", "{}", 0600));

  std::vector<std::string> expected = before;
  std::erase_if(expected, [&](const std::string& n) {
    return std::find(stale.begin(), stale.end(), n) != stale.end();
  });
  expected.push_back("s.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir_), expected);
}

// A file written in pieces holds them in order; a producer that fails part
// way leaves the old file whole and nothing beside it.
TEST_F(FsTest, WriteFromPiecesOrKeepTheOldFile) {
  const std::string path = dir_ + "/s.json";
  ASSERT_TRUE(WriteFileFrom(
      path,
      [](const ByteSink& write) -> Status {
        for (const char* piece : {"{", "", "\"a\": 1", "}"}) {
          if (auto written = write(piece); !written) return written;
        }
        return {};
      },
      0600));
  EXPECT_EQ(ReadFile(path).value(), "{\"a\": 1}");
  auto failed = WriteFileFrom(
      path,
      [](const ByteSink& write) -> Status {
        (void)write("half of a new file");
        return Fail("encoding stopped");
      },
      0600);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "encoding stopped");
  EXPECT_EQ(ReadFile(path).value(), "{\"a\": 1}");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"s.json"});
}

TEST_F(FsTest, WriteThroughOrOverLinks) {
  const std::string target = dir_ + "/target";
  const std::string link = dir_ + "/link";
  ASSERT_TRUE(WriteFile(target, "old", 0640));
  ASSERT_EQ(::symlink("target", link.c_str()), 0);

  // Followed: the named file is replaced, the link stays a link.
  ASSERT_TRUE(WriteFile(link, "through", 0600));
  EXPECT_TRUE(S_ISLNK(ModeOf(link)));
  EXPECT_EQ(ReadFile(target).value(), "through");
  EXPECT_EQ(ModeOf(target) & 07777, 0640u);

  // Replaced: the link becomes a file of its own, the target is untouched.
  ASSERT_TRUE(WriteFile(link, "over", 0600, Links::kReplace));
  EXPECT_TRUE(S_ISREG(ModeOf(link)));
  EXPECT_EQ(ModeOf(link) & 07777, 0600u);
  EXPECT_EQ(ReadFile(target).value(), "through");

  // A dangling link into a missing folder names the file asked for.
  ASSERT_EQ(::symlink("missing/file", (dir_ + "/dangling").c_str()), 0);
  auto dangling = WriteFile(dir_ + "/dangling", "x", 0600);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().text(), "open " + dir_ + "/dangling: no such file or directory");
}

TEST_F(FsTest, OnlyRegularFilesAreReplaced) {
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirs(dir_ + "/dir", 0700));
  ASSERT_EQ(::symlink("/dev/null", (dir_ + "/null").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"fifo", "not a regular file"},
      {"dir", "is a directory"},
      {"null", "not a regular file"},
  };
  for (const auto& [name, reason] : cases) {
    auto written = WriteFile(dir_ + "/" + name, "x", 0600);
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().text(), "open " + dir_ + "/" + name + ": " + reason);
  }
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"dir", "fifo", "null"}));
}

// Outside files are read only when they are regular, small enough and, when
// asked, owned by this user or root: a FIFO used to block forever, a device
// or sparse file to grow the process without bound.
TEST_F(FsTest, ReadRegularFileRefusesWhatIsNotAPlainFile) {
  const std::string dir = dir_;
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  const int sparse = ::open((dir + "/sparse").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(sparse, 0);
  ASSERT_EQ(::ftruncate(sparse, off_t{1} << 40), 0);
  ::close(sparse);
  ASSERT_TRUE(WriteFile(dir + "/small", "0123456789", 0600));
  ASSERT_TRUE(MakeDirs(dir + "/dir", 0700));
  struct Case {
    std::string name;
    ReadLimits limits;
    std::string want;  // the content, or the error's text after the path
  };
  const Case cases[] = {
      {"small", {.max_bytes = 10, .own_or_root = true}, "0123456789"},
      {"small", {.max_bytes = 9, .own_or_root = false}, ": larger than 9 bytes"},
      {"fifo", {.max_bytes = 10, .own_or_root = false}, ": not a regular file"},
      {"zero", {.max_bytes = 10, .own_or_root = false}, ": not a regular file"},
      {"dir", {.max_bytes = 10, .own_or_root = false}, ": is a directory"},
      {"sparse", {.max_bytes = 1 << 20, .own_or_root = false}, ": larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ReadRegularFile(dir + "/" + c.name, c.limits);
    if (c.want.starts_with(": ")) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), "read " + dir + "/" + c.name + c.want);
    } else {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*read, c.want);
    }
  }
  auto missing = ReadRegularFile(dir + "/none", {.max_bytes = 10, .own_or_root = false});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  if (::chown((dir + "/small").c_str(), 65534, 65534) == 0) {
    auto foreign = ReadRegularFile(dir + "/small", {.max_bytes = 10, .own_or_root = true});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(), "read " + dir + "/small: owned by another user");
    EXPECT_TRUE(ReadRegularFile(dir + "/small", {.max_bytes = 10, .own_or_root = false}));
  }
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
