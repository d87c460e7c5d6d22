// Fuzz target for the login callback server's request-head reader: any bytes
// must be read without a crash, a complete head never claims more bytes than
// it was given, and a head that fits is read the same whether or not more
// bytes follow it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vantler::auth::HeadState;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parse = vantler::auth::ParseRequestHead(input);
  if (parse.state != HeadState::kComplete) return 0;
  if (parse.consumed == 0 || parse.consumed > input.size()) std::abort();
  const auto again = vantler::auth::ParseRequestHead(input.substr(0, parse.consumed));
  if (again.state != HeadState::kComplete || again.consumed != parse.consumed ||
      again.head.target != parse.head.target ||
      again.head.fields.size() != parse.head.fields.size()) {
    std::abort();
  }
  return 0;
}
