// Fuzz target of parseTrace. The input is split into header lines
// "name:value"; every field of the trace must match a plain reference: the
// texts are the first value of a header named without regard to ASCII case,
// the numbers that value scanned after blanks (ASCII or Unicode spaces, not
// a line feed), with an optional sign, 0 when no digit comes or the number
// does not fit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "client/codec.hpp"
#include "text/utf8.hpp"

namespace {

using vantler::client::Headers;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string FirstValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return "";
}

// The characters with the White_Space property, the line feed left out.
bool IsSpace(char32_t c) {
  static constexpr std::array<char32_t, 24> kSpaces = {
      0x09,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
      0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t space : kSpaces) {
    if (c == space) return true;
  }
  return false;
}

int64_t Scan(std::string_view v) {
  size_t i = 0;
  while (i < v.size()) {
    char32_t c;
    const int length = vantler::text::DecodeUTF8(
        reinterpret_cast<const unsigned char*>(v.data()) + i, v.size() - i, &c);
    if (length <= 0 || !IsSpace(c)) break;
    i += static_cast<size_t>(length);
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

using vantler::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  const vantler::client::RouteTrace trace = vantler::client::parseTrace(headers);
  Check(trace.Strategy == FirstValue(headers, "X-Route-Strategy"));
  Check(trace.Tier == FirstValue(headers, "X-Route-Tier"));
  Check(trace.ActualModel == FirstValue(headers, "X-Actual-Model"));
  Check(trace.CostCents == Scan(FirstValue(headers, "X-Cost-Cents")));
  Check(trace.LatencyMs == Scan(FirstValue(headers, "X-Latency-Ms")));
  return 0;
}
