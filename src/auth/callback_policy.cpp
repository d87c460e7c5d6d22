// The login callback's request policy: which requests hand a token or an
// error to the flow, and what every request is answered.
#include "auth/callback_policy.hpp"

#include <charconv>
#include <string_view>

#include "auth/query.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace vantler::auth {

// Turns a parsed request head into an answer and, for the flow, a token or an error, without
// keeping any state between calls. ExpectedBody runs as soon as the head is complete and Decide
// only once the body has been drained; RefuseHead covers heads that never got that far. Decide
// checks path, method, origin and token in that order, so a request reaches the flow only after
// passing the path, method and origin checks. Serialize turns the chosen answer into bytes.
const char* const kLoginSuccessPage =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><meta charset=\"utf-8\"><title>Vantler</title></head>\n"
    "<body style=\"font-family: sans-serif; padding: 40px; text-align: center;\">\n"
    "<h1 style=\"color: #10B981;\">✓ 登录成功</h1>\n"
    "<p>你可以关闭此标签页,回到终端继续。</p>\n"
    "</body>\n"
    "</html>";

namespace {

constexpr std::string_view kCallbackPath = "/callback";
constexpr size_t kBodyLimit = 16 * 1024;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

Answer PlainText(int status, std::string body) {
  return Answer{.status = status,
                .content_type = "text/plain; charset=utf-8",
                .body = std::move(body),
                .extra_field = {}};
}

// Answers the browser but hands the flow nothing, so a refused request cannot disturb the login.
Verdict Only(Answer answer) {
  return Verdict{.answer = std::move(answer), .token = std::nullopt, .error = std::nullopt};
}

// The Host of the callback address as a browser writes it: one of the
// loopback names with the server's port.
bool IsCallbackHost(const RequestHead& head, uint16_t port) {
  const auto hosts = head.Values("Host");
  // A missing Host and a repeated one are both refused, so there is never a choice between two
  // values.
  if (hosts.size() != 1) return false;
  const std::string_view host = hosts.front();
  const size_t colon = host.rfind(':');
  // Splitting at the last colon keeps the IPv6 name whole: "[::1]:33421" gives "[::1]" and
  // "33421". A Host without a port, such as "localhost", is refused.
  if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port)) {
    return false;
  }
  const std::string_view name = host.substr(0, colon);
  return text::EqualsNoCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

// An absent field passes because the loop has nothing to compare; this is what lets clients
// without Fetch Metadata through. If the field is repeated, each value must match.
bool AllValuesAre(const RequestHead& head, std::string_view field, std::string_view wanted) {
  for (std::string_view value : head.Values(field)) {
    if (!text::EqualsNoCase(value, wanted)) return false;
  }
  return true;
}

// A top-level navigation, or a client that sends no Fetch Metadata.
bool LooksLikeNavigation(const RequestHead& head) {
  return !head.Has("Origin") && AllValuesAre(head, "Sec-Fetch-Mode", "navigate") &&
         AllValuesAre(head, "Sec-Fetch-Dest", "document");
}

// A token goes into every later request's Authorization header: bytes that
// are not UTF-8 or control characters (a NUL, a line break, C1 codes) would
// be sent raw or break the header.
bool IsCleanToken(std::string_view token) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(token.data());
  for (size_t i = 0; i < token.size();) {
    char32_t rune = 0;
    const int length = text::DecodeUTF8(bytes + i, token.size() - i, &rune);
    // Length 0 means the bytes did not decode; returning here also keeps the loop from standing
    // still.
    if (length == 0 || rune < 0x20 || (rune >= 0x7f && rune < 0xa0)) return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

Verdict DecideCallback(const RequestHead& head, uint16_t port) {
  if (head.method != "GET") {
    Answer refused = PlainText(405, "");
    // HTTP requires a 405 answer to name the permitted methods in Allow.
    refused.extra_field = "Allow: GET";
    return Only(std::move(refused));
  }
  if (!IsCallbackHost(head, port) || !LooksLikeNavigation(head)) {
    return Only(PlainText(403, "forbidden\n"));
  }
  std::string token = QueryValue(head.target, "token");
  // Unlike the refusals, this also gives the flow an error. It comes after the Host and navigation
  // checks, so a request that fails them cannot plant that error.
  if (token.empty()) {
    return Verdict{.answer = PlainText(400, "missing token\n"),
                   .token = std::nullopt,
                   .error = core::Error("回调缺少 token")};
  }
  if (!IsCleanToken(token)) return Only(PlainText(403, "forbidden\n"));
  return Verdict{.answer = Answer{.status = 200,
                                  .content_type = "text/html; charset=utf-8",
                                  .body = std::string(kLoginSuccessPage) + "\n",
                                  .extra_field = {}},
                 .token = Token{.Value = std::move(token),
                                .Email = QueryValue(head.target, "email"),
                                .ExpiresAt = 0},
                 .error = std::nullopt};
}

}  // namespace

std::string Serialize(const Answer& answer) {
  std::string out = "HTTP/1.1 ";
  out.append(std::to_string(answer.status)).append(" ").append(Reason(answer.status));
  out.append("\r\nConnection: close\r\nContent-Length: ");
  // The length counts bytes, not characters: the four characters of "登录成功" in the success page
  // take 12 bytes in UTF-8.
  out.append(std::to_string(answer.body.size())).append("\r\n");
  if (!answer.content_type.empty()) {
    out.append("Content-Type: ").append(answer.content_type).append("\r\n");
  }
  if (!answer.extra_field.empty()) out.append(answer.extra_field).append("\r\n");
  // The empty line ends the header and is sent even when the body is empty.
  return out.append("\r\n").append(answer.body);
}

Verdict Decide(const RequestHead& head, uint16_t port) {
  const std::string_view target = head.target;
  // Without a '?', find gives npos and the whole target is compared. "/callback?token=x" matches,
  // while "/callback/" gets 404.
  if (target.substr(0, target.find('?')) != kCallbackPath) return Only(PlainText(404, ""));
  return DecideCallback(head, port);
}

Answer RefuseHead(HeadState state) {
  return PlainText(state == HeadState::kTooLarge ? 431 : 400, "");
}

BodyLength ExpectedBody(const RequestHead& head) {
  // Only a body of declared length can be counted off, so any transfer coding is refused, even
  // beside a Content-Length.
  if (head.Has("Transfer-Encoding")) return {.size = 0, .refusal = PlainText(400, "")};
  const auto lengths = head.Values("Content-Length");
  if (lengths.empty()) return {};
  size_t size = 0;
  const std::string_view text = lengths.front();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  // Parsing stops at the first non-digit, so "12abc" fails the end check, and a number too large
  // for size_t sets the error. Repeated lengths are refused even when equal.
  if (lengths.size() != 1 || error != std::errc() || end != text.data() + text.size()) {
    return {.size = 0, .refusal = PlainText(400, "")};
  }
  // A body of exactly 16384 bytes is still accepted; 16385 gets 413.
  if (size > kBodyLimit) return {.size = 0, .refusal = PlainText(413, "")};
  return {.size = size, .refusal = std::nullopt};
}

}  // namespace vantler::auth
