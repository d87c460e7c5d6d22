// Fuzz target of the gateway reply readers. Besides not crashing, the
// readers must agree with the byte scanner: a body whose first value has a
// syntax error fails with exactly that error, and a body that reads without
// error has a well-formed first value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/codec.hpp"
#include "client/json_syntax.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantler::client;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto syntax = detail::FirstSyntaxError(body);
  const auto chat = DecodeChatResponse(body);
  const auto account = DecodeAccountInfo(body);
  if (syntax) {
    if (chat || chat.error().text() != *syntax) __builtin_trap();
    if (account || account.error().text() != *syntax) __builtin_trap();
  } else {
    if (!chat && !chat.error().text().starts_with("json: cannot unmarshal")) __builtin_trap();
    if (!account && !account.error().text().starts_with("json: cannot unmarshal")) __builtin_trap();
  }
  return 0;
}
