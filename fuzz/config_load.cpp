// Fuzz target: arbitrary bytes decoded as the configuration file. Decoding
// must end with a record or an error; a record must survive a write and a
// second read with every value as it was, and writing it again must give the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "config/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantler::config;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cfg = DecodeConfig(input);
  if (!cfg) return 0;
  const std::string written = EncodeConfig(*cfg);
  const auto again = DecodeConfig(written);
  vantler::fuzz::Check(again && *again == *cfg);
  vantler::fuzz::Check(EncodeConfig(*again) == written);
  return 0;
}
