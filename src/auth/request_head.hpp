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

// Reads a head as its bytes arrive, looking at each byte once however the
// bytes are split. Lines end with LF; an optional CR before it is dropped.
class HeadReader {
 public:
  explicit HeadReader(const HeadLimits& limits = {}) : limits_(limits) {}

  // Takes the next bytes of the connection. Once the state is final (not
  // kIncomplete) further bytes are not read; after kComplete the bytes past
  // the head are the body's (fed() - consumed() of them).
  HeadState Feed(std::string_view bytes);

  HeadState state() const { return parse_.state; }
  size_t fed() const { return fed_; }
  size_t consumed() const { return parse_.consumed; }
  // The head read so far (empty unless kComplete).
  HeadParse& result() { return parse_; }

 private:
  void TakeLine(std::string_view line);

  HeadLimits limits_;
  HeadParse parse_;
  std::string line_;  // the unfinished line
  size_t fed_ = 0;
  size_t head_bytes_ = 0;  // bytes of the finished lines
  bool first_line_ = true;
};

// Reads the head at the start of `received`, all at once.
HeadParse ParseRequestHead(std::string_view received, const HeadLimits& limits = {});

}  // namespace vantler::auth
