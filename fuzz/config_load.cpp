// Fuzz target: arbitrary bytes decoded as the configuration file. Decoding
// must end with a record or an error; a record must survive a write and a
// second read, and writing it again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantler::config;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cfg = DecodeConfig(input);
  if (!cfg) return 0;
  const std::string written = EncodeConfig(*cfg);
  const auto again = DecodeConfig(written);
  if (!again) std::abort();
  if (EncodeConfig(*again) != written) std::abort();
  return 0;
}
