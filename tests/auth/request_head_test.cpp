// Reading a callback request's head in pieces, within its limits.
#include "auth/request_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantler::auth {
namespace {

// Checks request-head parsing through both entry points, ParseRequestHead on a whole buffer and
// HeadReader on successive pieces, which must agree on state and bytes consumed. The later tests
// separate the head from body bytes behind it and look fields up by name, whatever their case.
TEST(ParseRequestHead, States) {
  const HeadLimits small{.request_line = 40, .header_line = 30, .head = 100, .fields = 3};
  struct Case {
    const char* name;
    std::string received;
    HeadState want;
  };
  // Rows are sized to trip one limit at a time. In "head over its limit" the request line takes 16
  // bytes and each field 30 with its CRLF, so three permitted fields reach 106, past 100. The NUL
  // row passes a length because construction from a plain C string would stop at the NUL.
  const Case cases[] = {
      {"complete", "GET /callback?token=x HTTP/1.1\r\nHost: localhost:1\r\n\r\n",
       HeadState::kComplete},
      {"LF only", "GET / HTTP/1.0\nHost: a\n\n", HeadState::kComplete},
      {"no empty line yet", "GET / HTTP/1.1\r\nHost: a\r\n", HeadState::kIncomplete},
      {"half a request line", "GET /callback?tok", HeadState::kIncomplete},
      {"request line over its limit, unfinished", "GET /" + std::string(60, 'a'),
       HeadState::kTooLarge},
      {"request line over its limit", "GET /" + std::string(40, 'a') + " HTTP/1.1\r\n\r\n",
       HeadState::kTooLarge},
      {"field over its limit", "GET / HTTP/1.1\r\nX: " + std::string(40, 'a'),
       HeadState::kTooLarge},
      {"too many fields", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
       HeadState::kTooLarge},
      {"head over its limit",
       "GET / HTTP/1.1\r\nA: " + std::string(25, 'a') + "\r\nB: " + std::string(25, 'b') +
           "\r\nC: " + std::string(25, 'c') + "\r\n",
       HeadState::kTooLarge},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", HeadState::kMalformed},
      {"absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", HeadState::kMalformed},
      {"extra blank", "GET / x HTTP/1.1\r\n\r\n", HeadState::kMalformed},
      {"control in target", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), HeadState::kMalformed},
      {"folded field", "GET / HTTP/1.1\r\nA: 1\r\n  more\r\n\r\n", HeadState::kMalformed},
      {"field without colon", "GET / HTTP/1.1\r\nHost localhost\r\n\r\n", HeadState::kMalformed},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nA: x\0y\r\n\r\n", 27),
       HeadState::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadParse whole = ParseRequestHead(c.received, small);
    EXPECT_EQ(whole.state, c.want);
    // As the server reads it: in pieces of any size, the same verdict.
    for (size_t piece : {1, 2, 7}) {
      HeadReader reader(small);
      // Feeding goes on after a verdict is reached, so a settled state must survive further
      // pieces. At the end, substr shortens the last piece.
      for (size_t at = 0; at < c.received.size(); at += piece) {
        reader.Feed(std::string_view(c.received).substr(at, piece));
      }
      EXPECT_EQ(reader.state(), c.want) << "pieces of " << piece;
      EXPECT_EQ(reader.consumed(), whole.consumed) << "pieces of " << piece;
    }
  }
}

TEST(HeadReader, BytesAfterTheHeadAreTheBody) {
  const std::string head = "GET /callback HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
  HeadReader reader;
  EXPECT_EQ(reader.Feed(head.substr(0, 10)), HeadState::kIncomplete);
  // The first call stopped inside the target, at "GET /callb"; this one finishes the head and
  // carries two body bytes with it.
  EXPECT_EQ(reader.Feed(head.substr(10) + "bo"), HeadState::kComplete);
  EXPECT_EQ(reader.Feed("dy"), HeadState::kComplete);
  EXPECT_EQ(reader.consumed(), head.size());
  // The 4 are "bo" and "dy": fed() keeps counting after completion, while consumed() stays at the
  // head's end.
  EXPECT_EQ(reader.fed() - reader.consumed(), 4u);
  EXPECT_EQ(reader.result().head.Values("content-length"), std::vector<std::string_view>{"4"});
}

TEST(ParseRequestHead, FieldsAndConsumedBytes) {
  const std::string head =
      "GET /callback?token=t HTTP/1.1\r\nhost:  localhost:33421 \r\nSEC-FETCH-MODE: navigate\r\n"
      "Sec-Fetch-Mode: cors\r\n\r\n";
  // The concatenated input is a temporary that ends with this statement, so the checks below rely
  // on the result not pointing into it.
  const HeadParse parse = ParseRequestHead(head + "body bytes");
  ASSERT_EQ(parse.state, HeadState::kComplete);
  EXPECT_EQ(parse.consumed, head.size());
  EXPECT_EQ(parse.head.method, "GET");
  EXPECT_EQ(parse.head.target, "/callback?token=t");
  EXPECT_EQ(parse.head.version, "HTTP/1.1");
  EXPECT_EQ(parse.head.Values("Host"), std::vector<std::string_view>{"localhost:33421"});
  // Repeated fields keep their order of arrival and are not merged. The outer parentheses stop the
  // macro from splitting its argument at the list's comma.
  EXPECT_EQ(parse.head.Values("sec-fetch-mode"),
            (std::vector<std::string_view>{"navigate", "cors"}));
  EXPECT_FALSE(parse.head.Has("Origin"));
}

}  // namespace
}  // namespace vantler::auth
