// The session record and its file: identifier, exact layout, modes, the
// instants' text, where the file goes, and saves that fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json/writer.hpp"
#include "session_fixture.hpp"

namespace vantler::session::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// An upper limit, not a delay: WaitForSaves returns once the saves are done.
constexpr auto kWait = seconds(10);

TEST_F(SessionTest, NewSessionHasIdModelAndNoFile) {
  auto session = NewSession();
  const std::string& id = session->ID();
  ASSERT_EQ(id.size(), 13u);
  EXPECT_TRUE(id.starts_with("sess_")) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos) << id;
  EXPECT_NE(session->ID(), NewSession()->ID());
  EXPECT_EQ(session->Model(), "claude-opus-4-7");
  EXPECT_TRUE(session->Messages().empty());
  EXPECT_LE(session->CreatedAt(), session->UpdatedAt());
  EXPECT_FALSE(std::filesystem::exists(session->FilePath()));
  EXPECT_EQ(session->FilePath(), home_ + "/.vantler/sessions/" + session->ID() + ".json");
}

TEST_F(SessionTest, ModelIsTheConfiguredDefaultWhenTheSessionStarts) {
  cfg_.Defaults.Model = "m-first";
  auto session = NewSession();
  // A change of the configuration after the start must reach neither the session nor its file.
  cfg_.Defaults.Model = "m-later";
  EXPECT_EQ(session->Model(), "m-first");
  session->AddMessage("user", "hi");
  ASSERT_TRUE(session->WaitForSaves(kWait));
  EXPECT_NE(ReadBack(session->FilePath()).find("\"model\": \"m-first\""), std::string::npos);
}

TEST_F(SessionTest, FileHasExactLayoutAndModes) {
  // POSIX zone strings count west as positive, so -8 is eight hours east of UTC and 06:00 UTC
  // reads 14:00.
  ScopedEnv tz("TZ", "<+08>-8");
  // With no umask the modes checked below are exactly those the save asks for. The old mask comes
  // back only after the wait, since the save runs in the background.
  const mode_t old_mask = ::umask(0);
  // Each clock reading is 250 ms after the last: created_at takes .123, the reading at .373 does
  // not show in the file, the message takes .623 and updated_at .873.
  auto session =
      NewSession(SteppingClock(Utc(2026, 12, 15, 6, 0, 0, 123456789), milliseconds(250)));
  session->AddMessage("user", "a <b> & \"c\"\n");
  ASSERT_TRUE(session->WaitForSaves(kWait));
  ::umask(old_mask);

  const std::string expected =
      "{\n"
      "  \"id\": \"" +
      session->ID() +
      "\",\n"
      "  \"model\": \"claude-opus-4-7\",\n"
      "  \"messages\": [\n"
      "    {\n"
      "      \"role\": \"user\",\n"
      "      \"content\": \"a \\u003cb\\u003e \\u0026 \\\"c\\\"\\n\",\n"
      "      \"timestamp\": \"2026-12-15T14:00:00.623456789+08:00\"\n"
      "    }\n"
      "  ],\n"
      "  \"created_at\": \"2026-12-15T14:00:00.123456789+08:00\",\n"
      "  \"updated_at\": \"2026-12-15T14:00:00.873456789+08:00\"\n"
      "}";
  EXPECT_EQ(ReadBack(session->FilePath()), expected);
  EXPECT_EQ(ModeOf(session->FilePath()), 0600u);
  EXPECT_EQ(ModeOf(home_ + "/.vantler/sessions"), 0700u);
  EXPECT_EQ(ModeOf(home_ + "/.vantler"), 0700u);
  EXPECT_EQ(session->WritesDone(), 1u);
}

// The file goes out in pieces as it is encoded; its bytes must be those of
// the file encoded whole, whatever falls on the pieces' edges.
TEST_F(SessionTest, FileOfManyPiecesIsTheFileEncodedWhole) {
  ScopedEnv tz("TZ", "<+08>-8");
  auto session = NewSession(SteppingClock(Utc(2026, 12, 15, 6, 0, 0, 5), milliseconds(7)));
  std::string content;
  for (int i = 0; content.size() < 150'000; ++i) {
    content += i % 3 == 0 ? "宽字符 <tag> & \"quoted\"\n" : "plain text \x01\xff ";
    // The content keeps growing, so the messages differ in length: the one at i = 0 holds 27
    // bytes, the one at i = 500 holds 501 parts, 9185 bytes. This spreads the multi-byte
    // characters, the escapes and the invalid byte over many offsets.
    if (i % 500 == 0) session->AddMessage(i % 1000 == 0 ? "user" : "assistant", content);
  }
  session->AddMessage("system", content);
  ASSERT_TRUE(session->Save());

  std::string whole;
  // The same writer makes the expected text, so this test checks the cutting into pieces and not
  // the encoding, which FileHasExactLayoutAndModes compares with literal text. The keys must come
  // in the file's order.
  json::Writer writer(whole, 2);
  writer.BeginObject();
  writer.Key("id");
  writer.String(session->ID());
  writer.Key("model");
  writer.String("claude-opus-4-7");
  writer.Key("messages");
  writer.BeginArray();
  for (const Message& message : session->Messages()) {
    writer.BeginObject();
    writer.Key("role");
    writer.String(message.Role);
    writer.Key("content");
    writer.String(message.Content);
    writer.Key("timestamp");
    writer.String(FormatRFC3339Nano(message.Timestamp));
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("created_at");
  writer.String(FormatRFC3339Nano(session->CreatedAt()));
  writer.Key("updated_at");
  writer.String(FormatRFC3339Nano(session->UpdatedAt()));
  writer.EndObject();
  // Makes sure the file spans more than four pieces of 64 KiB; a file that fits in one would have
  // no edges to check.
  ASSERT_GT(whole.size(), 4u * 64 * 1024);
  EXPECT_TRUE(ReadBack(session->FilePath()) == whole);
}

TEST_F(SessionTest, EmptySessionSavesEmptyList) {
  auto session = NewSession(SteppingClock(Utc(2026, 1, 2, 3, 4, 5), seconds(1)));
  ASSERT_TRUE(session->Save());
  // created_at is the clock's first reading and updated_at the next, one second later. An empty
  // list stays on one line even in the indented layout.
  EXPECT_EQ(ReadBack(session->FilePath()), "{\n  \"id\": \"" + session->ID() +
                                               "\",\n  \"model\": \"claude-opus-4-7\",\n"
                                               "  \"messages\": [],\n"
                                               "  \"created_at\": \"2026-01-02T03:04:05Z\",\n"
                                               "  \"updated_at\": \"2026-01-02T03:04:06Z\"\n}");
}

TEST_F(SessionTest, RewriteKeepsModeAndFileAndHoldsEveryMessage) {
  auto session = NewSession();
  session->AddMessage("user", "first");
  ASSERT_TRUE(session->WaitForSaves(kWait));
  const std::string path = session->FilePath();
  // 0640 differs from the 0600 a new file gets, so finding it again below shows that the mode was
  // carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  // The file is replaced whole by a new one, which keeps the old one's mode.
  session->AddMessage("assistant", "second");
  ASSERT_TRUE(session->WaitForSaves(kWait));
  EXPECT_EQ(ModeOf(path), 0640u);
  const std::string text = ReadBack(path);
  EXPECT_NE(text.find("\"content\": \"first\""), std::string::npos);
  EXPECT_NE(text.find("\"content\": \"second\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("\"project\""), std::string::npos);

  const auto messages = session->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].Role, "assistant");
  EXPECT_LE(messages[1].Timestamp, session->UpdatedAt());
  EXPECT_LE(messages[0].Timestamp, messages[1].Timestamp);
}

TEST_F(SessionTest, ShorterRewriteLeavesNoOldTail) {
  ScopedEnv tz("TZ", "<+08>-8");
  auto session = NewSession(SteppingClock(Utc(2026, 5, 1, 0, 0, 0), seconds(1)));
  session->AddMessage("user", "hello");
  ASSERT_TRUE(session->WaitForSaves(kWait));
  const std::string longer = ReadBack(session->FilePath());
  // The same state in UTC is shorter: every "+08:00" becomes "Z".
  tz.Set("UTC0");
  ASSERT_TRUE(session->Save());
  const std::string text = ReadBack(session->FilePath());
  // Three instants, the message's, created_at and updated_at, each lose five bytes as six
  // characters become one. If the new text were written over the old without cutting the file, 15
  // old bytes would remain at its end.
  EXPECT_EQ(text.size() + 3 * 5, longer.size());
  EXPECT_TRUE(text.ends_with("\"updated_at\": \"2026-05-01T00:00:03Z\"\n}")) << text;
}

struct InstantCase {
  const char* tz;
  TimePoint instant;
  const char* text;
};

TEST(FormatRFC3339Nano, FractionAndOffset) {
  // Trailing zeros of the fraction go, so 120000000 ns gives .12, and a whole second has no
  // fraction at all. One nanosecond before 1970 must borrow from the second and gives
  // 23:59:59.999999999. A zero offset is written Z for GMT0 as for UTC0, and the sign of -03:30
  // covers hours and minutes.
  const InstantCase cases[] = {
      {"UTC0", Utc(2026, 12, 15, 6, 0, 0, 123456789), "2026-12-15T06:00:00.123456789Z"},
      {"UTC0", Utc(2026, 12, 15, 6, 0, 0, 120000000), "2026-12-15T06:00:00.12Z"},
      {"UTC0", Utc(2026, 12, 15, 6, 0, 0), "2026-12-15T06:00:00Z"},
      {"UTC0", Utc(2026, 12, 15, 6, 0, 0, 1), "2026-12-15T06:00:00.000000001Z"},
      {"UTC0", Utc(1970, 1, 1, 0, 0, 0, -1), "1969-12-31T23:59:59.999999999Z"},
      {"GMT0", Utc(2026, 7, 4, 12, 30, 0), "2026-07-04T12:30:00Z"},
      {"<+08>-8", Utc(2026, 12, 15, 20, 0, 0, 500000000), "2026-12-16T04:00:00.5+08:00"},
      {"EST5", Utc(2026, 1, 1, 2, 0, 0), "2025-12-31T21:00:00-05:00"},
      {"<-0330>3:30", Utc(2026, 3, 1, 0, 0, 0, 10), "2026-02-28T20:30:00.00000001-03:30"},
      {"<+0545>-5:45", Utc(2026, 3, 1, 0, 0, 0), "2026-03-01T05:45:00+05:45"},
  };
  for (const InstantCase& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(FormatRFC3339Nano(c.instant), c.text) << c.tz;
  }
}

TEST_F(SessionTest, NoHomeWritesUnderWorkingDirectory) {
  // An unset and an empty HOME count the same. The wait ends inside the loop body, while HOME
  // still has the value of this round.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv unset("HOME", home);
    EXPECT_EQ(sessionDir(), ".vantler/sessions");
    auto session = NewSession();
    session->AddMessage("user", "hi");
    ASSERT_TRUE(session->WaitForSaves(kWait));
    const std::string path = work_ + "/.vantler/sessions/" + session->ID() + ".json";
    EXPECT_NE(ReadBack(path).find("\"hi\""), std::string::npos);
    EXPECT_EQ(ModeOf(work_ + "/.vantler/sessions"), 0700u);
  }
}

TEST_F(SessionTest, UnusableDirectoryFailsSaveAndStaysSilentForChat) {
  ASSERT_TRUE(core::MakeDirs(home_ + "/.vantler", 0700));
  // A plain file where the directory belongs makes the save fail at its mkdir step, even for root,
  // whom missing permissions would not stop.
  ASSERT_TRUE(core::WriteFile(home_ + "/.vantler/sessions", "not a directory", 0600));
  auto session = NewSession();
  auto saved = session->Save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "mkdir " + home_ + "/.vantler/sessions: not a directory");

  session->AddMessage("user", "still chatting");
  // A failed save still counts as finished, so the wait succeeds; WritesDone does not count it.
  EXPECT_TRUE(session->WaitForSaves(kWait));
  EXPECT_EQ(session->WritesDone(), 0u);
  EXPECT_EQ(session->Messages().size(), 1u);
  EXPECT_EQ(ReadBack(home_ + "/.vantler/sessions"), "not a directory");
}

// A save that cannot get the space for the new content (here a file size
// limit stands in for a full disk) leaves the last saved file whole.
TEST_F(SessionTest, SaveWithoutRoomKeepsPreviousFile) {
  auto session = NewSession();
  session->AddMessage("user", "kept");
  ASSERT_TRUE(session->WaitForSaves(kWait));
  const std::string before = ReadBack(session->FilePath());

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process; when it is ignored,
  // the write fails with EFBIG instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Room for the old file and 64 bytes more, far less than the 4096 the next message adds.
  small.rlim_cur = before.size() + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  session->AddMessage("assistant", std::string(4096, 'x'));
  // The result is kept and checked later: an ASSERT failing here would leave the small limit set
  // for the whole process.
  const bool finished = session->WaitForSaves(kWait);
  auto saved = session->Save();

  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(finished);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().text().find("file too large"), std::string::npos) << saved.error().text();
  EXPECT_EQ(ReadBack(session->FilePath()), before);
  EXPECT_EQ(session->WritesDone(), 1u);
}

// What a save that failed in a child reports to the test.
struct FailedSaveReport {
  // The struct crosses the pipe as raw bytes, so it may hold plain values only, no strings or
  // pointers.
  bool saved = false;
  bool too_large = false;
  long peak_growth_kib = 0;  // of the resident set, across the save
};

// Fault fixed: a save whose write failed went on encoding the rest of the
// session, so under a full disk the whole file piled up in memory. Here a
// 1 MiB file size limit stops a save of 100 MiB; the save must stop with it.
// In a child, so that the limit and the memory peak are its own.
TEST_F(SessionTest, FailedSaveStopsEncodingAtTheFirstFailedWrite) {
  auto session = NewSession();
  session->AddMessage("user", "kept");
  // Must be over before the fork: the child gets a copy of the forking thread alone, so a save
  // running in another thread would not finish there.
  ASSERT_TRUE(session->WaitForSaves(kWait));
  const std::string before = ReadBack(session->FilePath());

  int report_pipe[2];
  ASSERT_EQ(::pipe(report_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report_pipe[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const core::SharedText quarter_mib(std::string(256 * 1024, 'x'));
    for (int i = 0; i < 400; ++i) session->AddMessage("assistant", quarter_mib);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark in KiB that does not fall, so the difference of two readings
    // is what the save added to the peak.
    const long peak_before = usage.ru_maxrss;
    auto saved = session->Save();
    ::getrusage(RUSAGE_SELF, &usage);
    FailedSaveReport report{
        .saved = saved.has_value(),
        .too_large = !saved && saved.error().text().find("file too large") != std::string::npos,
        .peak_growth_kib = usage.ru_maxrss - peak_before,
    };
    // The child leaves through _exit, without destructors or exit handlers, so the test's clean-up
    // runs in the parent alone.
    const bool sent = ::write(report_pipe[1], &report, sizeof report) == sizeof report;
    ::_exit(sent ? 0 : 1);
  }
  ::close(report_pipe[1]);
  FailedSaveReport report;
  // The parent's own write end is closed by now, so a child that died early gives 0 bytes here
  // instead of a read that waits for ever.
  const bool received = ::read(report_pipe[0], &report, sizeof report) == sizeof report;
  ::close(report_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(received);
  EXPECT_FALSE(report.saved);
  EXPECT_TRUE(report.too_large);
  // A few 64 KiB pieces at most; encoding on would hold all 100 MiB.
  EXPECT_LT(report.peak_growth_kib, 16 * 1024);
  EXPECT_EQ(ReadBack(session->FilePath()), before);
}

}  // namespace
}  // namespace vantler::session::testing
