// Background saves: coalescing under a burst, the bounded exit wait, and a
// session that outlives its last reference until its save has run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "session_fixture.hpp"
#include "support/wait.hpp"

namespace vantler::session::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(SessionTest, BurstEndsWithFileOfFinalState) {
  constexpr int kMessages = 400;
  auto session = NewSession();
  std::atomic<bool> done{false};
  std::thread sender([&] {  // the chat's send task
    size_t last = 0;
    while (!done.load()) {
      const size_t now = session->AsAPIMessages().size();
      EXPECT_GE(now, last);
      last = now;
    }
  });
  std::thread explicit_saver([&] {
    while (!done.load()) (void)session->Save();
  });
  for (int i = 0; i < kMessages; ++i) {
    session->AddMessage(i % 2 == 0 ? "user" : "assistant", "message <" + std::to_string(i) + ">");
  }
  done = true;
  sender.join();
  explicit_saver.join();
  ASSERT_TRUE(session->WaitForSaves(seconds(10)));

  const std::string written = ReadBack(session->FilePath());
  ASSERT_TRUE(session->Save());
  EXPECT_EQ(written, ReadBack(session->FilePath())) << "the last write holds the latest state";
  const auto json = nlohmann::json::parse(written);
  ASSERT_EQ(json["messages"].size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(json["messages"].back()["content"], "message <" + std::to_string(kMessages - 1) + ">");
  EXPECT_EQ(json["updated_at"], FormatRFC3339Nano(session->UpdatedAt()));
}

TEST_F(SessionTest, BurstCoalescesWrites) {
  constexpr int kMessages = 300;
  auto session = NewSession();
  for (int i = 0; i < kMessages; ++i) session->AddMessage("user", std::to_string(i));
  ASSERT_TRUE(session->WaitForSaves(seconds(10)));
  EXPECT_GE(session->WritesDone(), 1u);
  EXPECT_LT(session->WritesDone(), static_cast<uint64_t>(kMessages));
  const auto json = nlohmann::json::parse(ReadBack(session->FilePath()));
  EXPECT_EQ(json["messages"].size(), static_cast<size_t>(kMessages));
}

TEST_F(SessionTest, WaitWithNothingPendingReturnsAtOnce) {
  auto session = NewSession();
  EXPECT_TRUE(session->WaitForSaves(milliseconds(0)));
}

// A save stuck in open (a FIFO without reader in place of the file) makes
// the exit wait give up after its limit; once the FIFO gets a reader the
// save fails quietly and the wait succeeds.
// The wait gives up at its limit while a save is still running (a save of a
// 32 MB message takes far longer than 1 ms), and succeeds once it is done.
TEST_F(SessionTest, ExitWaitIsBoundedWhenASaveIsSlow) {
  auto session = NewSession();
  session->AddMessage("user", std::string(32 << 20, 's'));
  EXPECT_FALSE(session->WaitForSaves(milliseconds(1)));
  EXPECT_TRUE(session->WaitForSaves(seconds(30)));
  EXPECT_EQ(session->WritesDone(), 1u);
}

TEST_F(SessionTest, DroppedSessionStillGetsItsSave) {
  auto session = Session::New(cfg_);
  const std::string path = session->FilePath();
  std::weak_ptr<Session> watch = session;
  session->AddMessage("user", "last words");
  session.reset();
  ASSERT_TRUE(vantler::testing::WaitUntil([&] { return watch.expired(); }));
  EXPECT_NE(ReadBack(path).find("last words"), std::string::npos);
}

}  // namespace
}  // namespace vantler::session::testing
