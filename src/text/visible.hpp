// Makes outside text safe to show on a terminal: control characters and
// escape sequences become visible characters instead of acting on the
// terminal (moving the cursor, clearing the screen, setting the title or the
// clipboard).
#pragma once

#include <string>
#include <string_view>

namespace vantler::text {

// How AppendVisible treats what it may keep.
struct VisibleOptions {
  bool keep_sgr = false;     // keep colour/attribute sequences (ESC [ ... m)
  bool keep_newline = true;  // keep LF (CR LF becomes LF)
  int tab_blanks = 4;        // a tab becomes this many blanks; < 0 shows "␉"
};

// True when AppendVisible would copy `text` unchanged.
bool IsVisible(std::string_view text, const VisibleOptions& options = {});

// Appends `text` to `out` with: C0 controls as the control pictures
// U+2400 + c (U+2421 for DEL), ESC as "␛" followed by the rest of its
// sequence as plain text, C1 controls (U+0080..U+009F) as "␛" and their
// 7-bit form (U+009B shows as "␛["), invalid UTF-8 bytes as U+FFFD.
void AppendVisible(std::string& out, std::string_view text, const VisibleOptions& options = {});

}  // namespace vantler::text
