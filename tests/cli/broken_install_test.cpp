// The real program installed without its modules, or with a module of
// another build: the command that needs the module stops with one line
// naming the file and telling the user to reinstall, and status 1.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/process.hpp"
#include "cli/temp_home.hpp"

namespace vantler::cli::testing {
namespace {

namespace fs = std::filesystem;

class BrokenInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "lib" / "vantler");
    fs::copy_file(ProgramPath(), root() / "bin" / "vantler");
  }

  fs::path root() const { return fs::path(home_.path()) / "prefix"; }
  std::string modules() const { return (root() / "bin").string() + "/../lib/vantler"; }

  ProcessResult Run(std::vector<std::string> args) {
    const std::string program = (root() / "bin" / "vantler").string();
    args.insert(args.begin(), program);
    return RunProcess(args, {"HOME=" + home_.path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  }

  TempHome home_;
};

TEST_F(BrokenInstallTest, MissingOrForeignModuleStopsWithOneLine) {
  const std::string bin = (root() / "bin").string();
  struct Case {
    std::vector<std::string> args;
    const char* foreign;  // a module of another build placed under this name
    std::string err;
  };
  const Case cases[] = {
      {{},
       nullptr,
       "module vantler-secrets.so not found in " + bin + ", " + modules() +
           ": reinstall vantler\n"},
      {{"login"},
       nullptr,
       "登录失败: module vantler-auth.so not found in " + bin + ", " + modules() +
           ": reinstall vantler\n"},
      {{},
       "vantler-secrets.so",
       "module " + modules() +
           "/vantler-secrets.so belongs to another build of vantler: "
           "reinstall vantler\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove_all(root() / "lib" / "vantler");
    fs::create_directories(root() / "lib" / "vantler");
    if (c.foreign != nullptr) {
      fs::copy_file(std::string(VANTLER_BINARY_DIR) + "/test-modules/test-module-other_build.so",
                    root() / "lib" / "vantler" / c.foreign);
    }
    const ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace vantler::cli::testing
