// Query parameter decoding for the login callback.
#include "auth/query.hpp"

#include "text/percent.hpp"

namespace vantler::auth {

std::string QueryValue(std::string_view target, std::string_view key) {
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Moving past the pair before any check lets each `continue` below go on to the next one
    // instead of looping on the same text.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    // Without "=", `eq` is npos and the whole pair is the name, so "token" alone yields an empty
    // value.
    const auto name = text::PercentDecode(pair.substr(0, eq), text::Plus::kSpace);
    if (!name || *name != key) continue;
    const std::string_view raw =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    const auto value = text::PercentDecode(raw, text::Plus::kSpace);
    // A bad value does not end the search: "token=%zz&token=a" gives "a".
    if (value) return *value;
  }
  return {};
}

}  // namespace vantler::auth
