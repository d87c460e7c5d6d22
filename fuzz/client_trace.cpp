// Fuzz target of parseTrace. The input is split into header lines
// "name:value"; the scanned numbers must match a plain reference scan for
// values made of ASCII only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/codec.hpp"

namespace {

// Reference: skip ASCII blanks, optional sign, digits; 0 on overflow or none.
int64_t Reference(std::string_view v) {
  size_t i = 0;
  while (i < v.size() &&
         (v[i] == ' ' || v[i] == '\t' || v[i] == '\v' || v[i] == '\f' || v[i] == '\r')) {
    ++i;
  }
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  const size_t start = i;
  __int128 value = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    value = value * 10 + (v[i++] - '0');
    if (value > (static_cast<__int128>(1) << 64)) return 0;
  }
  if (i == start) return 0;
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return 0;
  return static_cast<int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantler::client;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Headers headers;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    }
    start = end + 1;
  }
  const RouteTrace trace = parseTrace(headers);
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower != "x-cost-cents") continue;
    bool ascii = true;
    for (const char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && trace.CostCents != Reference(value)) __builtin_trap();
    break;
  }
  return 0;
}
