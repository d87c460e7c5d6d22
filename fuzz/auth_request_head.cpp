// Fuzz target for the login callback server's request-head reader.
//
// The first five input bytes choose the limits and how the rest is cut into
// pieces: bytes 0-3 set the request-line, header-line, head and field-count
// limits (0xff keeps the server's own, any other value a small one, so that
// every limit is reached by short inputs too), byte 4 the piece size. The
// rest is the connection's bytes. Properties checked:
// - fed in pieces, as the server reads a socket, the head reads exactly as
//   fed whole (state, byte count, request line and fields);
// - every prefix is either incomplete or already has the whole input's
//   verdict and byte count (a verdict never changes as more bytes arrive);
// - a complete head ends with its empty line within the input and reads the
//   same when nothing follows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/request_head.hpp"
#include "check.hpp"

namespace {

using vantler::auth::HeadLimits;
using vantler::auth::HeadParse;
using vantler::auth::HeadReader;
using vantler::auth::HeadState;
using vantler::fuzz::Check;

constexpr size_t kPrelude = 5;

HeadLimits LimitsFrom(const uint8_t* prelude) {
  HeadLimits limits;
  if (prelude[0] != 0xff) limits.request_line = prelude[0];
  if (prelude[1] != 0xff) limits.header_line = prelude[1];
  if (prelude[2] != 0xff) limits.head = size_t{prelude[2]} * 8;
  if (prelude[3] != 0xff) limits.fields = prelude[3] % 16;
  return limits;
}

bool SameHead(const HeadParse& a, const HeadParse& b) {
  return a.state == b.state && a.consumed == b.consumed && a.head.method == b.head.method &&
         a.head.target == b.head.target && a.head.version == b.head.version &&
         a.head.fields == b.head.fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrelude) return 0;
  const HeadLimits limits = LimitsFrom(data);
  const size_t piece = 1 + data[4] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + kPrelude), size - kPrelude);

  const HeadParse whole = vantler::auth::ParseRequestHead(input, limits);
  if (whole.state == HeadState::kComplete) {
    Check(whole.consumed > 0 && whole.consumed <= input.size());
    Check(input[whole.consumed - 1] == '\n');
    Check(
        SameHead(vantler::auth::ParseRequestHead(input.substr(0, whole.consumed), limits), whole));
  } else {
    Check(whole.consumed == 0);
  }

  // In pieces; after each piece the prefix read so far is undecided or
  // decided as the whole input is.
  HeadReader reader(limits);
  for (size_t at = 0; at < input.size(); at += piece) {
    const HeadState state = reader.Feed(input.substr(at, piece));
    Check(state == HeadState::kIncomplete ||
          (state == whole.state && reader.consumed() == whole.consumed));
  }
  Check(reader.fed() == input.size());
  Check(SameHead(reader.result(), whole));

  // Byte by byte, up to the point where the verdict falls.
  HeadReader bytewise(limits);
  for (size_t at = 0; at < input.size(); ++at) {
    const HeadState state = bytewise.Feed(input.substr(at, 1));
    if (state == HeadState::kIncomplete) continue;
    Check(state == whole.state && bytewise.consumed() == whole.consumed);
    // No shorter prefix was already decided.
    Check(vantler::auth::ParseRequestHead(input.substr(0, at), limits).state ==
          HeadState::kIncomplete);
    break;
  }
  return 0;
}
