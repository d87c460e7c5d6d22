#include "dbus/signature.hpp"

#include <cstring>

namespace vantler::dbus {

namespace {

// The protocol allows 255; libsystemd's sd-bus reads at most 254 (the
// terminator must fit a byte's count), and a peer that sends what sd-bus
// refuses is no peer of ours.
constexpr size_t kMaxSignatureBytes = 254;

bool IsBasic(char type) { return type != '\0' && std::strchr("ybnqiuxtdhsog", type) != nullptr; }

// How deep the containers around a type reach.
struct Nesting {
  int arrays = 0;
  int structs = 0;
};

// The length of the complete type that `signature` starts with; 0 when it
// starts with none. A dict entry is complete only as an array's element.
size_t CompleteTypeLength(std::string_view signature, Nesting nesting, bool dict_allowed = false) {
  if (signature.empty()) return 0;
  const char type = signature[0];
  if (IsBasic(type) || type == 'v') return 1;
  if (type == 'a') {
    if (++nesting.arrays > kMaxSignatureNesting) return 0;
    const size_t element = CompleteTypeLength(signature.substr(1), nesting, true);
    return element == 0 ? 0 : element + 1;
  }
  if (type == '{') {
    if (!dict_allowed || ++nesting.structs > kMaxSignatureNesting) return 0;
    if (signature.size() < 2 || !IsBasic(signature[1])) return 0;
    const size_t value = CompleteTypeLength(signature.substr(2), nesting);
    const size_t close = 2 + value;
    if (value == 0 || close >= signature.size() || signature[close] != '}') return 0;
    return close + 1;
  }
  if (type == '(') {
    if (++nesting.structs > kMaxSignatureNesting) return 0;
    size_t at = 1;
    while (at < signature.size() && signature[at] != ')') {
      const size_t member = CompleteTypeLength(signature.substr(at), nesting);
      if (member == 0) return 0;
      at += member;
    }
    if (at == 1 || at >= signature.size()) return 0;
    return at + 1;
  }
  return 0;
}

}  // namespace

size_t AlignmentOf(char type) {
  switch (type) {
    case 'n':
    case 'q':
      return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
      return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
      return 8;
    default:
      return 1;
  }
}

bool IsSingleCompleteType(std::string_view signature) {
  const size_t length = CompleteTypeLength(signature, {});
  return length != 0 && length == signature.size();
}

bool IsSignature(std::string_view signature) {
  if (signature.size() > kMaxSignatureBytes) return false;
  while (!signature.empty()) {
    const size_t length = CompleteTypeLength(signature, {});
    if (length == 0) return false;
    signature.remove_prefix(length);
  }
  return true;
}

size_t LeadingElementTypeLength(std::string_view signature) {
  return CompleteTypeLength(signature, {}, true);
}

}  // namespace vantler::dbus
