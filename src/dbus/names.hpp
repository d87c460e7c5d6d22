// The syntax of the names a D-Bus message carries: object paths,
// interface and error names, member names and bus names. A name from a
// peer that breaks these rules makes the whole message malformed.
#pragma once

#include <string_view>

namespace vantler::dbus {

// "/" or "/" followed by elements of [A-Za-z0-9_] joined by single "/".
bool IsObjectPath(std::string_view path);

// Two or more elements joined by ".", each [A-Za-z_][A-Za-z0-9_]*, at
// most 255 bytes. Error names follow the same rule.
bool IsInterfaceName(std::string_view name);

// [A-Za-z_][A-Za-z0-9_]*, at most 255 bytes.
bool IsMemberName(std::string_view name);

// A unique name (":" then elements of [A-Za-z0-9_-]) or a well-known one
// (elements that do not start with a digit); two or more elements, at
// most 255 bytes.
bool IsBusName(std::string_view name);

}  // namespace vantler::dbus
