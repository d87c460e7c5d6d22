// Fuzz target for the login callback's query reader.
//
// The first input byte is the length of the key to look up (taken from the
// next bytes), the rest the request target. Properties checked:
// - the value read equals that of a plain reference reading of the query
//   (pairs split at "&", pairs holding ";" or a bad "%" escape skipped, "+"
//   a blank, the first pair of that name wins, a missing key reads empty);
// - any value, percent-encoded into a query after a decoy pair, comes back
//   unchanged, and later pairs of the same name do not count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/query.hpp"
#include "check.hpp"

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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] != '%') {
      out.push_back(text[i]);
    } else if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string Reference(std::string_view target, std::string_view key) {
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view rest = target.substr(mark + 1);
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (!pair.empty() && pair.find(';') == std::string_view::npos) {
      const size_t eq = pair.find('=');
      const auto name = Decode(pair.substr(0, eq));
      const auto value = Decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
      if (name && *name == key && value) return *value;
    }
    if (amp == std::string_view::npos) return {};
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view key = rest.substr(0, std::min<size_t>(data[0] % 16, rest.size()));
  const std::string_view target = rest.substr(key.size());
  vantler::fuzz::Check(vantler::auth::QueryValue(target, key) == Reference(target, key));

  // The value under a key of its own (never "email", which the decoy uses).
  const std::string_view own_key = key.empty() || key == "email" ? "token" : key;
  const std::string round_trip = "/callback?email=x&" + PercentEncode(own_key) + "=" +
                                 PercentEncode(target) + "&" + PercentEncode(own_key) + "=later";
  vantler::fuzz::Check(vantler::auth::QueryValue(round_trip, own_key) == target);
  return 0;
}
