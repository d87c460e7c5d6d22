// The input events that the decoder makes from terminal bytes: key presses,
// mouse reports, bracketed pastes, the terminal's answers to mode queries,
// and the sequences it does not know.
#pragma once

#include <string>

namespace vantler::tui {

// A key press. `name` is what key bindings compare against:
//   "enter", "tab", "backspace", "esc", "space", "delete", "insert",
//   "up", "down", "left", "right", "home", "end", "pgup", "pgdown",
//   "f1".."f12", "shift+tab", "ctrl+a".."ctrl+z" (0x08 is "ctrl+h",
//   0x09 "tab", 0x0d "enter", 0x7f "backspace"), "ctrl+@", "ctrl+\\",
//   "ctrl+]", "ctrl+^", "ctrl+_", and for a typed character the character
//   itself ("a", "你", "é") except the blank, which is "space".
// Modifiers come first in the order ctrl+, alt+, shift+, super+, hyper+,
// meta+: "alt+a", "ctrl+left", "alt+backspace", "shift+enter" (where the
// terminal reports it). Caps Lock and Num Lock are never part of the name.
// `text` is what the key types into a text field: the character for an
// unmodified character key (" " for space), empty for every other key.
struct KeyMsg {
  std::string name;
  std::string text;

  const std::string& String() const { return name; }
  bool operator==(const KeyMsg&) const = default;
};

enum class MouseButton {
  kNone,
  kLeft,
  kMiddle,
  kRight,
  kWheelUp,
  kWheelDown,
  kWheelLeft,
  kWheelRight,
  kBackward,
  kForward,
};

enum class MouseAction { kPress, kRelease, kMotion };

// A mouse report. Cells are counted from 0 at the top-left corner. A wheel
// turn is a press of a wheel button; motion is reported while a button is
// held (button kNone when the terminal reports motion without one).
struct MouseMsg {
  int x = 0;
  int y = 0;
  MouseButton button = MouseButton::kNone;
  MouseAction action = MouseAction::kPress;
  bool shift = false;
  bool alt = false;
  bool ctrl = false;

  bool IsWheel() const {
    return button == MouseButton::kWheelUp || button == MouseButton::kWheelDown ||
           button == MouseButton::kWheelLeft || button == MouseButton::kWheelRight;
  }
  bool operator==(const MouseMsg&) const = default;
};

// Text pasted while bracketed paste was on, as one event (line breaks kept).
struct PasteMsg {
  std::string text;
  bool operator==(const PasteMsg&) const = default;
};

// The terminal's answer to a mode query (DECRQM): `mode` is the mode's
// number, `dec` tells a DEC private mode ("CSI ? mode $ p") from an ANSI one,
// and `value` is 0 not recognised, 1 set, 2 reset, 3 permanently set,
// 4 permanently reset.
struct ModeReportMsg {
  int mode = 0;
  int value = 0;
  bool dec = true;
  bool operator==(const ModeReportMsg&) const = default;
};

// The terminal's answer to the progressive keyboard protocol query (CSI ? u):
// the enhancement flags in force. Only terminals with the protocol answer.
struct KeyboardFlagsMsg {
  int flags = 0;
  bool operator==(const KeyboardFlagsMsg&) const = default;
};

// A cursor position report (CSI row ; column R), the answer to CSI 6 n;
// both counted from 1. Modified F3 is sent the same way with row 1 (CSI 1 ;
// modifiers R): CursorReportAsKey tells it apart where no report is due.
struct CursorPositionMsg {
  int row = 0;
  int column = 0;
  bool operator==(const CursorPositionMsg&) const = default;
};

// The answer to the primary device attributes query (CSI c), which every
// terminal gives: CSI ? attributes c.
struct DeviceAttributesMsg {
  bool operator==(const DeviceAttributesMsg&) const = default;
};

// XTerm's answer to a key modifier options query (CSI ? resource m):
// CSI > resource ; value m. Resource 4 is modifyOtherKeys.
struct KeyModifierOptionsMsg {
  int resource = 0;
  int value = 0;
  bool operator==(const KeyModifierOptionsMsg&) const = default;
};

// A sequence the decoder recognised as one unit but does not understand.
struct UnknownMsg {
  std::string bytes;
  bool operator==(const UnknownMsg&) const = default;
};

}  // namespace vantler::tui
