// Reading one parameter from the query of a request target, as a browser
// sends it ("/callback?token=...&email=a%40b.c"). Only the query part is
// read; values are percent-decoded with "+" meaning a blank.
#pragma once

#include <string>
#include <string_view>

namespace vantler::auth {

// The first value of `key` in the query of `target`, decoded; empty text when
// the key is missing. Pairs that cannot be decoded (a bad "%" escape) or
// that hold a ";" are skipped, as if they were not there.
std::string QueryValue(std::string_view target, std::string_view key);

}  // namespace vantler::auth
