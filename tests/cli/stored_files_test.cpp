// The program against configuration files that are not what they seem and
// saves that are cut off, run as a user would (the built program, a fresh
// HOME, no session bus so that logout only rewrites the file).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/fs.hpp"
#include "process.hpp"
#include "temp_home.hpp"

namespace vantler::cli::testing {
namespace {

using ::testing::HasSubstr;

class StoredFiles : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(Dir()); }

  std::string Dir() const { return home_.path() + "/.vantler"; }
  std::string ConfigPath() const { return Dir() + "/config.yaml"; }

  // `vantler logout` under /bin/bash with `prelude` run first; a program
  // that hangs is stopped after 10 s.
  ProcessResult Logout(const std::string& prelude = "") const {
    return RunProcess({"/bin/bash", "-c", prelude + "exec timeout 10 " + ProgramPath() + " logout"},
                      {"HOME=" + home_.path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home_.path() + "/no-bus"});
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempHome home_;
};

// A FIFO blocked every command forever, a link to /dev/zero and a sparse
// 1 TiB file grew the process until it died, a 300 MB file took seconds and
// most of a gigabyte. Each now fails at once with the reason.
TEST_F(StoredFiles, ConfigurationThatIsNotAPlainFileIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file"},
      {"sparse 1 TiB",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
         ::close(fd);
       },
       "larger than 4194304 bytes"},
      {"valid YAML over 4 MB",
       [](const std::string& p) {
         std::ofstream out(p);
         out << "defaults:\n    model: m\n";
         for (int i = 0; i < 70000; ++i) out << "# " << std::string(62, 'c') << "\n";
       },
       "larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ConfigPath());
    c.plant(ConfigPath());
    const ProcessResult r = Logout();
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("加载配置失败: 读取配置: read " + ConfigPath() + ": " + c.reason));
  }
}

// Saving by rewriting in place lost the file when the write was cut off: a
// file size limit left config.yaml cut at 4096 bytes, mid-line. The program
// ignores SIGXFSZ, so the limit is a failed write (which logout does not
// report), never the end of the program mid-write.
TEST_F(StoredFiles, SaveCutOffByAFileSizeLimitKeepsTheOldFile) {
  std::string config =
      "auth:\n    base_url: https://gw.example\n    user_email: a@b.example\nhooks:\n";
  for (int i = 0; i < 200; ++i) {
    config += "    - name: h" + std::to_string(i) +
              "\n      event: e\n      command: " + std::string(80, 'x') + "\n";
  }
  ASSERT_GT(config.size(), 20000u);
  std::ofstream(ConfigPath()) << config;
  ASSERT_EQ(::chmod(ConfigPath().c_str(), 0640), 0);
  const ProcessResult limited = Logout("ulimit -f 4; ");
  EXPECT_EQ(limited.status, 0) << "killed by SIGXFSZ? " << limited.err;
  EXPECT_EQ(core::ReadFile(ConfigPath()).value_or(""), config);
  EXPECT_EQ(Names(), std::vector<std::string>{"config.yaml"}) << "no temporary file left";

  const ProcessResult r = Logout();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string saved = core::ReadFile(ConfigPath()).value_or("");
  EXPECT_THAT(saved, HasSubstr("name: h199"));
  EXPECT_THAT(saved, ::testing::Not(HasSubstr("user_email")));
  struct stat st {};
  ASSERT_EQ(::stat(ConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a rewrite keeps the file's mode";
}

// A save over the file size limit ended the program with SIGXFSZ (status
// 153, nothing said). It is now the save's failure, reported with status 1.
TEST_F(StoredFiles, SaveOverTheFileSizeLimitIsReported) {
  const ProcessResult r =
      RunProcess({"/bin/bash", "-c", "ulimit -f 0; exec timeout 10 " + ProgramPath()},
                 {"HOME=" + home_.path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "加载配置失败: write " + ConfigPath() + ": file too large\n");
  EXPECT_EQ(Names(), std::vector<std::string>{}) << "no temporary file left";
}

// With HOME unset, ".vantler" is looked for in the working directory; one
// that belongs to another user (in a shared folder) is refused.
TEST_F(StoredFiles, ForeignFolderWithoutHomeIsRefused) {
  const std::string work = home_.path() + "/shared";
  std::filesystem::create_directories(work + "/.vantler");
  std::ofstream(work + "/.vantler/config.yaml") << "defaults:\n    model: planted\n";
  if (::chown((work + "/.vantler").c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "cannot hand files to another user";
  }
  const ProcessResult r = RunProcess(
      {"/bin/bash", "-c", "cd '" + work + "' && exec timeout 10 " + ProgramPath() + " logout"},
      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("加载配置失败: 读取配置: .vantler: owned by another user"));
  EXPECT_EQ(core::ReadFile(work + "/.vantler/config.yaml").value_or(""),
            "defaults:\n    model: planted\n");
}

}  // namespace
}  // namespace vantler::cli::testing
