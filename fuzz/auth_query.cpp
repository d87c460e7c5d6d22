// Fuzz target for the login callback's query reader: any request target must
// be read without a crash, and any value percent-encoded into a query must
// come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/query.hpp"

namespace {

std::string PercentEncode(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"token", "email", ""}) {
    (void)vantler::auth::QueryValue(input, key);
  }
  const std::string target = "/callback?email=x&token=" + PercentEncode(input) + "&token=later";
  if (vantler::auth::QueryValue(target, "token") != input) std::abort();
  return 0;
}
