// Checking a request URL before anything is sent. The rules and texts are
// those of the common URL parsers that users of HTTP tools know:
// `parse "::bad/v1": missing protocol scheme`, `invalid port ":x" after host`,
// `invalid URL escape "%zz"` and so on.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantler::client::detail {

struct RequestURL {
  std::string scheme;    // lower case; may be empty
  std::string host;      // host[:port] as written; empty when there is none
  std::string hostname;  // host without port and brackets
  std::string port;      // empty when not written
  bool has_password = false;
};

// Parses `url` as the request builder does; the error text is
// `parse "<url>": <reason>`.
core::Result<RequestURL> ParseRequestURL(std::string_view url);

// `url` with any password replaced by "***" and the scheme in lower case,
// as transport errors show it.
std::string RedactURL(std::string_view url, const RequestURL& parsed);

// `url` as handed to libcurl: without the fragment, and with blanks and
// bytes above 0x7F percent-encoded (the request line carries them encoded).
std::string WireURL(std::string_view url);

}  // namespace vantler::client::detail
