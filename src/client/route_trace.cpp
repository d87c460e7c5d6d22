// Reading the route trace from the headers of a chat reply.
#include <charconv>

#include "client/codec.hpp"
#include "text/ascii.hpp"

namespace vantler::client {

namespace {

std::string_view FirstValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::EqualsNoCase(key, name)) return value;
  }
  return {};
}

// Length of the white-space character at the start of `s`, or 0. Covers
// the ASCII blanks and the Unicode spaces.
size_t LeadingSpaceLength(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == '\t' || c == '\v' || c == '\f' || c == ' ') return 1;
  if (c == '\r') return 1;  // a line feed (not listed) ends the scan
  static constexpr std::string_view kUnicodeSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view space : kUnicodeSpaces) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

// One decimal integer at the start of `value` after white space, with an
// optional sign; whatever follows the digits is ignored. 0 when there is no
// digit or the number does not fit in 64 bits.
int64_t ScanInteger(std::string_view value) {
  while (!value.empty()) {
    const size_t space = LeadingSpaceLength(value);
    if (space == 0) break;
    value.remove_prefix(space);
  }
  std::string number;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    if (value[0] == '-') number.push_back('-');
    value.remove_prefix(1);
  }
  size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  number.append(value.substr(0, digits));
  int64_t result = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  return result;
}

}  // namespace

RouteTrace parseTrace(const Headers& headers) {
  RouteTrace trace;
  trace.Strategy = FirstValue(headers, "X-Route-Strategy");
  trace.Tier = FirstValue(headers, "X-Route-Tier");
  trace.ActualModel = FirstValue(headers, "X-Actual-Model");
  trace.CostCents = ScanInteger(FirstValue(headers, "X-Cost-Cents"));
  trace.LatencyMs = ScanInteger(FirstValue(headers, "X-Latency-Ms"));
  return trace;
}

}  // namespace vantler::client
