// The grammar of D-Bus type signatures: complete types, their nesting and
// length limits, and the alignment of each type's values.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantler::dbus {

// Arrays and structs may each nest 32 deep in a signature; with variants
// a value nests at most 64 containers deep.
constexpr int kMaxSignatureNesting = 32;
constexpr int kMaxValueNesting = 64;

// True when `signature` is exactly one complete type.
bool IsSingleCompleteType(std::string_view signature);

// True when `signature` is a sequence of complete types (empty included) of
// at most 254 bytes, with arrays and structs each nested at most 32 deep.
bool IsSignature(std::string_view signature);

// The length of the complete type that `signature` starts with, where a
// dict entry counts as complete (it is, as an array's element); 0 when it
// starts with none.
size_t LeadingElementTypeLength(std::string_view signature);

// The alignment of a value of the type whose signature starts with `type`.
size_t AlignmentOf(char type);

}  // namespace vantler::dbus
