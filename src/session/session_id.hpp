// Session identifiers: "sess_" and eight lower-case hexadecimal digits of
// random bits, drawn again while a file of that name is already in the
// sessions directory, so that a new conversation never replaces an old one.
#pragma once

#include <functional>
#include <string>

namespace vantler::session::detail {

// "sess_" + the first eight characters of a random version 4 UUID.
std::string DrawSessionID();

// The first identifier from `draw` whose "<id>.json" does not exist in `dir`
// (anything of that name counts, a link or a directory included).
std::string UnusedSessionID(const std::string& dir,
                            const std::function<std::string()>& draw = DrawSessionID);

}  // namespace vantler::session::detail
