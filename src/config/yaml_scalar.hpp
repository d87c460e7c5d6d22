// How YAML readers see a scalar's text. Resolution decides the kind of a
// plain scalar; the writer uses the stricter NeedsQuotes so that what it
// writes plain reads back as the same text under both YAML 1.1 and 1.2 rules.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace vantler::config::yaml {

// The kind of a plain (unquoted, untagged) scalar: null, bool, int, float
// or string, after the YAML 1.2 core rules (with 0b/0o/0x and "_" digit
// separators in integers).
YamlValue::Kind ResolvePlain(std::string_view text);

// True when `text` may be written as a plain scalar in a block value: it reads
// back as the same text (not null, bool, number, date, merge key in YAML 1.1
// or 1.2) and has no character or sequence that ends or changes a plain
// scalar.
bool CanWritePlain(std::string_view text);

// `text` with every invalid UTF-8 byte replaced by U+FFFD: a YAML file can
// hold only valid UTF-8.
std::string ValidUtf8(std::string_view text);

// `text` in double quotes with YAML escapes; non-ASCII stays UTF-8 unless it
// is a line break or not printable. Invalid UTF-8 bytes become U+FFFD.
std::string DoubleQuoted(std::string_view text);

// True when every character of `text` may stand unescaped in a literal block
// (printable, no tab, no carriage return, no Unicode line break).
bool CanWriteLiteral(std::string_view text);

}  // namespace vantler::config::yaml
