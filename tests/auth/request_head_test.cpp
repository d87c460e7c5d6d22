// Reading a callback request's head in pieces, within its limits.
#include "auth/request_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantler::auth {
namespace {

TEST(ParseRequestHead, States) {
  const HeadLimits small{.request_line = 40, .header_line = 30, .head = 100, .fields = 3};
  struct Case {
    const char* name;
    std::string received;
    HeadState want;
  };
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
    EXPECT_EQ(ParseRequestHead(c.received, small).state, c.want) << c.name;
  }
}

TEST(ParseRequestHead, FieldsAndConsumedBytes) {
  const std::string head =
      "GET /callback?token=t HTTP/1.1\r\nhost:  localhost:33421 \r\nSEC-FETCH-MODE: navigate\r\n"
      "Sec-Fetch-Mode: cors\r\n\r\n";
  const HeadParse parse = ParseRequestHead(head + "body bytes");
  ASSERT_EQ(parse.state, HeadState::kComplete);
  EXPECT_EQ(parse.consumed, head.size());
  EXPECT_EQ(parse.head.method, "GET");
  EXPECT_EQ(parse.head.target, "/callback?token=t");
  EXPECT_EQ(parse.head.version, "HTTP/1.1");
  EXPECT_EQ(parse.head.Values("Host"), std::vector<std::string_view>{"localhost:33421"});
  EXPECT_EQ(parse.head.Values("sec-fetch-mode"),
            (std::vector<std::string_view>{"navigate", "cors"}));
  EXPECT_FALSE(parse.head.Has("Origin"));
}

}  // namespace
}  // namespace vantler::auth
