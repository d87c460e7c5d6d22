// Formatting of instants: date and time of the local zone, the fraction of a
// second without trailing zeros, and the zone's offset ("Z" when zero).
#include "session/instant.hpp"

#include <time.h>

#include <cstdint>

namespace vantler::session {

namespace detail {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

void AppendTwoDigits(std::string& out, long value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// ".d..." with trailing zeros dropped; nothing for a zero fraction.
void AppendFraction(std::string& out, int64_t nanos) {
  if (nanos == 0) return;
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  int length = 9;
  while (digits[length - 1] == '0') --length;
  out.push_back('.');
  out.append(digits, static_cast<size_t>(length));
}

void AppendOffset(std::string& out, long offset_seconds) {
  if (offset_seconds == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset_seconds < 0 ? '-' : '+');
  const long minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  AppendTwoDigits(out, minutes / 60);
  out.push_back(':');
  AppendTwoDigits(out, minutes % 60);
}

}  // namespace

void AppendRFC3339Nano(std::string& out, TimePoint t) {
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t seconds = nanos / kNanosPerSecond;
  int64_t fraction = nanos % kNanosPerSecond;
  if (fraction < 0) {  // instants before 1970 round down to the earlier second
    fraction += kNanosPerSecond;
    --seconds;
  }
  const time_t whole = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&whole, &local) == nullptr) gmtime_r(&whole, &local);
  const long year = local.tm_year + 1900L;
  AppendTwoDigits(out, year / 100);
  AppendTwoDigits(out, year % 100);
  out.push_back('-');
  AppendTwoDigits(out, local.tm_mon + 1);
  out.push_back('-');
  AppendTwoDigits(out, local.tm_mday);
  out.push_back('T');
  AppendTwoDigits(out, local.tm_hour);
  out.push_back(':');
  AppendTwoDigits(out, local.tm_min);
  out.push_back(':');
  AppendTwoDigits(out, local.tm_sec);
  AppendFraction(out, fraction);
  AppendOffset(out, local.tm_gmtoff);
}

}  // namespace detail

std::string FormatRFC3339Nano(TimePoint t) {
  std::string out;
  detail::AppendRFC3339Nano(out, t);
  return out;
}

}  // namespace vantler::session
