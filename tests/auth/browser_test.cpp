// openBrowser with a stand-in `xdg-open` that reports how it was started:
// its arguments, its standard streams, its session, its open descriptors,
// and that it is reaped once it has ended.
#include "auth/browser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/fs.hpp"
#include "fakes/keyring.hpp"
#include "support/wait.hpp"

namespace vantler::auth {
namespace {

using namespace std::chrono_literals;
using vantler::testing::EnvOverride;
using vantler::testing::TempDir;

class OpenBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string opener = bin_.path() + "/xdg-open";
    // Written to a temporary name and renamed, so that the test never reads
    // half a report.
    std::ofstream(opener) << "#!/bin/sh\n"
                          << "out='" << report_ << "'\n"
                          << "stdin=$(readlink /proc/$$/fd/0)\n"
                          << "stdout=$(readlink /proc/$$/fd/1)\n"
                          << "stderr=$(readlink /proc/$$/fd/2)\n"
                          << "sockets=$(ls -l /proc/$$/fd | grep -c socket)\n"
                          << "{\n"
                          << "  echo \"pid=$$\"\n"
                          << "  echo \"argc=$#\"\n"
                          << "  printf 'arg=%s\\n' \"$1\"\n"
                          << "  echo \"stdin=$stdin\"\n"
                          << "  echo \"stdout=$stdout\"\n"
                          << "  echo \"stderr=$stderr\"\n"
                          << "  echo \"session=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                          << "  echo \"sockets=$sockets\"\n"
                          << "} > \"$out.tmp\"\n"
                          << "mv \"$out.tmp\" \"$out\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }

  // The report's value for `key`, once the report exists (10 s at most).
  std::string Report(const std::string& key) {
    vantler::testing::WaitUntil([&] { return std::filesystem::exists(report_); });
    auto text = core::ReadFile(report_);
    if (!text) return "<no report>";
    const std::string prefix = key + "=";
    for (size_t at = 0; at < text->size();) {
      size_t end_of_line = text->find('\n', at);
      if (end_of_line == std::string::npos) end_of_line = text->size();
      if (text->compare(at, prefix.size(), prefix) == 0) {
        return text->substr(at + prefix.size(), end_of_line - at - prefix.size());
      }
      at = end_of_line + 1;
    }
    return "<no " + key + ">";
  }

  TempDir bin_;
  TempDir scratch_;
  const std::string report_ = scratch_.path() + "/report";
  EnvOverride path_{"PATH", bin_.path() + ":/usr/bin:/bin"};
};

TEST_F(OpenBrowserTest, StartsOpenerDetachedWithTheAddressAsOnlyArgument) {
  // Shell syntax in the address must reach the opener as plain text.
  const std::string url =
      "https://gateway.example/cli/login?callback=http://localhost:1/callback&x=$(touch "
      "pwned);y='a b'`id`";
  // A socket of ours that the opener must not inherit.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(openBrowser(url));
  ::close(fd);

  EXPECT_EQ(Report("argc"), "1");
  EXPECT_EQ(Report("arg"), url);
  EXPECT_EQ(Report("stdin"), "/dev/null");
  EXPECT_EQ(Report("stdout"), "/dev/null");
  EXPECT_EQ(Report("stderr"), "/dev/null");
  EXPECT_EQ(Report("session"), Report("pid"));  // a session of its own
  EXPECT_EQ(Report("sockets"), "0");
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  // Reaped once it has ended: its /proc entry goes away (a zombie keeps it).
  const std::string proc = "/proc/" + Report("pid");
  EXPECT_TRUE(vantler::testing::WaitUntil([&] { return !std::filesystem::exists(proc); }))
      << "opener left as a zombie";
}

TEST(OpenBrowser, MissingOpenerIsTheError) {
  TempDir empty;
  EnvOverride path("PATH", empty.path());
  auto started = openBrowser("https://gateway.example/cli/login");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "exec: \"xdg-open\": executable file not found in $PATH");
}

}  // namespace
}  // namespace vantler::auth
