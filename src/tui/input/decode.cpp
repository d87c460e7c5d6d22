// Terminal input decoder. Control sequences are split by the ECMA-48 byte
// classes (CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, final
// 0x40-0x7E; SS3: one final byte; OSC/DCS/APC/PM/SOS: strings up to BEL or
// ESC \), then the complete sequence is interpreted; anything not understood
// comes back whole as UnknownMsg.
#include "tui/input/decode.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace vantler::tui {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

Decoded Key(size_t consumed, std::string name, std::string text = {}) {
  return {consumed, KeyMsg{std::move(name), std::move(text)}};
}

Decoded Unknown(std::string_view bytes) { return {bytes.size(), UnknownMsg{std::string(bytes)}}; }

Decoded NeedMore() { return {0, std::monostate{}}; }

// Names of the C0 control bytes as keys.
std::string ControlName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x09:
      return "tab";
    case 0x0d:
      return "enter";
    case 0x1b:
      return "esc";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    case 0x7f:
      return "backspace";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

constexpr std::string_view kReplacement = "\xef\xbf\xbd";
constexpr char32_t kEightBitMetaEnter = 0x8D;

// The replacement character for `consumed` bytes that are not valid UTF-8.
Decoded Replacement(size_t consumed, bool alt) {
  if (alt) return Key(consumed, "alt+" + std::string(kReplacement));
  return Key(consumed, std::string(kReplacement), std::string(kReplacement));
}

// A typed character at bytes[alt ? 1 : 0], with alt when it followed an ESC.
// A byte that is not valid UTF-8, or a character still cut short at a
// flush, stands alone as U+FFFD.
Decoded Rune(std::string_view bytes, bool flush, bool alt) {
  const size_t offset = alt ? 1 : 0;
  const std::string_view rest = bytes.substr(offset);
  char32_t cp;
  const int length = text::DecodeUTF8Partial(reinterpret_cast<const unsigned char*>(rest.data()),
                                             rest.size(), &cp);
  if (length < 0 && !flush) return NeedMore();
  if (length <= 0) return Replacement(offset + 1, alt);
  // XTerm's 8-bit meta mode sends Alt+Enter as CR with the high bit set.
  if (cp == kEightBitMetaEnter && !alt) return Key(static_cast<size_t>(length), "alt+enter");
  std::string text(rest.substr(0, static_cast<size_t>(length)));
  std::string name = text == " " ? "space" : text;
  if (alt) return Key(offset + static_cast<size_t>(length), "alt+" + name);
  return Key(static_cast<size_t>(length), std::move(name), std::move(text));
}

// CSI parameters: fields split at ';', each field's sub-parameters at ':'
// ("97:65;2" is {{97, 65}, {2}}); an empty one is 0.
using Params = std::vector<std::vector<int>>;

// False when a parameter holds bytes other than digits, ';' and ':'
// (private markers etc.).
bool ParseParams(std::string_view params, Params& out) {
  out.clear();
  if (params.empty()) return true;
  out.emplace_back();
  size_t start = 0;
  while (true) {
    size_t end = params.find_first_of(";:", start);
    std::string_view field =
        params.substr(start, end == std::string_view::npos ? end : end - start);
    int value = 0;
    if (!field.empty()) {
      auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
      if (ec != std::errc() || ptr != field.data() + field.size()) return false;
    }
    out.back().push_back(value);
    if (end == std::string_view::npos) return true;
    if (params[end] == ';') out.emplace_back();
    start = end + 1;
  }
}

// Parameter `field` (sub-parameter `sub`), or `fallback` when absent or 0.
int Param(const Params& p, size_t field, size_t sub, int fallback) {
  if (field >= p.size() || sub >= p[field].size() || p[field][sub] == 0) return fallback;
  return p[field][sub];
}

// Modifier bits of a modifier parameter (1 + bits): shift 1, alt 2, ctrl 4,
// super 8, hyper 16, meta 32. Caps Lock (64) and Num Lock (128) are states,
// not modifiers of the key, and are dropped.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kSuper = 8, kHyper = 16, kMeta = 32;

int ModifierBits(int param) { return param <= 1 ? 0 : (param - 1) & 63; }

std::string ModifierPrefix(int bits) {
  std::string prefix;
  if (bits & kCtrl) prefix += "ctrl+";
  if (bits & kAlt) prefix += "alt+";
  if (bits & kShift) prefix += "shift+";
  if (bits & kSuper) prefix += "super+";
  if (bits & kHyper) prefix += "hyper+";
  if (bits & kMeta) prefix += "meta+";
  return prefix;
}

// A release reported by the progressive keyboard protocol (event type 3 in
// the modifier field's second sub-parameter) makes no key press.
bool IsRelease(const Params& p) { return Param(p, 1, 1, 1) == 3; }

std::string TildeKeyName(int code) {
  switch (code) {
    case 1:
    case 7:
      return "home";
    case 2:
      return "insert";
    case 3:
      return "delete";
    case 4:
    case 8:
      return "end";
    case 5:
      return "pgup";
    case 6:
      return "pgdown";
    case 11:
      return "f1";
    case 12:
      return "f2";
    case 13:
      return "f3";
    case 14:
      return "f4";
    case 15:
      return "f5";
    case 17:
      return "f6";
    case 18:
      return "f7";
    case 19:
      return "f8";
    case 20:
      return "f9";
    case 21:
      return "f10";
    case 23:
      return "f11";
    case 24:
      return "f12";
    default:
      return "";
  }
}

std::string LetterKeyName(char final_byte) {
  switch (final_byte) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    case 'P':
      return "f1";
    case 'Q':
      return "f2";
    case 'R':
      return "f3";
    case 'S':
      return "f4";
    default:
      return "";
  }
}

// Names of the keys that the progressive keyboard protocol reports by code
// point: the legacy control keys, and the keypad and function keys it gives
// numbers in the private use area. Empty for a printable character.
std::string FunctionalKeyName(int code) {
  switch (code) {
    case 9:
      return "tab";
    case 13:
    case 57414:  // keypad enter
      return "enter";
    case 27:
      return "esc";
    case 8:
    case 127:
      return "backspace";
    case 57417:
      return "left";
    case 57418:
      return "right";
    case 57419:
      return "up";
    case 57420:
      return "down";
    case 57421:
      return "pgup";
    case 57422:
      return "pgdown";
    case 57423:
      return "home";
    case 57424:
      return "end";
    case 57425:
      return "insert";
    case 57426:
      return "delete";
    default:
      if (code >= 57376 && code <= 57398) {
        std::string name = "f";
        return name.append(std::to_string(code - 57376 + 13));
      }
      return "";
  }
}

// The character a keypad key types (0 for other keys).
char32_t KeypadCharacter(int code) {
  // KP_0..KP_9, decimal, divide, multiply, subtract, add, (enter), equal, separator.
  static constexpr std::string_view kKeypad("0123456789./*-+\0=,", 18);
  if (code < 57399 || code >= 57399 + static_cast<int>(kKeypad.size())) return 0;
  return static_cast<unsigned char>(kKeypad[static_cast<size_t>(code - 57399)]);
}

// Keys that are modifiers or locks themselves (reported only when the
// terminal is asked for every key): they make no key press.
bool IsModifierKey(int code) {
  return (code >= 57358 && code <= 57363) || (code >= 57441 && code <= 57452);
}

bool IsPrintable(int code) {
  return code >= 32 && code != 127 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) &&
         !(code >= 0xe000 && code <= 0xf8ff);
}

// A key given by its code point with a modifier parameter (CSI u,
// modifyOtherKeys). `shifted` is the shifted character where the terminal
// reports it (0 otherwise).
Decoded CodepointKey(size_t consumed, int code, int shifted, int modifiers,
                     std::string_view whole) {
  if (IsModifierKey(code)) return {consumed, std::monostate{}};
  if (char32_t keypad = KeypadCharacter(code)) code = static_cast<int>(keypad);
  int bits = ModifierBits(modifiers);
  std::string name = FunctionalKeyName(code);
  if (!name.empty()) return Key(consumed, ModifierPrefix(bits) + name);
  if (!IsPrintable(code)) return Unknown(whole);
  if (code == ' ') {
    return bits == 0 ? Key(consumed, "space", " ") : Key(consumed, ModifierPrefix(bits) + "space");
  }
  const bool letter = code < 0x80 && std::isalpha(code);
  if ((bits & ~kShift) == 0) {
    // A character typed with or without shift is the character itself.
    if (bits == kShift) code = shifted ? shifted : (letter ? std::toupper(code) : code);
    if (!IsPrintable(code)) return Unknown(whole);
    std::string text;
    text::AppendUTF8(text, static_cast<char32_t>(code));
    return Key(consumed, text, text);
  }
  // With other modifiers the key is named by its unshifted letter
  // ("ctrl+c" whether or not the terminal sent 'C').
  if (letter) code = std::tolower(code);
  std::string base;
  text::AppendUTF8(base, static_cast<char32_t>(code));
  return Key(consumed, ModifierPrefix(bits) + base);
}

MouseButton ButtonFromCode(int code, MouseAction& action) {
  int base = code & 0b11;
  if (code & 128) {  // buttons 8 to 11
    return base == 0   ? MouseButton::kBackward
           : base == 1 ? MouseButton::kForward
                       : MouseButton::kNone;
  }
  if (code & 64) {
    switch (base) {
      case 0:
        return MouseButton::kWheelUp;
      case 1:
        return MouseButton::kWheelDown;
      case 2:
        return MouseButton::kWheelLeft;
      default:
        return MouseButton::kWheelRight;
    }
  }
  switch (base) {
    case 0:
      return MouseButton::kLeft;
    case 1:
      return MouseButton::kMiddle;
    case 2:
      return MouseButton::kRight;
    default:
      // X10 reports a release as button 3 without saying which one.
      if (action == MouseAction::kPress) action = MouseAction::kRelease;
      return MouseButton::kNone;
  }
}

MouseMsg MakeMouse(int code, int x, int y, bool release) {
  MouseMsg m;
  m.action = release ? MouseAction::kRelease : MouseAction::kPress;
  if (code & 32) m.action = MouseAction::kMotion;
  m.button = ButtonFromCode(code, m.action);
  m.shift = code & 4;
  m.alt = code & 8;
  m.ctrl = code & 16;
  m.x = x < 0 ? 0 : x;
  m.y = y < 0 ? 0 : y;
  return m;
}

// DECRQM reply: CSI ? mode ; state $ y (CSI mode ; state $ y for ANSI modes).
Decoded ModeReport(std::string_view whole, std::string_view params) {
  const bool dec_private = params.starts_with('?');
  Params p;
  if (!ParseParams(params.substr(dec_private ? 1 : 0), p) || p.size() != 2) return Unknown(whole);
  return {whole.size(), ModeReportMsg{.mode = p[0][0], .value = p[1][0], .dec = dec_private}};
}

// Interprets a complete CSI sequence `whole` = ESC [ params intermediates final.
Decoded InterpretCsi(std::string_view whole, std::string_view params,
                     std::string_view intermediates, char final_byte) {
  Params p;
  // SGR mouse: CSI < b ; x ; y M|m
  if (!params.empty() && params[0] == '<' && (final_byte == 'M' || final_byte == 'm') &&
      intermediates.empty()) {
    if (!ParseParams(params.substr(1), p) || p.size() != 3) return Unknown(whole);
    return {whole.size(),
            MakeMouse(p[0][0], Param(p, 1, 0, 0) - 1, Param(p, 2, 0, 0) - 1, final_byte == 'm')};
  }
  if (intermediates == "$" && final_byte == 'y') return ModeReport(whole, params);
  // Keyboard protocol flags: CSI ? flags u
  if (params.starts_with('?') && final_byte == 'u' && intermediates.empty()) {
    if (!ParseParams(params.substr(1), p) || p.size() != 1) return Unknown(whole);
    return {whole.size(), KeyboardFlagsMsg{p[0][0]}};
  }
  // Device attributes: CSI ? attributes c
  if (params.starts_with('?') && final_byte == 'c' && intermediates.empty()) {
    return {whole.size(), DeviceAttributesMsg{}};
  }
  // Key modifier options: CSI > resource ; value m
  if (params.starts_with('>') && final_byte == 'm' && intermediates.empty()) {
    if (!ParseParams(params.substr(1), p) || p.empty() || p.size() > 2) return Unknown(whole);
    return {whole.size(), KeyModifierOptionsMsg{p[0][0], Param(p, 1, 0, 0)}};
  }
  if (!intermediates.empty() || !ParseParams(params, p)) return Unknown(whole);
  // Cursor position report, or modified F3 (CSI 1 ; modifiers R).
  if (final_byte == 'R' && p.size() == 2 && p[0].size() == 1 && p[1].size() == 1) {
    return {whole.size(), CursorPositionMsg{p[0][0], p[1][0]}};
  }
  if (IsRelease(p)) return {whole.size(), std::monostate{}};
  const int modifiers = Param(p, 1, 0, 1);
  switch (final_byte) {
    case 'I':
    case 'O':  // focus in / out
      if (params.empty()) return {whole.size(), std::monostate{}};
      break;
    case 'Z':
      if (params.empty()) return Key(whole.size(), "shift+tab");
      break;
    case 'u':  // CSI code[:shifted[:base]] ; modifiers[:event] [; text] u
      if (!p.empty()) {
        return CodepointKey(whole.size(), p[0][0], Param(p, 0, 1, 0), modifiers, whole);
      }
      break;
    case '~':
      // modifyOtherKeys: CSI 27 ; modifiers ; code ~
      if (p.size() >= 3 && p[0][0] == 27) {
        return CodepointKey(whole.size(), p[2][0], 0, modifiers, whole);
      }
      if (!p.empty()) {
        std::string name = TildeKeyName(p[0][0]);
        if (!name.empty()) return Key(whole.size(), ModifierPrefix(ModifierBits(modifiers)) + name);
      }
      break;
    default: {
      std::string name = LetterKeyName(final_byte);
      if (!name.empty() && (p.empty() || p[0][0] <= 1)) {
        return Key(whole.size(), ModifierPrefix(ModifierBits(modifiers)) + name);
      }
    }
  }
  return Unknown(whole);
}

// ESC [ ...: finds the end by byte classes.
Decoded DecodeCsi(std::string_view bytes, bool flush) {
  size_t i = 2;
  // Legacy X10 mouse: ESC [ M and three raw bytes.
  if (bytes.size() >= 3 && bytes[2] == 'M') {
    if (bytes.size() < 6) return flush ? Unknown(bytes) : NeedMore();
    auto raw = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    int code = raw(3) - 32;
    MouseMsg m = MakeMouse(code < 0 ? 0 : code, raw(4) - 33, raw(5) - 33, false);
    return {6, m};
  }
  size_t params_end = i;
  while (params_end < bytes.size() && bytes[params_end] >= 0x30 && bytes[params_end] <= 0x3f) {
    ++params_end;
  }
  size_t inter_end = params_end;
  while (inter_end < bytes.size() && bytes[inter_end] >= 0x20 && bytes[inter_end] <= 0x2f) {
    ++inter_end;
  }
  if (inter_end >= bytes.size()) {
    if (!flush) return NeedMore();
    if (bytes.size() == 2) return Key(2, "alt+[");
    return Unknown(bytes);
  }
  unsigned char final_byte = bytes[inter_end];
  if (final_byte < 0x40 || final_byte > 0x7e) {
    // Broken sequence: give back what came before the offending byte.
    return Unknown(bytes.substr(0, inter_end));
  }
  std::string_view whole = bytes.substr(0, inter_end + 1);
  return InterpretCsi(whole, bytes.substr(2, params_end - 2),
                      bytes.substr(params_end, inter_end - params_end),
                      static_cast<char>(final_byte));
}

// ESC O x: SS3 keys.
Decoded DecodeSs3(std::string_view bytes, bool flush) {
  if (bytes.size() < 3) return flush ? Key(2, "alt+O") : NeedMore();
  std::string name = LetterKeyName(bytes[2]);
  if (!name.empty()) return Key(3, std::move(name));
  if (bytes[2] == 'M') return Key(3, "enter");  // keypad enter
  return Unknown(bytes.substr(0, 3));
}

// OSC, DCS, SOS, PM, APC: a string ended by BEL or ST (ESC \).
Decoded DecodeString(std::string_view bytes, bool flush) {
  for (size_t i = 2; i < bytes.size(); ++i) {
    if (bytes[i] == '\a') return Unknown(bytes.substr(0, i + 1));
    if (bytes[i] == kEsc) {
      if (i + 1 >= bytes.size()) break;
      if (bytes[i + 1] == '\\') return Unknown(bytes.substr(0, i + 2));
      return Unknown(bytes.substr(0, i));  // cut short by a new sequence
    }
  }
  return flush ? Unknown(bytes) : NeedMore();
}

Decoded DecodePaste(std::string_view bytes) {
  size_t end = bytes.find(kPasteEnd, kPasteStart.size());
  if (end == std::string_view::npos) return NeedMore();
  std::string text(bytes.substr(kPasteStart.size(), end - kPasteStart.size()));
  return {end + kPasteEnd.size(), PasteMsg{std::move(text)}};
}

Decoded DecodeEscape(std::string_view bytes, bool flush) {
  if (bytes.size() == 1) return flush ? Key(1, "esc") : NeedMore();
  if (bytes.starts_with(kPasteStart)) return DecodePaste(bytes);
  // A prefix of the paste start might still become one.
  if (kPasteStart.starts_with(bytes) && !flush) return NeedMore();
  unsigned char next = bytes[1];
  switch (next) {
    case '[':
      return DecodeCsi(bytes, flush);
    case 'O':
      return DecodeSs3(bytes, flush);
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      return DecodeString(bytes, flush);
    default:
      break;
  }
  if (next == kEsc) {
    // ESC ESC: alt+esc only when nothing follows that would start a sequence.
    if (bytes.size() == 2) return flush ? Key(2, "alt+esc") : NeedMore();
    return Key(1, "esc");
  }
  if (next < 0x20 || next == 0x7f) {
    std::string name = ControlName(next);
    if (name.starts_with("ctrl+")) return Key(2, "ctrl+alt+" + name.substr(5));
    return Key(2, "alt+" + name);
  }
  return Rune(bytes, flush, /*alt=*/true);
}

}  // namespace

std::optional<KeyMsg> CursorReportAsKey(const CursorPositionMsg& report) {
  if (report.row != 1) return std::nullopt;
  return KeyMsg{ModifierPrefix(ModifierBits(report.column)) + "f3", ""};
}

Decoded Decode(std::string_view bytes, bool flush) {
  if (bytes.empty()) return NeedMore();
  unsigned char c = bytes[0];
  if (c == kEsc) return DecodeEscape(bytes, flush);
  if (c < 0x20 || c == 0x7f) return Key(1, ControlName(c));
  return Rune(bytes, flush, /*alt=*/false);
}

}  // namespace vantler::tui
