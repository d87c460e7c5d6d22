// The module loader against real shared objects: one of this build, one
// with another build's key, a file that is no shared object, and none at
// all. Every failure is one line of kind kBrokenInstall that names the file
// and says to reinstall.
#include "core/module.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/modules/test_module.hpp"

namespace vantler::core {
namespace {

namespace fs = std::filesystem;
using testing::TestModuleApi;

const std::string kBuilt = std::string(VANTLER_BINARY_DIR) + "/test-modules";

class ModuleLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vantler-module-test-" + std::to_string(::getpid()));
    NextCase();
  }
  void TearDown() override { fs::remove_all(base_); }

  // Fresh folders for the next case: the dynamic loader knows a module it
  // has opened by its path, so a path is never reused.
  void NextCase() {
    root_ = base_ / std::to_string(cases_++);
    fs::create_directories(root_ / "first");
    fs::create_directories(root_ / "second");
  }

  // Puts the built module `built` into `dir` as vantler-test.so.
  std::string Place(const std::string& dir, const std::string& built) {
    const fs::path to = root_ / dir / "vantler-test.so";
    fs::copy_file(kBuilt + "/test-module-" + built + ".so", to);
    return to.string();
  }
  std::string PlaceGarbage(const std::string& dir) {
    const fs::path to = root_ / dir / "vantler-test.so";
    std::ofstream(to) << "not a shared object\n";
    return to.string();
  }
  std::vector<std::string> Dirs() const {
    return {(root_ / "first").string(), (root_ / "second").string()};
  }

  fs::path base_;
  fs::path root_;
  static inline int cases_ = 0;  // across tests: paths are never reused
};

TEST_F(ModuleLoaderTest, ModuleOfThisBuildIsFoundInAnyFolder) {
  for (const std::string dir : {"first", "second"}) {
    NextCase();
    Place(dir, "this_build");
    auto table = OpenModule(Dirs(), "vantler-test");
    ASSERT_TRUE(table) << table.error().text();
    EXPECT_EQ(static_cast<const TestModuleApi*>(*table)->answer(), 42) << dir;
  }
}

TEST_F(ModuleLoaderTest, BrokenInstallsGiveOneLineNamingTheFile) {
  struct Case {
    const char* name;
    std::function<std::string()> set_up;  // returns the file the error must name
    std::string reason;                   // text between the file and ": reinstall vantler"
  };
  const Case cases[] = {
      {"missing", [] { return std::string("vantler-test.so"); }, " not found in "},
      {"another build", [&] { return Place("second", "other_build"); },
       " belongs to another build of vantler"},
      {"not a shared object", [&] { return PlaceGarbage("first"); }, " cannot be loaded ("},
      // The first file found is the one used, even when a good one follows.
      {"broken before good",
       [&] {
         Place("second", "this_build");
         return PlaceGarbage("first");
       },
       " cannot be loaded ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextCase();
    const std::string file = c.set_up();
    auto table = OpenModule(Dirs(), "vantler-test");
    ASSERT_FALSE(table);
    const std::string& text = table.error().text();
    EXPECT_EQ(table.error().kind(), ErrorKind::kBrokenInstall);
    EXPECT_TRUE(text.starts_with("module " + file + c.reason)) << text;
    if (c.reason == " not found in ") {
      EXPECT_EQ(text, "module vantler-test.so not found in " + Dirs()[0] + ", " + Dirs()[1] +
                          ": reinstall vantler");
    }
    EXPECT_TRUE(text.ends_with(": reinstall vantler")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(ModuleDirs, ExecutableFolderFirstThenInstalledFolder) {
  const auto dirs = ModuleDirs();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(fs::canonical(dirs[0]), fs::canonical(VANTLER_BINARY_DIR));
  EXPECT_TRUE(dirs[1].starts_with(dirs[0] + "/")) << dirs[1];
  EXPECT_TRUE(dirs[1].ends_with("/vantler")) << dirs[1];
}

}  // namespace
}  // namespace vantler::core
