// Whether a stop would hold: the kernel drops a stop signal sent to an
// orphaned process group (no member has a parent in another group of the
// same session, a job-control shell that could continue it). Read from
// /proc, since no system call tells.
#pragma once

#include <optional>
#include <string>

namespace vantler::tui::term {

// True when our process group is orphaned; none when it cannot tell (the
// process table at `proc` cannot be read, or does not show us).
std::optional<bool> ProcessGroupOrphaned(const std::string& proc = "/proc");

}  // namespace vantler::tui::term
