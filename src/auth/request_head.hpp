// Reading the head of one HTTP/1.x request (request line and header fields)
// as the login callback server receives it, in pieces. Every line and the
// whole head are bounded, so that a client cannot make the server hold more
// than a few kilobytes of its bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantler::auth {

struct HeadLimits {
  size_t request_line = 16 * 1024;  // the target carries the token
  size_t header_line = 8 * 1024;
  size_t head = 32 * 1024;  // request line, fields and line ends together
  size_t fields = 64;
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;                                      // "HTTP/1.0" or "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> fields;  // names as sent

  // Every value of the field `name` (compared without regard to case).
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return !Values(name).empty(); }
};

enum class HeadState {
  kIncomplete,  // no empty line yet and no limit reached
  kComplete,
  kTooLarge,  // a line or the head went over its limit
  kMalformed,
};

struct HeadParse {
  HeadState state = HeadState::kIncomplete;
  RequestHead head;
  size_t consumed = 0;  // bytes of the head, up to and including the empty line
};

// Reads the head at the start of `received`. Lines end with LF, an optional
// CR before it is dropped.
HeadParse ParseRequestHead(std::string_view received, const HeadLimits& limits = {});

}  // namespace vantler::auth
