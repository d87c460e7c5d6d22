// Terminal bytes to input events. Pure: no I/O and no clock. The caller keeps
// the bytes not yet consumed and calls again when more arrive; a sequence cut
// across reads gives `consumed == 0` ("need more"). A lone ESC (or any other
// unfinished sequence) is resolved only when the caller says that no more
// bytes came for a short while (`flush`, typically after ~40 ms).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "tui/input/events.hpp"

namespace vantler::tui {

// std::monostate: bytes consumed that make no event (focus reports).
using InputEvent =
    std::variant<std::monostate, KeyMsg, MouseMsg, PasteMsg, ModeReportMsg, KeyboardFlagsMsg,
                 CursorPositionMsg, DeviceAttributesMsg, KeyModifierOptionsMsg, UnknownMsg>;

struct Decoded {
  size_t consumed = 0;  // 0 only when `bytes` is empty or more bytes are needed
  InputEvent event;
};

// Decodes the first event at the start of `bytes`. With `flush` set, an
// unfinished sequence is resolved now: a lone ESC is the "esc" key, ESC plus
// a partial sequence is an UnknownMsg, a cut UTF-8 character is U+FFFD. An
// unfinished bracketed paste is never flushed (it waits for its end).
Decoded Decode(std::string_view bytes, bool flush = false);

// The key a cursor position report stands for when no report was asked
// for: row 1 is modified F3 ("ctrl+f3" for CSI 1 ; 5 R); none for others.
std::optional<KeyMsg> CursorReportAsKey(const CursorPositionMsg& report);

}  // namespace vantler::tui
