// A private HOME for a test: a fresh temporary directory set as HOME for the
// test's duration (the previous value restored after), plus file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace vantler::config::testing {

// Swaps HOME and the umask for known values in SetUp and puts both back in TearDown, so path and
// mode checks in derived tests do not depend on who runs them.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    // A writable array rather than a string literal, because mkdtemp overwrites the six X
    // characters in place.
    char tmpl[] = "/tmp/vantler-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    old_mask_ = ::umask(022);
  }

  void TearDown() override {
    ::umask(old_mask_);
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::filesystem::remove_all(home_);
  }

  std::string ConfigDir() const { return home_ + "/.vantler"; }
  std::string ConfigPath() const { return home_ + "/.vantler/config.yaml"; }

  void WriteConfig(const std::string& text) const {
    std::filesystem::create_directories(ConfigDir());
    std::ofstream(ConfigPath(), std::ios::binary) << text;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // Zero stands for a failed stat.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  std::string home_;

 private:
  // Empty means HOME was not set at all, which TearDown restores by unsetting it; set but empty is
  // kept as an empty string.
  std::optional<std::string> old_home_;
  mode_t old_mask_ = 022;
};

}  // namespace vantler::config::testing
