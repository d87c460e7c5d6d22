// The wire forms: the request body byte for byte, the reply readers with
// their error texts, and the route trace read from headers.
#include "client/codec.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vantler::client {
namespace {

// Passes hand-written values and bytes through the encoder, the two reply readers and the trace
// parser, with no server involved, and compares the results exactly. Encoder tests start from a
// small request, mostly the one built here, and add members to it. Reader tests cover which
// replies are accepted and what the fields then hold, and tables of bad bodies pin the full error
// texts. The trace is tested apart from the replies because it is read from headers and never from
// a body.
ChatCompletionRequest OneMessage(std::string content) {
  ChatCompletionRequest request;
  request.Model = "vantler-pro";
  request.Messages = {{"user", std::move(content)}};
  return request;
}

TEST(EncodeRequest, PureModeOffHasOnlyModelAndMessages) {
  EXPECT_EQ(EncodeRequest(OneMessage("hi")),
            R"({"model":"vantler-pro","messages":[{"role":"user","content":"hi"}]})");
}

// The same request is changed step by step, so each expected text builds on the members set before
// it.
TEST(EncodeRequest, OptionalMembers) {
  ChatCompletionRequest request = OneMessage("hi");
  request.Vantler = VantlerOptions{.PureMode = true};
  EXPECT_EQ(EncodeRequest(request),
            R"({"model":"vantler-pro","messages":[{"role":"user","content":"hi"}],)"
            R"("vantler":{"pure_mode":true}})");
  // A Vantler member that is set but has no option switched on is written as an empty object. Only
  // an unset member leaves the key out.
  request.Vantler = VantlerOptions{};
  EXPECT_EQ(EncodeRequest(request),
            R"({"model":"vantler-pro","messages":[{"role":"user","content":"hi"}],"vantler":{}})");
  request.Stream = true;
  // Negative values are written as they stand, so the encoder makes no range check. The members
  // keep a fixed order: stream, max_tokens, vantler.
  request.MaxTokens = -5;
  request.Vantler = VantlerOptions{.PureMode = true, .ReturnTrace = true};
  EXPECT_EQ(EncodeRequest(request),
            R"({"model":"vantler-pro","messages":[{"role":"user","content":"hi"}],"stream":true,)"
            R"("max_tokens":-5,"vantler":{"pure_mode":true,"return_trace":true}})");
}

// Model, messages, role and content are not optional: empty ones are still written, and an empty
// list becomes [] and not null.
TEST(EncodeRequest, EmptyConversationAndEmptyTexts) {
  ChatCompletionRequest request;
  EXPECT_EQ(EncodeRequest(request), R"({"model":"","messages":[]})");
  request.Messages = {{"", ""}};
  EXPECT_EQ(EncodeRequest(request), R"({"model":"","messages":[{"role":"","content":""}]})");
}

TEST(EncodeRequest, EscapesMarkupControlsSeparatorsAndInvalidBytes) {
  const std::string content =
      "if (a < b && c > d) {\n\t\"x\\y\"\r\b\f\x01\x1f}\xE2\x80\xA8\xE2\x80\xA9 中文 😀 "
      "\xFF\xE4\xB8 \x7f";
  EXPECT_EQ(
      EncodeRequest(OneMessage(content)),
      R"({"model":"vantler-pro","messages":[{"role":"user","content":")"
      R"(if (a \u003c b \u0026\u0026 c \u003e d) {\n\t\"x\\y\"\r\b\f\u0001\u001f}\u2028\u2029 )"
      "中文 😀 \\ufffd\\ufffd\\ufffd \x7f\"}]}");
}

// ---- readers ----------------------------------------------------------------

TEST(DecodeChatResponse, ReadsAllFieldsAndIgnoresUnknownAndTrace) {
  const auto response = DecodeChatResponse(R"({
    "ID": "first", "id": "chatcmpl-1", "object": "chat.completion",
    "extra": {"nested": [1, {"deep": [true, null, "x"]}], "n": 1.5e300},
    "choices": [{"index": 0, "message": {"role": "assistant", "content": "你好"},
                 "finish_reason": "stop", "logprobs": null},
                {"Index": 1, "MESSAGE": {"Role": "assistant", "CONTENT": "b"}}],
    "usage": {"prompt_tokens": 9, "completion_tokens": 12, "total_tokens": 21},
    "Trace": {"Strategy": "pure"}, "trace": "x"
  } trailing garbage {{{)");
  ASSERT_TRUE(response.has_value()) << response.error().text();
  // The body has "ID" first and "id" after it, and the later value is the one kept.
  EXPECT_EQ(response->ID, "chatcmpl-1");
  ASSERT_EQ(response->Choices.size(), 2u);
  EXPECT_EQ(response->Choices[0].Message.Content, "你好");
  EXPECT_EQ(response->Choices[0].FinishReason, "stop");
  // The second choice spells its keys "Index", "MESSAGE" and "CONTENT", so this and the next two
  // checks show that case is ignored in nested objects too.
  EXPECT_EQ(response->Choices[1].Index, 1);
  EXPECT_EQ(response->Choices[1].Message.Role, "assistant");
  EXPECT_EQ(response->Choices[1].Message.Content, "b");
  EXPECT_EQ(response->Usage.TotalTokens, 21);
  // The body contains both "Trace" and "trace", and neither may fill this member. A server reply
  // can therefore not pass off body data as the route trace.
  EXPECT_EQ(response->Trace, nullptr);
}

TEST(DecodeChatResponse, KeyMatching) {
  // Exact match is preferred over a case-insensitive one wherever it comes;
  // among case-insensitive matches the last one wins; U+017F (long s) and
  // U+212A (Kelvin sign) fold to s and k.
  const auto response = DecodeChatResponse(
      "{\"usage\":{\"TOTAL_TOKENS\":1,\"total_tokens\":2,\"Total_Tokens\":3,"
      "\"prompt_to\xE2\x84\xAA"
      "en\xC5\xBF\":4,\"completion_tokens \":5}}");
  ASSERT_TRUE(response.has_value()) << response.error().text();
  // Three keys fold to this field with the values 1, 2 and 3. Each one overwrites the one before,
  // so 3 remains although 2 came under the exact spelling.
  EXPECT_EQ(response->Usage.TotalTokens, 3);
  // The key is written with the Kelvin sign for k and the long s at its end, and it still finds
  // prompt_tokens.
  EXPECT_EQ(response->Usage.PromptTokens, 4);
  // Its key has a trailing space. Only case is folded and spaces are not trimmed, so the key is
  // unknown and the field stays zero.
  EXPECT_EQ(response->Usage.CompletionTokens, 0);
}

TEST(DecodeChatResponse, NullsAndMissingKeysGiveZeroValues) {
  const auto response = DecodeChatResponse(R"({"id":null,"choices":null,"usage":null})");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->ID, "");
  EXPECT_TRUE(response->Choices.empty());
  EXPECT_EQ(response->Usage.TotalTokens, 0);

  // A null that follows a filled list empties it again, so a repeated key does not leave the
  // earlier element behind.
  const auto cleared = DecodeChatResponse(R"({"choices":[{"index":3}],"choices":null})");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->Choices.empty());

  // A bare null is a valid document for the reader and leaves the whole structure at its zero
  // values, with no error.
  const auto top_null = DecodeAccountInfo("null");
  ASSERT_TRUE(top_null.has_value());
  EXPECT_EQ(*top_null, AccountInfo{});
}

TEST(DecodeChatResponse, RepairsWhatStrictUtf8ReadersRefuse) {
  // The literal is split after \xFF because the b that follows is a hex digit and would otherwise
  // be read as part of the escape.
  const auto response = DecodeChatResponse(
      "{\"id\":\"a\xFF"
      "b\",\"choices\":[{\"message\":{\"content\":\"\\ud800x\\ud83d\\ude00\\udc00\"},"
      "\"index\":1e999}]}");
  ASSERT_FALSE(response.has_value());
  // 1e999 is correct JSON but does not fit int64, so this is a type error that names the field.
  // The broken text earlier in the body is not what makes the call fail.
  EXPECT_EQ(
      response.error().text(),
      "json: cannot unmarshal number 1e999 into field ChatChoice.choices.index of type int64");

  // Here 1e999 sits under an unknown key. It is skipped without being converted, so its size does
  // not matter.
  const auto repaired = DecodeChatResponse(
      "{\"id\":\"a\xFF"
      "b\",\"x\":1e999,\"choices\":[{\"message\":{\"content\":"
      "\"\\ud800x\\ud83d\\ude00\\udc00\"}}]}");
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_EQ(repaired->ID,
            "a\xEF\xBF\xBD"
            "b");
  // Half a surrogate pair becomes U+FFFD, while a full pair is joined. The escapes d800, x, d83d
  // de00 and dc00 therefore give a replacement, x, the emoji and another replacement.
  EXPECT_EQ(repaired->Choices.at(0).Message.Content, "\xEF\xBF\xBDx\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

// Has to share a namespace with the PrintTo overload below, because GoogleTest finds that function
// by argument-dependent lookup.
struct ReadErrorCase {
  std::string body;
  std::string error;
};

// Test listings show the expected text, not the object's bytes.
void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << testing::PrintToString(c.error); }

class DecodeAccountInfoErrors : public testing::TestWithParam<ReadErrorCase> {};

TEST_P(DecodeAccountInfoErrors, FailsWithTheReadersText) {
  const auto account = DecodeAccountInfo(GetParam().body);
  // Stops the test here on an unexpected success, since there would be no error to read on the
  // next line.
  ASSERT_FALSE(account.has_value()) << GetParam().body;
  EXPECT_EQ(account.error().text(), GetParam().error);
}

// Input that ends too early gives "unexpected EOF", while blank input gives plain "EOF". Offending
// bytes are named one at a time, so a byte order mark is reported as its first byte, EF, shown as
// the character U+00EF. In 01 the 0 is already a complete number, and the 1 is the stray
// character. Integers must fit int64 and be written without fraction or exponent, so 1e2 fails
// although it equals 100.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeAccountInfoErrors,
    testing::Values(
        ReadErrorCase{"", "EOF"}, ReadErrorCase{" \r\n\t", "EOF"},
        ReadErrorCase{"{", "unexpected EOF"}, ReadErrorCase{R"({"email":"a)", "unexpected EOF"},
        ReadErrorCase{"  nul", "unexpected EOF"}, ReadErrorCase{"-", "unexpected EOF"},
        ReadErrorCase{"<html><body>502</body></html>",
                      "invalid character '<' looking for beginning of value"},
        ReadErrorCase{R"({"email" "x"})", "invalid character '\"' after object key"},
        ReadErrorCase{R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        ReadErrorCase{R"({"a":[1 2]})", "invalid character '2' after array element"},
        ReadErrorCase{R"({email:1})",
                      "invalid character 'e' looking for beginning of object key string"},
        ReadErrorCase{R"({"a":1,})",
                      "invalid character '}' looking for beginning of object key string"},
        ReadErrorCase{"{\"a\":\"x\ny\"}", "invalid character '\\n' in string literal"},
        ReadErrorCase{R"({"a":"\q"})", "invalid character 'q' in string escape code"},
        ReadErrorCase{R"({"a":"\u12g4"})",
                      "invalid character 'g' in \\u hexadecimal character escape"},
        ReadErrorCase{R"({"a":01})", "invalid character '1' after object key:value pair"},
        ReadErrorCase{R"({"a":-x})", "invalid character 'x' in numeric literal"},
        ReadErrorCase{R"({"a":1.})",
                      "invalid character '}' after decimal point in numeric literal"},
        ReadErrorCase{R"({"a":1e+})", "invalid character '}' in exponent of numeric literal"},
        ReadErrorCase{R"({"a":tru})", "invalid character '}' in literal true (expecting 'e')"},
        ReadErrorCase{R"({"a":nUll})", "invalid character 'U' in literal null (expecting 'u')"},
        ReadErrorCase{"\xEF\xBB\xBF{}",
                      "invalid character '\xC3\xAF' looking for beginning of value"},
        ReadErrorCase{"{\"a\":\x01}", "invalid character '\\x01' looking for beginning of value"},
        ReadErrorCase{"\x80", "invalid character '\\u0080' looking for beginning of value"},
        ReadErrorCase{"'", "invalid character '\\'' looking for beginning of value"},
        ReadErrorCase{"\\", "invalid character '\\\\' looking for beginning of value"},
        ReadErrorCase{std::string(10001, '['), "invalid character '[' exceeded max depth"},
        // A syntax error anywhere in the value wins over an earlier type error.
        ReadErrorCase{R"({"balance_cents":"1250","x":})",
                      "invalid character '}' looking for beginning of value"},
        ReadErrorCase{R"({"balance_cents":12.5})",
                      "json: cannot unmarshal number 12.5 into field AccountInfo.balance_cents of "
                      "type int64"},
        ReadErrorCase{R"({"balance_cents":"1250"})",
                      "json: cannot unmarshal string into field AccountInfo.balance_cents of type "
                      "int64"},
        ReadErrorCase{R"({"quota_used":9223372036854775808})",
                      "json: cannot unmarshal number 9223372036854775808 into field "
                      "AccountInfo.quota_used of type int64"},
        ReadErrorCase{R"({"quota_used":-9223372036854775809})",
                      "json: cannot unmarshal number -9223372036854775809 into field "
                      "AccountInfo.quota_used of type int64"},
        ReadErrorCase{R"({"quota_used":1e2})",
                      "json: cannot unmarshal number 1e2 into field AccountInfo.quota_used of type "
                      "int64"},
        // The first mismatch is reported.
        ReadErrorCase{R"({"email":5,"plan":true})",
                      "json: cannot unmarshal number into field AccountInfo.email of type string"},
        ReadErrorCase{R"({"plan":{"a":1}})",
                      "json: cannot unmarshal object into field AccountInfo.plan of type string"},
        ReadErrorCase{R"({"quota_total":[]})",
                      "json: cannot unmarshal array into field AccountInfo.quota_total of type "
                      "int64"},
        ReadErrorCase{"[]", "json: cannot unmarshal array into value of type client.AccountInfo"},
        ReadErrorCase{"\"x\"",
                      "json: cannot unmarshal string into value of type client.AccountInfo"},
        ReadErrorCase{"12 ",
                      "json: cannot unmarshal number into value of type client.AccountInfo"}));

TEST(DecodeChatResponse, TypeErrorsNameTheNestedField) {
  // The text names the structure that holds the field and then the path of keys from the top, as
  // in ChatMessage.choices.message.role. List positions are left out: the bad role sits in the
  // second choice, and nothing in the message says so. When an element or object as a whole has
  // the wrong type, the outer structure is named.
  const struct {
    std::string body, error;
  } cases[] = {
      {R"({"choices":{}})",
       "json: cannot unmarshal object into field ChatCompletionResponse.choices of type "
       "[]client.ChatChoice"},
      {R"({"choices":[1]})",
       "json: cannot unmarshal number into field ChatCompletionResponse.choices of type "
       "client.ChatChoice"},
      {R"({"choices":[{"index":"0"}]})",
       "json: cannot unmarshal string into field ChatChoice.choices.index of type int64"},
      {R"({"choices":[{},{"message":{"role":7}}]})",
       "json: cannot unmarshal number into field ChatMessage.choices.message.role of type string"},
      {R"({"usage":[]})",
       "json: cannot unmarshal array into field ChatCompletionResponse.usage of type "
       "client.ChatUsage"},
      {R"({"usage":{"total_tokens":false}})",
       "json: cannot unmarshal bool into field ChatUsage.usage.total_tokens of type int64"},
  };
  for (const auto& c : cases) {
    const auto response = DecodeChatResponse(c.body);
    ASSERT_FALSE(response.has_value()) << c.body;
    EXPECT_EQ(response.error().text(), c.error) << c.body;
  }
}

TEST(DecodeAccountInfo, ReadsEveryField) {
  const auto account = DecodeAccountInfo(
      R"({"email":"a@b.c","balance_cents":-1250,"plan":"Pro","quota_used":3,)"
      R"("quota_total":9223372036854775807,"quota_reset_at":"2026-01-01T00:00:00Z","x":{}})");
  ASSERT_TRUE(account.has_value()) << account.error().text();
  // The balance may be negative, and the quota takes the largest int64, the last value before the
  // overflow error pinned in the table above. The unknown key x holds an object and is skipped.
  EXPECT_EQ(*account, (AccountInfo{"a@b.c", -1250, "Pro", 3, INT64_MAX, "2026-01-01T00:00:00Z"}));
  // An error reply in JSON reads as an account with zero values, so the reader alone cannot tell
  // the two apart.
  const auto unknown_only = DecodeAccountInfo(R"({"error":"unauthorized","code":401})");
  ASSERT_TRUE(unknown_only.has_value());
  EXPECT_EQ(*unknown_only, AccountInfo{});
}

// ---- route trace --------------------------------------------------------------

TEST(ParseTrace, ScansCostValues) {
  // Leading blanks are skipped, including a tab and the no-break space U+00A0. Then come at most
  // one sign and the digits up to the first other character: "12.9" gives 12, "0x1F" gives 0 and
  // "+-5" gives 0. A number too large for int64 gives 0 instead of the nearest limit.
  const struct {
    const char* value;  // nullptr: header absent
    int64_t cost;
  } cases[] = {
      {"12", 12},
      {" 12", 12},
      {"+7", 7},
      {"-3", -3},
      {"12.9", 12},
      {"42ms", 42},
      {"0x1F", 0},
      {"abc", 0},
      {"-", 0},
      {nullptr, 0},
      {"", 0},
      {"12345678901234567890", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"\t\xC2\xA0"
       "5",
       5},
      {"+-5", 0},
      {"007", 7},
  };
  for (const auto& c : cases) {
    // The latency header is the same in every row, so the check on it below shows that an
    // unreadable or missing cost leaves the other fields alone.
    Headers headers = {{"X-Latency-Ms", "99"}};
    // Keeps two cases apart that both give 0: with nullptr the header is missing, and with "" it
    // is there but empty.
    if (c.value != nullptr) headers.emplace_back("X-Cost-Cents", c.value);
    const RouteTrace trace = parseTrace(headers);
    EXPECT_EQ(trace.CostCents, c.cost) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(trace.LatencyMs, 99);
  }
}

TEST(ParseTrace, NamesIgnoreCaseAndTheFirstValueCounts) {
  const Headers headers = {{"x-route-strategy", "pure"}, {"X-ROUTE-STRATEGY", "arbitrage"},
                           {"X-Route-Tier", "L2"},       {"x-actual-model", "deep-1"},
                           {"X-Latency-MS", "15"},       {"X-Latency-Ms", "99"},
                           {"X-Cost-Cents", "12"}};
  // Names that differ only in case count as the same header, and the first one in the list
  // decides: the strategy is "pure" and not "arbitrage", and the latency is 15 and not 99. This is
  // the reverse of the reply reader, where the last key wins.
  EXPECT_EQ(parseTrace(headers), (RouteTrace{"pure", "L2", "deep-1", 12, 15}));
  EXPECT_EQ(parseTrace({}), RouteTrace{});
}

}  // namespace
}  // namespace vantler::client
