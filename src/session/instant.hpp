// Instants as the session file writes them: RFC 3339 in the local zone with
// up to nine fraction digits.
#pragma once

#include <string>

#include "session/session.hpp"

namespace vantler::session::detail {

// Appends the RFC 3339 text of `t` to `out`. (A nanosecond time point spans
// the years 1677 to 2262, all of them four-digit years.)
void AppendRFC3339Nano(std::string& out, TimePoint t);

}  // namespace vantler::session::detail
