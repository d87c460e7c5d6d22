/*
 * Matches a reply key against a lower-case field name, walking both in step; FindField falls back
 * on it when no key matches exactly.
 */
#include "client/reply_fields.hpp"

#include "text/ascii.hpp"

namespace vantler::client::detail {

bool EqualFoldKey(std::string_view key, std::string_view name) {
  size_t i = 0;
  size_t j = 0;
  for (; i < key.size() && j < name.size(); ++j) {
    const auto c = static_cast<unsigned char>(key[i]);
    char folded;
    if (c < 0x80) {
      folded = text::AsciiLower(static_cast<char>(c));
      i += 1;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded = 's';
      i += 2;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      folded = 'k';
      i += 3;
    } else {
      return false;
    }
    if (folded != name[j]) return false;
  }
  // Both must be used up: "rol" against "role" stops with j at 3.
  return i == key.size() && j == name.size();
}

}  // namespace vantler::client::detail
