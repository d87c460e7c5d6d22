/*
 * Each check is a yes-or-no pass over the bytes of a name, with no state kept between calls.
 * Interface and bus names go through IsDottedName, which differs between them only in the bytes it
 * is told to accept. ValueReader applies the path check, and the header parser in message.cpp the
 * others.
 */
#include "dbus/names.hpp"

#include <cstddef>

namespace vantler::dbus {

namespace {

constexpr size_t kMaxNameBytes = 255;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Elements joined by ".": at least two, none empty, each accepted by
// `first` for its first byte and by `rest` for the others.
template <typename First, typename Rest>
bool IsDottedName(std::string_view name, First first, Rest rest) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  size_t elements = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view element =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (element.empty() || !first(element[0])) return false;
    for (char c : element.substr(1)) {
      if (!rest(c)) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) break;
    // After a trailing dot `start` equals the size, so the next element is empty and the name is
    // refused.
    start = dot + 1;
  }
  return elements >= 2;
}

}  // namespace

bool IsObjectPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() > 1 && path.back() == '/') return false;
  // Zero is not '/', so the leading slash passes; in "/a//b" the second slash of the pair fails.
  char previous = 0;
  for (char c : path) {
    if (c == '/' ? previous == '/' : !(IsLetter(c) || IsDigit(c))) return false;
    previous = c;
  }
  return true;
}

bool IsInterfaceName(std::string_view name) {
  return IsDottedName(name, IsLetter, [](char c) { return IsLetter(c) || IsDigit(c); });
}

bool IsMemberName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || !IsLetter(name[0])) return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c)) return false;
  }
  return true;
}

bool IsBusName(std::string_view name) {
  const auto part = [](char c) { return IsLetter(c) || IsDigit(c) || c == '-'; };
  if (name.starts_with(':')) {
    // The length is tested here because IsDottedName sees the name without its ":" and would let
    // 256 bytes pass.
    return name.size() <= kMaxNameBytes && IsDottedName(name.substr(1), part, part);
  }
  return IsDottedName(
      name, [](char c) { return IsLetter(c) || c == '-'; }, part);
}

}  // namespace vantler::dbus
