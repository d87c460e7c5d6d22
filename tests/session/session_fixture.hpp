// A temporary home and working directory for session tests, with the
// environment (HOME, PWD, TZ) and the working directory restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/fs.hpp"
#include "session/session.hpp"

namespace vantler::session::testing {

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { Set(old_); }

  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    if (name_ == "TZ") ::tzset();
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The instant of a UTC calendar time plus `nanos`.
inline TimePoint Utc(int year, int month, int day, int hour, int minute, int second,
                     int64_t nanos = 0) {
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return std::chrono::system_clock::from_time_t(::timegm(&parts)) + std::chrono::nanoseconds(nanos);
}

// A clock that starts at `start` and moves by `step` on every reading.
inline Clock SteppingClock(TimePoint start, std::chrono::nanoseconds step) {
  return [next = start, step]() mutable {
    const TimePoint now = next;
    next += step;
    return now;
  };
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantler-session-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home_ = root_ + "/home";
    work_ = root_ + "/work";
    ASSERT_TRUE(core::MakeDirs(home_, 0755));
    ASSERT_TRUE(core::MakeDirs(work_, 0755));
    char* cwd = ::getcwd(nullptr, 0);
    old_cwd_ = cwd;
    std::free(cwd);
    ASSERT_EQ(::chdir(work_.c_str()), 0);
    pwd_.Set(work_);
    home_env_.Set(home_);
    cfg_.Defaults.Model = "claude-opus-4-7";
  }

  void TearDown() override {
    // Background saves read HOME: let them finish before it changes back.
    for (auto& session : sessions_) EXPECT_TRUE(session->WaitForSaves(std::chrono::seconds(10)));
    sessions_.clear();
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    std::filesystem::remove_all(root_);
  }

  std::shared_ptr<Session> NewSession(Clock clock = {}) {
    sessions_.push_back(Session::New(cfg_, std::move(clock)));
    return sessions_.back();
  }

  std::string ReadBack(const std::string& path) { return core::ReadFile(path).value_or("<none>"); }

  std::string root_, home_, work_, old_cwd_;
  ScopedEnv tz_{"TZ", "UTC0"};
  ScopedEnv pwd_{"PWD", std::nullopt};
  ScopedEnv home_env_{"HOME", std::nullopt};
  config::Config cfg_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace vantler::session::testing
