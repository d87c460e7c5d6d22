// The gateway calls against a real HTTP server on loopback: what reaches the
// server byte for byte, how replies and statuses are read, and every way a
// call fails. The token comes from an injected source here; token_test.cpp
// runs the same calls with the token in a real secret store.
#include "client/calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "client/gateway_server.hpp"

namespace vantler::client {
namespace {

using ::testing::ElementsAre;
using testing::GatewayServer;
using ::testing::HasSubstr;

// Runs the chat, stream and balance calls against a GatewayServer that each test scripts with
// AnswerWith or Answer, then checks both the returned result and the requests the server recorded.
// The recorded requests pile up over a test, so counts and indexes cover the calls made so far.
// Tokens come in as callables, which lets a test supply a fixed token, a failure or a counter.
// Handlers that call HoldUntilReleased stall the exchange, and those tests call Release only after
// the client has given up.
constexpr char kChatReply[] =
    R"({"id":"chatcmpl-7","object":"chat.completion","choices":[{"index":0,)"
    R"("message":{"role":"assistant","content":"好的 <ok>"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}})";

// These pairs must agree with the RouteTrace values the tests expect: "1234" becomes the number
// 1234, and "87ms" becomes 87 because reading stops at the first character that is not a digit.
const std::vector<std::pair<std::string, std::string>> kTraceHeaders = {
    {"X-Route-Strategy", "arbitrage"},
    {"X-Route-Tier", "L3"},
    {"X-Actual-Model", "deep-2"},
    {"X-Cost-Cents", "1234"},
    {"X-Latency-Ms", "87ms"}};

// The token is captured by value, so the source stays valid after this function's argument is gone
// and gives the same token however often it is read.
detail::TokenSource Token(std::string token) {
  return [token] { return core::Result<std::string>(token); };
}
// Has the signature of a token source, so it is passed by name. Its text "no secret" must not
// reach the user: the chat call reports 未登录 instead.
core::Result<std::string> NoToken() { return core::Fail("no secret", core::ErrorKind::kNotFound); }

// The messages mix Chinese text with '&' and '<', so one body shows both that UTF-8 goes out as it
// is and that markup characters are escaped. With pure_mode false the Vantler member stays unset,
// and its key is then missing from the body.
ChatCompletionRequest Request(bool pure_mode) {
  ChatCompletionRequest request;
  request.Model = "vantler-auto";
  request.Messages = {{"system", "项目说明 & rules"}, {"user", "if a<b {}"}};
  if (pure_mode) request.Vantler = VantlerOptions{.PureMode = true};
  return request;
}

// A multiset ignores the order of the headers but still counts them, so a header sent twice makes
// the comparison fail.
std::multiset<std::string> Names(std::initializer_list<std::string> names) { return names; }

class CallsTest : public ::testing::Test {
 protected:
  GatewayServer server_;
  Context context_;
  // Built from server_.url(), so server_ has to be declared above it: members are initialised in
  // the order of declaration.
  Client client_{server_.url()};
};

TEST_F(CallsTest, ChatRequestReachesTheServerByteExact) {
  server_.AnswerWith(200, kChatReply, "application/json", kTraceHeaders);
  // The order of the loop fixes the indexes used below: requests[0] has pure mode off and
  // requests[1] has it on.
  for (const bool pure : {false, true}) {
    auto response = detail::ChatCompletion(client_, context_, Request(pure), Token("tok-123"));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->ID, "chatcmpl-7");
    EXPECT_EQ(response->Choices.at(0).Message.Content, "好的 <ok>");
    // Trace is a pointer that can be null, so it is checked with ASSERT before it is dereferenced
    // on the next line.
    ASSERT_NE(response->Trace, nullptr);
    EXPECT_EQ(*response->Trace, (RouteTrace{"arbitrage", "L3", "deep-2", 1234, 87}));
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string off =
      R"({"model":"vantler-auto","messages":[{"role":"system","content":"项目说明 \u0026 rules"},)"
      R"({"role":"user","content":"if a\u003cb {}"}]})";
  // Dropping the last character of the plain body removes its closing brace, leaving a text that
  // ends in "}]". The vantler member is added there and brings its own closing brace, which proves
  // that pure mode changes nothing else in the body.
  const std::string on = off.substr(0, off.size() - 1) + R"(,"vantler":{"pure_mode":true}})";
  EXPECT_EQ(requests[0].body, off);
  EXPECT_EQ(requests[1].body, on);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    // The complete set of names is compared, so a header that the HTTP library adds by itself
    // fails the test as surely as a missing one.
    EXPECT_EQ(request.Names(), Names({"accept-encoding", "authorization", "content-length",
                                      "content-type", "host", "user-agent"}));
    EXPECT_THAT(request.Values("authorization"), ElementsAre("Bearer tok-123"));
    EXPECT_THAT(request.Values("content-type"), ElementsAre("application/json"));
    EXPECT_THAT(request.Values("user-agent"), ElementsAre("vantler-cli/0.2.0"));
    EXPECT_THAT(request.Values("accept-encoding"), ElementsAre("gzip"));
    // The length is counted in bytes, not characters: each Chinese character in the body adds
    // three.
    EXPECT_THAT(request.Values("content-length"), ElementsAre(std::to_string(request.body.size())));
    EXPECT_THAT(request.Values("host"), ElementsAre("127.0.0.1:" + std::to_string(server_.port())));
  }
}

TEST_F(CallsTest, ChatReplyStatusesAndBodies) {
  // Even a 201 with a usable reply is an error, and the error text carries the body unchanged,
  // down to a trailing newline. With status 200 the outcome depends on the body alone: an empty
  // one gives "EOF", text after the first JSON value is ignored, and null choices are accepted.
  const struct {
    int status;
    std::string body, content_type, error;  // error "" = success
  } cases[] = {
      {201, kChatReply, "application/json", std::string("API 错误 201: ") + kChatReply},
      {401, "{\"error\":\"bad token\"}\n", "application/json",
       "API 错误 401: {\"error\":\"bad token\"}\n"},
      {500, "line one\nline two", "text/plain", "API 错误 500: line one\nline two"},
      {500, "", "text/plain", "API 错误 500: "},
      {200, "", "application/json", "EOF"},
      {200, "<html><body>Bad gateway</body></html>", "text/html",
       "invalid character '<' looking for beginning of value"},
      {200, std::string(kChatReply) + "\n<<garbage>>", "application/json", ""},
      {200, R"({"id":"x","choices":null})", "application/json", ""},
  };
  for (const auto& c : cases) {
    server_.AnswerWith(c.status, c.body, c.content_type, kTraceHeaders);
    auto response = detail::ChatCompletion(client_, context_, Request(false), Token("t"));
    if (c.error.empty()) {
      ASSERT_TRUE(response) << response.error().text();
      // The trace comes from the headers, so it is present even when the body holds next to
      // nothing, as in the last case.
      EXPECT_NE(response->Trace, nullptr);
    } else {
      ASSERT_FALSE(response) << c.status << " " << c.body;
      EXPECT_EQ(response.error().text(), c.error);
    }
  }
}

TEST_F(CallsTest, MissingTokenFailsChatBeforeSendingButNotTheOtherCalls) {
  // The reply has no key that the balance reader knows. That is enough for success, since unknown
  // keys are skipped and the fields keep their zero values.
  server_.AnswerWith(200, R"({"unrelated":true})");
  auto chat = detail::ChatCompletion(client_, context_, Request(false), NoToken);
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().text(), "未登录");
  // Checked before the other calls are made, because their requests land in the same record.
  EXPECT_TRUE(server_.requests().empty());

  auto balance = detail::GetBalance(client_, context_, NoToken);
  ASSERT_TRUE(balance) << balance.error().text();
  ChatCompletionRequest request = Request(false);
  // Both callbacks are left empty here, so the call has to cope with having nobody to hand the
  // trace or the data to.
  EXPECT_TRUE(detail::StreamChatCompletion(client_, context_, request, {}, {}, NoToken));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& sent : requests) {
    // A failed token source counts as an empty token for these two calls: the header is still
    // sent, and the server sees the bare word "Bearer".
    EXPECT_THAT(sent.Values("authorization"), ElementsAre("Bearer"));
  }
}

TEST_F(CallsTest, BalanceIsReadWhateverTheStatus) {
  // The status plays no part in the outcome. The 401 body is valid JSON without a known key and
  // gives an empty AccountInfo, while the 503 fails only because its HTML is not JSON. Amounts
  // must be whole JSON numbers: 12.5 and the string "1250" are both refused.
  const struct {
    int status;
    std::string body, content_type, error;
    AccountInfo expected;
  } cases[] = {
      {200,
       R"({"email":"u@example.com","balance_cents":12345,"plan":"Pro","quota_used":3,)"
       R"("quota_total":100,"quota_reset_at":"2026-12-31"})",
       "application/json", "", AccountInfo{"u@example.com", 12345, "Pro", 3, 100, "2026-12-31"}},
      {401, R"({"error":"unauthorized","code":401})", "application/json", "", AccountInfo{}},
      {503,
       "<html>down</html>",
       "text/html",
       "invalid character '<' looking for beginning of value",
       {}},
      {200,
       R"({"balance_cents":12.5})",
       "application/json",
       "json: cannot unmarshal number 12.5 into field AccountInfo.balance_cents of type int64",
       {}},
      {200,
       R"({"balance_cents":"1250"})",
       "application/json",
       "json: cannot unmarshal string into field AccountInfo.balance_cents of type int64",
       {}},
      {200, "", "application/json", "EOF", {}},
  };
  for (const auto& c : cases) {
    server_.AnswerWith(c.status, c.body, c.content_type);
    auto account = detail::GetBalance(client_, context_, Token("t"));
    if (c.error.empty()) {
      ASSERT_TRUE(account) << account.error().text();
      EXPECT_EQ(*account, c.expected);
    } else {
      ASSERT_FALSE(account) << c.body;
      EXPECT_EQ(account.error().text(), c.error);
    }
  }
  // Covers the requests of all six cases at once. A GET carries no body, so content-length and
  // content-type must be missing from the names as well.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/account/balance");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.Names(), Names({"accept-encoding", "authorization", "host", "user-agent"}));
    EXPECT_THAT(request.Values("authorization"), ElementsAre("Bearer t"));
  }
}

TEST_F(CallsTest, GzipReplyIsUnpacked) {
  // {"email":"gz@example.com","balance_cents":4200,"plan":"专业版"}, gzip-packed.
  static const char kPacked[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\xcd\x4d\xcc\xcc\x51\xb2\x52\x4a\xaf"
      "\x72\x48\xad\x48\xcc\x2d\xc8\x49\xd5\x4b\xce\xcf\x55\xd2\x51\x4a\x4a\xcc\x49\xcc\x4b\x4e"
      "\x8d\x4f\x4e\xcd\x2b\x29\x56\xb2\x32\x31\x32\x30\xd0\x51\x2a\x00\x8a\x01\x15\x3f\xd9\x31"
      "\xf9\xc9\x8e\x59\xcf\x3b\x3b\x94\x6a\x01\x99\x04\xb8\x11\x42\x00\x00\x00";
  // The length is passed explicitly because the packed bytes contain zeros, at which a plain C
  // string would end. The "- 1" leaves out the terminating zero that the compiler adds to the
  // literal.
  server_.AnswerWith(200, std::string(kPacked, sizeof kPacked - 1), "application/x-packed",
                     {{"Content-Encoding", "gzip"}});
  auto account = detail::GetBalance(client_, context_, Token("t"));
  ASSERT_TRUE(account) << account.error().text();
  // The packed body has only the email, balance and plan, so the quota fields are expected to be
  // zero or empty.
  EXPECT_EQ(*account, (AccountInfo{"gz@example.com", 4200, "专业版", 0, 0, ""}));

  // The server packs a large reply itself when the client accepts gzip.
  const std::string content(200000, 'x');
  // 200000 equal characters pack very well, so a reply that was cut off or left packed could not
  // match the content compared below.
  server_.AnswerWith(200, R"({"choices":[{"message":{"content":")" + content + R"("}}]})");
  auto response = detail::ChatCompletion(client_, context_, Request(false), Token("t"));
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->Choices.at(0).Message.Content, content);
}

TEST_F(CallsTest, StreamDeliversTheTraceOnceAndLeavesTheBodyUnread) {
  // The server does send one event, so the zero chunk count below means that the event was not
  // handed on, not that there was none.
  server_.AnswerWith(200, "data: {\"x\":1}\n\n", "text/event-stream", kTraceHeaders);
  ChatCompletionRequest request = Request(true);
  int traces = 0;
  int chunks = 0;
  RouteTrace seen;
  auto status = detail::StreamChatCompletion(
      client_, context_, request, [&](std::string_view) { ++chunks; },
      [&](const RouteTrace& trace) {
        ++traces;
        seen = trace;
      },
      Token("s"));
  ASSERT_TRUE(status) << status.error().text();
  // Request() leaves Stream alone. The call itself sets it on the caller's object, which is why
  // request is a non-const variable here.
  EXPECT_TRUE(request.Stream);
  EXPECT_EQ(traces, 1);
  EXPECT_EQ(chunks, 0);
  EXPECT_EQ(seen, (RouteTrace{"arbitrage", "L3", "deep-2", 1234, 87}));

  // For an error status the body is read after all, because its text becomes part of the message.
  server_.AnswerWith(429, "slow down", "text/plain");
  status = detail::StreamChatCompletion(client_, context_, request, {}, {}, Token("s"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "API 错误 429: slow down");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Pins the place of the stream member: after the messages and before vantler.
  EXPECT_THAT(requests[0].body, HasSubstr(R"(}],"stream":true,"vantler":{"pure_mode":true}})"));
  EXPECT_EQ(requests[0].Names(), Names({"accept", "accept-encoding", "authorization",
                                        "content-length", "content-type", "host", "user-agent"}));
  EXPECT_THAT(requests[0].Values("accept"), ElementsAre("text/event-stream"));
  // The stream request goes out under libcurl's user agent, unlike the chat call, which names
  // vantler-cli. Only the start is compared, since the rest depends on the installed library.
  EXPECT_THAT(requests[0].Values("user-agent"), ElementsAre(::testing::StartsWith("libcurl/")));
}

TEST(CallsUrls, PathsAreAppendedAsText) {
  GatewayServer server;
  server.AnswerWith(200, kChatReply);
  const Context context;
  // No slash is added, removed or merged between base and path. "/gateway/" followed by
  // "/v1/chat/completions" therefore arrives as "/gateway//v1/chat/completions".
  for (const std::string suffix : {"/", "/gateway/v2", "/gateway/"}) {
    const Client client(server.url() + suffix);
    ASSERT_TRUE(detail::ChatCompletion(client, context, Request(false), Token("t")));
    ASSERT_TRUE(detail::GetBalance(client, context, Token("t")));
  }
  std::vector<std::string> paths;
  for (const auto& request : server.requests()) paths.push_back(request.path);
  // Each base contributes two paths, chat first and balance second, so three bases give six
  // entries in this order.
  EXPECT_THAT(paths,
              ElementsAre("//v1/chat/completions", "//api/v1/account/balance",
                          "/gateway/v2/v1/chat/completions", "/gateway/v2/api/v1/account/balance",
                          "/gateway//v1/chat/completions", "/gateway//api/v1/account/balance"));
}

TEST(CallsUrls, MalformedBaseUrlFailsBeforeSending) {
  // The path is appended before the URL is parsed, so the messages quote the joined text. The
  // first six bases fail in parsing and start with "parse"; the last four can be parsed but not
  // sent, and their messages start with the method, Post or Get.
  const struct {
    std::string base, chat_error, balance_error;
  } cases[] = {
      {"::bad", R"(parse "::bad/v1/chat/completions": missing protocol scheme)",
       R"(parse "::bad/api/v1/account/balance": missing protocol scheme)"},
      {"http://[::1", R"(parse "http://[::1/v1/chat/completions": missing ']' in host)",
       R"(parse "http://[::1/api/v1/account/balance": missing ']' in host)"},
      {"http://127.0.0.1:8x",
       R"(parse "http://127.0.0.1:8x/v1/chat/completions": invalid port ":8x" after host)",
       R"(parse "http://127.0.0.1:8x/api/v1/account/balance": invalid port ":8x" after host)"},
      {"http://a b",
       R"(parse "http://a b/v1/chat/completions": invalid character " " in host name)",
       R"(parse "http://a b/api/v1/account/balance": invalid character " " in host name)"},
      {"http://x/%zz", R"(parse "http://x/%zz/v1/chat/completions": invalid URL escape "%zz")",
       R"(parse "http://x/%zz/api/v1/account/balance": invalid URL escape "%zz")"},
      {"http://x\n",
       R"(parse "http://x\n/v1/chat/completions": net/url: invalid control character in URL)",
       R"(parse "http://x\n/api/v1/account/balance": net/url: invalid control character in URL)"},
      {"localhost:8080",
       R"(Post "localhost:8080/v1/chat/completions": unsupported protocol scheme "localhost")",
       R"(Get "localhost:8080/api/v1/account/balance": unsupported protocol scheme "localhost")"},
      {"", R"(Post "/v1/chat/completions": unsupported protocol scheme "")",
       R"(Get "/api/v1/account/balance": unsupported protocol scheme "")"},
      {"file://", R"(Post "file:///v1/chat/completions": unsupported protocol scheme "file")",
       R"(Get "file:///api/v1/account/balance": unsupported protocol scheme "file")"},
      {"http:", R"(Post "http:/v1/chat/completions": http: no Host in request URL)",
       R"(Get "http:/api/v1/account/balance": http: no Host in request URL)"},
  };
  const Context context;
  int token_reads = 0;
  // Counts reads through a reference to token_reads, so the total covers the chat, stream and
  // balance calls of all cases.
  const detail::TokenSource counting = [&] {
    ++token_reads;
    return core::Result<std::string>("t");
  };
  for (const auto& c : cases) {
    const Client client(c.base);
    auto chat = detail::ChatCompletion(client, context, Request(false), counting);
    ASSERT_FALSE(chat) << c.base;
    EXPECT_EQ(chat.error().text(), c.chat_error);
    ChatCompletionRequest request;
    auto stream = detail::StreamChatCompletion(client, context, request, {}, {}, counting);
    ASSERT_FALSE(stream) << c.base;
    // Streaming posts to the same path as chat, so its message must be identical.
    EXPECT_EQ(stream.error().text(), c.chat_error);
    auto balance = detail::GetBalance(client, context, counting);
    ASSERT_FALSE(balance) << c.base;
    EXPECT_EQ(balance.error().text(), c.balance_error);
  }
  // A request that cannot be built never reads the token.
  EXPECT_EQ(token_reads, 3 * 4);  // only the four cases that fail in the transport
}

// A port that nothing listens on: bound, then closed.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays zero from the initialiser, which asks the kernel to pick a free one.
  // getsockname then writes the chosen port back into the same structure.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The socket structure holds the port in network byte order, while the URL needs it in host
  // order.
  return ntohs(address.sin_port);
}

TEST(CallsTransport, RefusedConnectionNamesMethodUrlAndCause) {
  const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const Client client(base);
  const Context context;
  auto chat = detail::ChatCompletion(client, context, Request(false), Token("t"));
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().text(), "Post \"" + base + "/v1/chat/completions\": dial tcp " +
                                     base.substr(7) + ": connect: connection refused");
  auto balance = detail::GetBalance(client, context, Token("t"));
  ASSERT_FALSE(balance);
  EXPECT_EQ(balance.error().text(), "Get \"" + base + "/api/v1/account/balance\": dial tcp " +
                                        base.substr(7) + ": connect: connection refused");
}

// Reply and error bodies were read whole, whatever their size (a 300 MB
// reply took 1.5 GB). Past 64 MB the call now fails saying so, whether the
// length is announced or the body is streamed.
TEST_F(CallsTest, BodiesOver64MBAreRefused) {
  // One byte past the limit: 64 * 1048576 + 1 = 67108865.
  constexpr size_t kOver = (size_t{64} << 20) + 1;
  const struct {
    const char* name;
    int status;
    // When true, set_content lets the server send a Content-Length. When false, the body goes out
    // in chunks and its size shows only as it arrives, so the limit has to be applied while
    // reading.
    bool announced;
  } cases[] = {{"reply", 200, true}, {"error body", 500, true}, {"streamed reply", 200, false}};
  const std::string chat_url = server_.url() + "/v1/chat/completions";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Answer([&c](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      if (c.announced) {
        response.set_content(std::string(kOver, 'x'), "application/json");
        return;
      }
      response.set_chunked_content_provider(
          "application/json", [sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            // After 64 chunks of 1 MiB, sent is 67108864, still one below kOver, so a 65th chunk
            // goes out before the body ends. A failed write means that the client has hung up, and
            // it ends the body too.
            const std::string chunk(1 << 20, 'y');
            if (sent >= kOver || !sink.write(chunk.data(), chunk.size())) {
              sink.done();
              return true;
            }
            sent += chunk.size();
            return true;
          });
    });
    auto response = detail::ChatCompletion(client_, context_, Request(false), Token("t"));
    ASSERT_FALSE(response);
    // The limit takes precedence over the status: the 500 case gives this text and not "API 错误
    // 500".
    EXPECT_EQ(response.error().text(),
              "Post \"" + chat_url + "\": reply body larger than the limit of 64 MB");
  }
  // The handler of the last case is still installed, so this call gets the chunked body. The
  // handler's reference to c stays valid because it points into cases, which lives until the test
  // ends.
  auto balance = detail::GetBalance(client_, context_, Token("t"));
  ASSERT_FALSE(balance);
  EXPECT_THAT(balance.error().text(), HasSubstr("reply body larger than the limit of 64 MB"));
}

// After too many redirects the user used to see "API 错误 307: ", as if the
// gateway had answered; the redirect failure is shown instead.
TEST_F(CallsTest, TooManyRedirectsIsTheRedirectFailure) {
  server_.Answer([](const httplib::Request& request, httplib::Response& response) {
    response.status = 307;
    // The reply redirects to the path just asked for, so the chain never ends by itself and the
    // URL in the message is the one first requested.
    response.set_header("Location", request.path);
  });
  auto response = detail::ChatCompletion(client_, context_, Request(false), Token("t"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text(),
            "Post \"" + server_.url() + "/v1/chat/completions\": stopped after 10 redirects");
  // The first request plus the ten redirects that were followed make eleven.
  EXPECT_EQ(server_.requests().size(), 11u);
}

TEST_F(CallsTest, TokenThatCannotBeAHeaderIsRefusedBeforeSending) {
  // A line break inside a header value would end the header and turn the rest of the token into a
  // header of its own, so the whole call must fail.
  auto balance = detail::GetBalance(client_, context_, Token("abc\r\nX-Injected: 1"));
  ASSERT_FALSE(balance);
  EXPECT_EQ(balance.error().text(), "Get \"" + server_.url() +
                                        "/api/v1/account/balance\": net/http: invalid header "
                                        "field value for \"Authorization\"");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CallsTest, SlowServerMeetsTheTimeLimit) {
  server_.Answer([&](const httplib::Request&, httplib::Response& response) {
    // Nothing is sent until Release, not even the headers, so the client is still waiting for
    // headers when its 150 ms run out.
    server_.HoldUntilReleased();
    response.set_content("{}", "application/json");
  });
  const Client hasty(server_.url(), {}, std::chrono::milliseconds(150));
  auto chat = detail::ChatCompletion(hasty, context_, Request(false), Token("t"));
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().text(), "Post \"" + server_.url() +
                                     "/v1/chat/completions\": context deadline exceeded "
                                     "(Client.Timeout exceeded while awaiting headers)");
  // The kind is checked besides the text, so that callers can recognise a timeout without
  // comparing messages.
  EXPECT_TRUE(chat.error().Is(core::ErrorKind::kTimeout));
  // Comes after the checks, since an earlier release would let the reply arrive. It frees the
  // handler that is still waiting on the server's side.
  server_.Release();
}

TEST_F(CallsTest, BodyCutShortByTheTimeLimit) {
  // Headers and part of the body arrive, then the server stalls.
  server_.Answer([&](const httplib::Request& request, httplib::Response& response) {
    const bool chat = request.path.ends_with("completions");
    response.status = chat ? 200 : 500;
    // Announces 100 bytes but writes only the ten of {"id":"par, so the client knows that more is
    // due and keeps reading. Returning false after the release gives up the rest.
    response.set_content_provider(100, "application/x-stalling",
                                  [&](size_t, size_t, httplib::DataSink& sink) {
                                    sink.write("{\"id\":\"par", 10);
                                    server_.HoldUntilReleased();
                                    return false;
                                  });
  });
  const Client hasty(server_.url(), {}, std::chrono::milliseconds(300));
  auto chat = detail::ChatCompletion(hasty, context_, Request(false), Token("t"));
  ASSERT_FALSE(chat);
  // Once the headers are in, the message no longer starts with the method and URL, unlike the one
  // for a server that never answers.
  EXPECT_EQ(
      chat.error().text(),
      "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
  server_.Release();
}

TEST_F(CallsTest, CancelledContextEndsTheExchange) {
  server_.Answer([&](const httplib::Request&, httplib::Response& response) {
    server_.HoldUntilReleased();
    response.set_content("{}", "application/json");
  });
  const Context context;
  // The thread cancels its own copy of the context, so the test also relies on copies sharing one
  // cancelled state.
  std::thread canceller([copy = context] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    copy.Cancel();
  });
  // The server would hold the reply for 10 s and the limit is 300 s: only the
  // cancellation can end this call before the server is released below.
  auto chat = detail::ChatCompletion(client_, context, Request(false), Token("t"));
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that was not joined ends the whole program.
  canceller.join();
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().text(),
            "Post \"" + server_.url() + "/v1/chat/completions\": context canceled");
  EXPECT_TRUE(chat.error().Is(core::ErrorKind::kCancelled));
  server_.Release();

  // An already cancelled context sends nothing.
  const size_t sent = server_.requests().size();
  auto balance = detail::GetBalance(client_, context, Token("t"));
  ASSERT_FALSE(balance);
  EXPECT_EQ(balance.error().text(),
            "Get \"" + server_.url() + "/api/v1/account/balance\": context canceled");
  // Compared with the count taken just before the call, because the cancelled chat request may
  // already be in the record.
  EXPECT_EQ(server_.requests().size(), sent);
}

TEST_F(CallsTest, ConcurrentCallsOnOneClient) {
  // The handler can run for several requests at the same time, so it captures nothing and works on
  // local values alone.
  server_.Answer([](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "GET") {
      response.set_content(R"({"email":"c@example.com","balance_cents":1})", "application/json");
    } else {
      // Echo the last message so each caller can check it got its own reply.
      const std::string body = request.body;
      // The 11 is the length of "content":" with its quotes and colon, so start is the first
      // character of the text. The text runs to the next quote, which is enough because the
      // messages here hold digits only.
      const size_t start = body.rfind("\"content\":\"") + 11;
      const std::string content = body.substr(start, body.find('"', start) - start);
      // The number goes back in a header as well as in the body, so a trace mixed up between two
      // callers is noticed too.
      response.set_header("X-Cost-Cents", content);
      response.set_content(R"({"id":")" + content + R"("})", "application/json");
    }
  });
  constexpr int kThreads = 6;
  constexpr int kCallsEach = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        ChatCompletionRequest request;
        // Gives each chat call its own number: thread 2 in round 3 sends 203. Rounds stay below
        // 100, so two threads cannot produce the same one.
        request.Messages = {{"user", std::to_string(t * 100 + i)}};
        auto chat = detail::ChatCompletion(client_, context_, request, Token("t"));
        if (!chat || chat->ID != std::to_string(t * 100 + i) ||
            chat->Trace->CostCents != t * 100 + i) {
          // Workers only count failures in an atomic, and the test thread checks the total after
          // joining them all.
          ++failures;
        }
        auto balance = detail::GetBalance(client_, context_, Token("t"));
        if (!balance || balance->Email != "c@example.com") ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each round makes one chat and one balance call: 2 * 6 * 5 = 60 requests.
  EXPECT_EQ(server_.requests().size(), static_cast<size_t>(2 * kThreads * kCallsEach));
}

}  // namespace
}  // namespace vantler::client
