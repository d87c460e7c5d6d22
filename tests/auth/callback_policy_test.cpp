// The login callback's request policy, request by request: what each one is
// answered and what it hands to the waiting flow. Only the browser's own
// top-level navigation (or a client without Fetch Metadata) to the
// callback address with a clean token signs in.
#include "auth/callback_policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantler::auth {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Decide takes the port as a number, while the Host values in kHost and in the table spell it out
// as text, so a change here must be made there too.
constexpr uint16_t kPort = 33421;
const std::pair<std::string, std::string> kHost = {"Host", "localhost:33421"};
// Both fields matter: the "frame navigation" row differs from this set only in its Sec-Fetch-Dest
// and is refused with 403.
const Fields kNavigation = {kHost, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}};

// The target is passed on still percent-encoded, as it would stand in the request line, so
// decoding is part of what Decide is tested for. Fields stay a list of pairs rather than a map,
// because rows such as "two Hosts" need the same name twice.
RequestHead Head(std::string method, std::string target, Fields fields) {
  return RequestHead{.method = std::move(method),
                     .target = std::move(target),
                     .version = "HTTP/1.1",
                     .fields = std::move(fields)};
}

// A row that sets neither `token` nor `missing_token` expects nothing to be handed over, so the
// flow would go on waiting after that answer.
struct Case {
  const char* name;
  RequestHead head;
  int status;
  std::optional<Token> token = std::nullopt;  // handed to the flow
  bool missing_token = false;                 // "回调缺少 token" handed to the flow
};

// An empty e-mail is what a callback without the parameter must yield, so rows such as "no e-mail"
// leave out the second argument.
std::optional<Token> Signed(std::string value, std::string email = "") {
  return Token{.Value = std::move(value), .Email = std::move(email), .ExpiresAt = 0};
}

TEST(CallbackPolicy, EveryRequestGetsItsAnswerAndHandsOverOnlyWhatItMay) {
  const Case cases[] = {
      // Sign-ins.
      {"command-line client",
       Head("GET", "/callback?token=tok-1&email=dev.user%2Bci%40example.com",
            {{"Host", "127.0.0.1:33421"}}),
       200, Signed("tok-1", "dev.user+ci@example.com")},
      {"browser navigation",
       Head("GET", "/callback?token=tok-2&email=a%40b.example",
            {{"Host", "LocalHost:33421"},
             {"Sec-Fetch-Mode", "navigate"},
             {"Sec-Fetch-Dest", "document"},
             {"Sec-Fetch-Site", "cross-site"},
             {"Sec-Fetch-User", "?1"}}),
       200, Signed("tok-2", "a@b.example")},
      {"IPv6 loopback", Head("GET", "/callback?token=tok-3", {{"Host", "[::1]:33421"}}), 200,
       Signed("tok-3")},
      {"no e-mail", Head("GET", "/callback?token=tok-4", kNavigation), 200, Signed("tok-4")},
      {"UTF-8 token", Head("GET", "/callback?token=%E4%BD%A0%E5%A5%BD", {kHost}), 200,
       Signed("你好")},
      {"first of two tokens", Head("GET", "/callback?token=a&token=b", {kHost}), 200, Signed("a")},
      // No token: the login ends with the flow's error.
      {"no query", Head("GET", "/callback", {kHost}), 400, std::nullopt, true},
      {"empty token", Head("GET", "/callback?token=", {kHost}), 400, std::nullopt, true},
      {"e-mail only", Head("GET", "/callback?email=a%40b.example", {kHost}), 400, std::nullopt,
       true},
      {"empty first token", Head("GET", "/callback?token=&token=x", {kHost}), 400, std::nullopt,
       true},
      {"undecodable token", Head("GET", "/callback?token=%zz", {kHost}), 400, std::nullopt, true},
      // What a page, another account or a rebinding name can send.
      {"image load with a token",
       Head("GET", "/callback?token=ATTACKER",
            {kHost, {"Sec-Fetch-Dest", "image"}, {"Sec-Fetch-Mode", "no-cors"}}),
       403},
      {"image load without a token",
       Head("GET", "/callback",
            {kHost, {"Sec-Fetch-Dest", "image"}, {"Sec-Fetch-Mode", "no-cors"}}),
       403},
      {"fetch", Head("GET", "/callback?token=ATTACKER", {kHost, {"Sec-Fetch-Mode", "cors"}}), 403},
      {"frame navigation",
       Head("GET", "/callback?token=ATTACKER",
            {kHost, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}}),
       403},
      {"second, other mode",
       Head("GET", "/callback?token=ATTACKER",
            {kHost, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Mode", "cors"}}),
       403},
      {"Origin",
       Head("GET", "/callback?token=ATTACKER", {kHost, {"Origin", "https://evil.example"}}), 403},
      {"rebinding host",
       Head("GET", "/callback?token=ATTACKER", {{"Host", "rebind.example:33421"}}), 403},
      {"other port", Head("GET", "/callback?token=ATTACKER", {{"Host", "localhost:1"}}), 403},
      {"no port", Head("GET", "/callback?token=ATTACKER", {{"Host", "localhost"}}), 403},
      {"no Host", Head("GET", "/callback?token=ATTACKER", {}), 403},
      {"two Hosts", Head("GET", "/callback?token=ATTACKER", {kHost, kHost}), 403},
      // Tokens that would be sent raw or break the Authorization header.
      {"NUL in the token", Head("GET", "/callback?token=tok%00en", {kHost}), 403},
      {"line break in the token", Head("GET", "/callback?token=tok%0d%0aX-Injected:%201", {kHost}),
       403},
      {"DEL in the token", Head("GET", "/callback?token=tok%7F", {kHost}), 403},
      {"C1 control in the token", Head("GET", "/callback?token=tok%C2%85", {kHost}), 403},
      {"invalid UTF-8 token", Head("GET", "/callback?token=T%ff%fe", {kHost}), 403},
      {"overlong UTF-8 token", Head("GET", "/callback?token=T%C0%AF", {kHost}), 403},
      {"surrogate in the token", Head("GET", "/callback?token=T%ED%A0%80", {kHost}), 403},
      // Other methods and paths.
      {"POST", Head("POST", "/callback?token=ATTACKER", {kHost}), 405},
      {"HEAD", Head("HEAD", "/callback?token=ATTACKER", {kHost}), 405},
      {"other path", Head("GET", "/other?token=x", {kHost}), 404},
      {"trailing slash", Head("GET", "/callback/?token=x", {kHost}), 404},
      {"longer name", Head("GET", "/callbackx?token=x", {kHost}), 404},
      {"login page path", Head("GET", "/cli/login?token=x", {kHost}), 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict verdict = Decide(c.head, kPort);
    EXPECT_EQ(verdict.answer.status, c.status);
    // Presence is compared on its own, because the block below is skipped when either side has no
    // token and would hide the mismatch.
    EXPECT_EQ(verdict.token.has_value(), c.token.has_value());
    if (verdict.token && c.token) {
      EXPECT_EQ(verdict.token->Value, c.token->Value);
      EXPECT_EQ(verdict.token->Email, c.token->Email);
      EXPECT_EQ(verdict.token->ExpiresAt, 0);
    }
    // This also proves the opposite case: a 403, 404 or 405 must carry no error, since an error
    // would end the login.
    EXPECT_EQ(verdict.error.has_value(), c.missing_token);
    if (verdict.error) {
      EXPECT_EQ(verdict.error->text(), "回调缺少 token");
    }
  }
}

TEST(CallbackPolicy, AnswersOnTheWire) {
  const auto signed_in = Decide(Head("GET", "/callback?token=t", {kHost}), kPort).answer;
  // Content-Length counts bytes, not characters, which differ here because the page holds Chinese
  // text in UTF-8. The extra 1 is the newline sent after the page.
  EXPECT_EQ(Serialize(signed_in), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                      std::to_string(std::string(kLoginSuccessPage).size() + 1) +
                                      "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                                      kLoginSuccessPage + "\n");
  // The length 14 is the 13 characters of "missing token" and its newline.
  EXPECT_EQ(Serialize(Decide(Head("GET", "/callback", {kHost}), kPort).answer),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 14\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nmissing token\n");
  // The 405 has an empty body but still states Content-Length: 0, and it is the answer here that
  // adds an Allow field.
  EXPECT_EQ(Serialize(Decide(Head("POST", "/callback", {kHost}), kPort).answer),
            "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Length: 0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nAllow: GET\r\n\r\n");
  EXPECT_THAT(Serialize(RefuseHead(HeadState::kTooLarge)),
              ::testing::StartsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
  EXPECT_THAT(Serialize(RefuseHead(HeadState::kMalformed)),
              ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
}

// The text a reader of `html` sees: what lies outside the tags and the
// head, one line per block.
std::vector<std::string> ShownText(std::string_view html) {
  const size_t head_end = html.find("</head>");
  // The cut leaves "</head>" itself in place, so the scan starts on a '<' and its name is skipped
  // as a tag. Without a head the whole text is scanned.
  if (head_end != std::string_view::npos) html.remove_prefix(head_end);
  std::vector<std::string> lines;
  std::string line;
  bool in_tag = false;
  for (char c : html) {
    // Either bracket ends the current run of text. In "<p>a</p>" the 'a' is collected after the
    // first '>' and pushed at the next '<'; the empty runs between adjacent tags add nothing.
    if (c == '<' || c == '>') {
      in_tag = c == '<';
      if (!line.empty()) lines.push_back(std::exchange(line, {}));
    } else if (!in_tag && c != '\n') {
      line += c;
    }
  }
  return lines;
}

// The declarations of the style attribute of the first tag that begins
// with `tag_start` ("<body ").
std::map<std::string, std::string> StyleOf(std::string_view html, std::string_view tag_start) {
  // Being a map, the result does not depend on the order in which the attribute lists its
  // declarations.
  std::map<std::string, std::string> style;
  const size_t tag = html.find(tag_start);
  const size_t start = html.find("style=\"", tag);
  if (tag == std::string_view::npos || start == std::string_view::npos) return style;
  // 7 is the length of `style="`, so the value starts at start + 7 and runs up to the next quote.
  const std::string_view attribute = html.substr(start + 7, html.find('"', start + 7) - start - 7);
  for (const auto part : std::views::split(attribute, ';')) {
    const std::string_view declaration(part.begin(), part.end());
    const size_t colon = declaration.find(':');
    // A trailing ';' leaves an empty last piece, which has no colon and is passed over.
    if (colon == std::string_view::npos) continue;
    // Only leading spaces go: "color: #10B981" splits into "color" and " #10B981", and the second
    // becomes "#10B981".
    const auto trim = [](std::string_view text) {
      const size_t first = text.find_first_not_of(' ');
      return std::string(first == std::string_view::npos ? "" : text.substr(first));
    };
    style[trim(declaration.substr(0, colon))] = trim(declaration.substr(colon + 1));
  }
  return style;
}

// The page as a browser shows it: its two lines of text, a green heading on
// a centred sans-serif body with 40px padding, in one HTML document.
TEST(CallbackPolicy, SuccessPageShowsTheSignInAndWhatToDoNext) {
  const std::string_view page = kLoginSuccessPage;
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html>")) << page;
  EXPECT_TRUE(page.ends_with("</html>")) << page;
  EXPECT_THAT(ShownText(page),
              ::testing::ElementsAre("✓ 登录成功", "你可以关闭此标签页,回到终端继续。"));
  // Cutting the page at the tag ties the text to that element. If the tag were absent, find would
  // give npos and substr would throw, which fails the test.
  EXPECT_EQ(ShownText(page.substr(page.find("<h1 "))).front(), "✓ 登录成功");
  EXPECT_EQ(ShownText(page.substr(page.find("<p>"))).front(), "你可以关闭此标签页,回到终端继续。");
  using Style = std::map<std::string, std::string>;
  // Whole maps are compared, so an additional declaration fails as well as a missing one.
  EXPECT_EQ(StyleOf(page, "<body "),
            (Style{{"font-family", "sans-serif"}, {"padding", "40px"}, {"text-align", "center"}}));
  EXPECT_EQ(StyleOf(page, "<h1 "), (Style{{"color", "#10B981"}}));
}

// The body after the head is read and ignored, up to 16 KiB.
TEST(CallbackPolicy, BodyLength) {
  struct BodyCase {
    Fields fields;
    size_t size;
    int refusal;  // 0: none
  };
  // 16384 bytes is the last size accepted and 16385 gives 413. A number too large for 64 bits
  // gives 400 instead, as do a sign, a trailing space, a repeated field even with equal values,
  // and a transfer coding. Refused rows expect size 0.
  const BodyCase cases[] = {
      {{}, 0, 0},
      {{{"Content-Length", "5"}}, 5, 0},
      {{{"content-length", "16384"}}, 16384, 0},
      {{{"Content-Length", "16385"}}, 0, 413},
      {{{"Content-Length", "400000000000000000000000"}}, 0, 400},
      {{{"Content-Length", "5"}, {"Content-Length", "5"}}, 0, 400},
      {{{"Content-Length", "+5"}}, 0, 400},
      {{{"Content-Length", "5 "}}, 0, 400},
      {{{"Transfer-Encoding", "chunked"}}, 0, 400},
  };
  for (const BodyCase& c : cases) {
    // The rows have no name, so the printed fields identify a failing one.
    SCOPED_TRACE(::testing::PrintToString(c.fields));
    const BodyLength body = ExpectedBody(Head("GET", "/callback", c.fields));
    EXPECT_EQ(body.size, c.size);
    // An absent refusal is mapped to 0 to match the table.
    EXPECT_EQ(body.refusal ? body.refusal->status : 0, c.refusal);
  }
}

}  // namespace
}  // namespace vantler::auth
