// A fresh, empty home folder for one test, set as HOME while it lives and
// removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantler::cli::testing {

// Swaps the process-wide HOME for a folder made by mkdtemp and, on destruction, puts the earlier
// value back, or unsets HOME if there was none. Instances that overlap must end in reverse order,
// or HOME is left at a removed folder.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/vantler-cli-home-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "";
    if (const char* old = getenv("HOME")) old_home_ = old;
    setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (old_home_) {
      setenv("HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ignored;
    // Owner rights are added back first because a test may have taken them away, and remove_all
    // could then not list or empty the folder.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> old_home_;
};

}  // namespace vantler::cli::testing
