// Token-read latency against a real gnome-keyring on a private bus, run by
// hand (disabled by default; figures, not verdicts):
//   VANTLER_TOKEN_READS=2000 build/test_auth
//     --gtest_also_run_disabled_tests --gtest_filter='TokenReadTiming.*'
// (one command line).
// It prints the median, the 99th percentile and the slowest of N reads made
// one after another in one process, as the chat makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/secret_service.hpp"
#include "fakes/keyring.hpp"

namespace vantler::auth::secret {
namespace {

using vantler::testing::PrivateKeyring;

TEST(TokenReadTiming, DISABLED_ReadsOneAfterAnother) {
  std::string error;
  auto keyring = PrivateKeyring::Start(PrivateKeyring::Provider::kGnomeKeyring, &error);
  ASSERT_NE(keyring, nullptr) << error;
  ASSERT_TRUE(Store("vantler-cli", "default", "timing-token"));
  const char* asked = std::getenv("VANTLER_TOKEN_READS");
  const int reads = asked != nullptr ? std::max(1, std::atoi(asked)) : 2000;
  std::vector<double> took;
  int failed = 0;
  for (int i = 0; i < reads; ++i) {
    const auto start = std::chrono::steady_clock::now();
    failed += Lookup("vantler-cli", "default") ? 0 : 1;
    took.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::ranges::sort(took);
  const auto at = [&](double share) {
    return took[std::min(took.size() - 1, static_cast<size_t>(share * took.size()))];
  };
  std::printf("token reads: %d, failed %d; p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", reads, failed,
              at(0.50), at(0.99), took.back());
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace vantler::auth::secret
