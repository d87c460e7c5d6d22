// The real program installed without its module: the chat stops with one
// line naming the file and telling the user to reinstall, and status 1.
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

// The chat's start looks for the gateway module before anything else (it is
// opened by the first call, inside the chat). A module of another build is
// refused by the loader when it is opened (tests/core/module_test.cpp).
TEST_F(BrokenInstallTest, MissingModuleStopsTheChatWithOneLine) {
  const ProcessResult r = Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "module vantler-client.so not found in " + (root() / "bin").string() + ", " +
                       modules() + ": reinstall vantler\n");
}

}  // namespace
}  // namespace vantler::cli::testing
