// What the login callback server answers to one request, decided from its
// head alone, and what the request hands to the waiting flow. No sockets
// here: the server (callback_server.cpp) reads the head and writes the
// answer.
//
// A page in the user's browser, another local account or a rebinding host
// name can reach the port too. What they can send differs from the
// browser's own navigation to the callback address: that is a GET with the
// Host of that address, with no Origin and (in browsers that send Fetch
// Metadata) with Sec-Fetch-Mode "navigate" and Sec-Fetch-Dest "document".
// Anything else is answered 403 and hands nothing over. A request with no
// Fetch Metadata at all (older browsers, command-line clients) is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "auth/login_events.hpp"
#include "auth/request_head.hpp"
#include "core/error.hpp"

namespace vantler::auth {

struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string extra_field;  // one more header line, without its line end
};

// The answer as bytes on the wire, with "Connection: close".
std::string Serialize(const Answer& answer);

// What one complete request leads to: the answer, and at most one of a
// token or an error for the flow, handed over before the answer is written.
struct Verdict {
  Answer answer;
  std::optional<Token> token;
  std::optional<core::Error> error;
};

// The verdict on a request whose head has been read, for a server on `port`.
Verdict Decide(const RequestHead& head, uint16_t port);

// The answer to a head that could not be read (kTooLarge, kMalformed).
Answer RefuseHead(HeadState state);

// The length of the body that follows a complete head (read and ignored):
// its size, or the answer that refuses the request.
struct BodyLength {
  size_t size = 0;
  std::optional<Answer> refusal;
};
BodyLength ExpectedBody(const RequestHead& head);

// The page shown in the browser after a good callback (without the final
// line feed).
extern const char* const kLoginSuccessPage;

}  // namespace vantler::auth
