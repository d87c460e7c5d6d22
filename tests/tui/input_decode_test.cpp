// The input decoder: a table of byte sequences and the events they make,
// each also fed in two reads split at every position (a split must never
// change the result), plus the lone ESC, broken bytes and paste cases.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "text/runes.hpp"
#include "text/utf8.hpp"
#include "tui/components/textarea.hpp"
#include "tui/input/decode.hpp"

namespace vantler::tui {
namespace {

// Feeds reads to the decoder the way the runtime does: decode what is
// complete after each read, then flush what is left (the ESC wait ran out).
std::vector<InputEvent> DecodeReads(const std::vector<std::string>& reads) {
  std::vector<InputEvent> events;
  std::string pending;
  auto drain = [&](bool flush) {
    while (!pending.empty()) {
      Decoded d = Decode(pending, flush);
      if (d.consumed == 0) break;
      EXPECT_LE(d.consumed, pending.size());
      if (!std::holds_alternative<std::monostate>(d.event)) events.push_back(d.event);
      pending.erase(0, d.consumed);
    }
  };
  for (const std::string& read : reads) {
    pending += read;
    drain(false);
  }
  drain(true);
  return events;
}

InputEvent K(std::string name, std::string text = "") {
  return KeyMsg{std::move(name), std::move(text)};
}
InputEvent R(std::string rune) { return KeyMsg{rune, rune}; }

MouseMsg Mouse(int x, int y, MouseButton button, MouseAction action) {
  MouseMsg m;
  m.x = x;
  m.y = y;
  m.button = button;
  m.action = action;
  return m;
}

std::string Describe(const InputEvent& e) {
  if (auto* k = std::get_if<KeyMsg>(&e)) return "key{" + k->name + "|" + k->text + "}";
  if (auto* m = std::get_if<MouseMsg>(&e)) {
    return "mouse{" + std::to_string(m->x) + "," + std::to_string(m->y) + " b" +
           std::to_string(static_cast<int>(m->button)) + " a" +
           std::to_string(static_cast<int>(m->action)) + (m->ctrl ? " ctrl" : "") + "}";
  }
  if (auto* p = std::get_if<PasteMsg>(&e)) return "paste{" + p->text + "}";
  if (auto* r = std::get_if<ModeReportMsg>(&e)) {
    return "mode{" + std::string(r->dec ? "?" : "") + std::to_string(r->mode) + "=" +
           std::to_string(r->value) + "}";
  }
  if (auto* u = std::get_if<UnknownMsg>(&e)) return "unknown{" + u->bytes.substr(1) + "}";
  if (auto* f = std::get_if<KeyboardFlagsMsg>(&e)) return "flags{" + std::to_string(f->flags) + "}";
  if (auto* c = std::get_if<CursorPositionMsg>(&e)) {
    return "cursor{" + std::to_string(c->row) + "," + std::to_string(c->column) + "}";
  }
  if (std::get_if<DeviceAttributesMsg>(&e)) return "attributes";
  if (auto* o = std::get_if<KeyModifierOptionsMsg>(&e)) {
    return "modifiers{" + std::to_string(o->resource) + "=" + std::to_string(o->value) + "}";
  }
  return "none";
}

std::string DescribeAll(const std::vector<InputEvent>& events) {
  std::string out;
  for (const auto& e : events) out += Describe(e) + " ";
  return out;
}

struct Case {
  std::string bytes;
  std::vector<InputEvent> want;
};

const std::vector<Case>& Table() {
  static const std::vector<Case> cases = {
      {"a", {R("a")}},
      {"A", {R("A")}},
      {" ", {K("space", " ")}},
      {"你", {R("你")}},
      {"é🎉", {R("é"), R("🎉")}},
      {"\r", {K("enter")}},
      {"\t", {K("tab")}},
      {"\x7f", {K("backspace")}},
      {"\x08", {K("ctrl+h")}},
      {"\x01", {K("ctrl+a")}},
      {"\x03", {K("ctrl+c")}},
      {"\x04", {K("ctrl+d")}},
      {"\x0a", {K("ctrl+j")}},
      {"\x15", {K("ctrl+u")}},
      {"\x17", {K("ctrl+w")}},
      {"\x1a", {K("ctrl+z")}},
      {std::string("\0", 1), {K("ctrl+@")}},
      {"\x1f", {K("ctrl+_")}},
      {"\x1b", {K("esc")}},
      {"\x1b\x1b", {K("alt+esc")}},
      {"\x1b"
       "a",
       {K("alt+a")}},
      {"\x1b"
       "b",
       {K("alt+b")}},
      {"\x1b"
       "f",
       {K("alt+f")}},
      {"\x1b"
       " ",
       {K("alt+space")}},
      {"\x1b\x7f", {K("alt+backspace")}},
      {"\x1b\r", {K("alt+enter")}},
      {"\xc2\x8d", {K("alt+enter")}},  // XTerm's 8-bit meta mode: CR with bit 8 set
      {"\x1b\x01", {K("ctrl+alt+a")}},
      {"\x1b你", {K("alt+你")}},
      {"\x1b[A", {K("up")}},
      {"\x1b[B", {K("down")}},
      {"\x1b[C", {K("right")}},
      {"\x1b[D", {K("left")}},
      {"\x1bOA", {K("up")}},
      {"\x1b[H", {K("home")}},
      {"\x1b[F", {K("end")}},
      {"\x1b[1~", {K("home")}},
      {"\x1b[4~", {K("end")}},
      {"\x1bOH", {K("home")}},
      {"\x1b[2~", {K("insert")}},
      {"\x1b[3~", {K("delete")}},
      {"\x1b[5~", {K("pgup")}},
      {"\x1b[6~", {K("pgdown")}},
      {"\x1b[Z", {K("shift+tab")}},
      {"\x1bOP", {K("f1")}},
      {"\x1bOS", {K("f4")}},
      {"\x1b[15~", {K("f5")}},
      {"\x1b[24~", {K("f12")}},
      {"\x1b[1;5D", {K("ctrl+left")}},
      {"\x1b[1;3D", {K("alt+left")}},
      {"\x1b[1;3C", {K("alt+right")}},
      {"\x1b[1;2A", {K("shift+up")}},
      {"\x1b[1;5H", {K("ctrl+home")}},
      {"\x1b[3;3~", {K("alt+delete")}},
      // Keys by code point: the progressive keyboard protocol (CSI u) and
      // xterm's modifyOtherKeys (CSI 27 ; modifiers ; code ~).
      {"\x1b[13;2u", {K("shift+enter")}},
      {"\x1b[27;2;13~", {K("shift+enter")}},
      {"\x1b[13u", {K("enter")}},
      {"\x1b[13;3u", {K("alt+enter")}},
      {"\x1b[27;3;13~", {K("alt+enter")}},
      {"\x1b[13;5u", {K("ctrl+enter")}},
      {"\x1b[13;66u", {K("shift+enter")}},    // Caps Lock on
      {"\x1b[13;130u", {K("shift+enter")}},   // Num Lock on
      {"\x1b[13;2:1u", {K("shift+enter")}},   // press event
      {"\x1b[13;2:2u", {K("shift+enter")}},   // repeat
      {"\x1b[13;2:3u", {}},                   // release
      {"\x1b[57414;2u", {K("shift+enter")}},  // keypad enter
      {"\x1b[99;5u", {K("ctrl+c")}},
      {"\x1b[100;5u", {K("ctrl+d")}},
      {"\x1b[99;133u", {K("ctrl+c")}},  // Num Lock on
      {"\x1b[99;69u", {K("ctrl+c")}},   // Caps Lock on
      {"\x1b[27;5;99~", {K("ctrl+c")}},
      {"\x1b[27;5;100~", {K("ctrl+d")}},
      {"\x1b[27;5;67~", {K("ctrl+c")}},
      {"\x1b[27;6;67~", {K("ctrl+shift+c")}},
      {"\x1b[99;6u", {K("ctrl+shift+c")}},
      {"\x1b[106;5u", {K("ctrl+j")}},
      {"\x1b[97;5u", {K("ctrl+a")}},
      {"\x1b[97;3u", {K("alt+a")}},
      {"\x1b[97;7u", {K("ctrl+alt+a")}},
      {"\x1b[97;9u", {K("super+a")}},
      {"\x1b[97;17u", {K("hyper+a")}},
      {"\x1b[97;33u", {K("meta+a")}},
      {"\x1b[97;64u", {K("ctrl+alt+shift+super+hyper+meta+a")}},
      {"\x1b[97u", {R("a")}},
      {"\x1b[97;2u", {R("A")}},
      {"\x1b[49:33;2u", {R("!")}},  // the shifted key given
      {"\x1b[27;2;33~", {R("!")}},
      {"\x1b[32;5u", {K("ctrl+space")}},
      {"\x1b[32u", {K("space", " ")}},
      {"\x1b[27u", {K("esc")}},
      {"\x1b[27;3u", {K("alt+esc")}},
      {"\x1b[9;2u", {K("shift+tab")}},
      {"\x1b[127;5u", {K("ctrl+backspace")}},
      {"\x1b[27;5;9~", {K("ctrl+tab")}},
      {"\x1b[20320;3u", {K("alt+你")}},
      {"\x1b[57399u", {R("0")}},
      {"\x1b[57413u", {R("+")}},
      {"\x1b[57417;5u", {K("ctrl+left")}},
      {"\x1b[57376u", {K("f13")}},
      {"\x1b[57441;2u", {}},                         // shift on its own
      {"\x1b[1;5:3D", {}},                           // release of ctrl+left
      {"\x1b[55296u", {UnknownMsg{"\x1b[55296u"}}},  // a surrogate
      {"\x1b[1114112u", {UnknownMsg{"\x1b[1114112u"}}},
      {"\x1b[27;5;57344~", {UnknownMsg{"\x1b[27;5;57344~"}}},
      // The keyboard protocol's answer to its query.
      {"\x1b[?1u", {KeyboardFlagsMsg{1}}},
      {"\x1b[?0u", {KeyboardFlagsMsg{0}}},
      {"\x1b[I\x1b[O", {}},  // focus reports make no event
      {"\x1b[<0;10;5M", {Mouse(9, 4, MouseButton::kLeft, MouseAction::kPress)}},
      {"\x1b[<0;10;5m", {Mouse(9, 4, MouseButton::kLeft, MouseAction::kRelease)}},
      {"\x1b[<64;1;1M", {Mouse(0, 0, MouseButton::kWheelUp, MouseAction::kPress)}},
      {"\x1b[<65;300;2M", {Mouse(299, 1, MouseButton::kWheelDown, MouseAction::kPress)}},
      {"\x1b[<32;3;4M", {Mouse(2, 3, MouseButton::kLeft, MouseAction::kMotion)}},
      {"\x1b[<2;1;1M", {Mouse(0, 0, MouseButton::kRight, MouseAction::kPress)}},
      {"\x1b[M !!", {Mouse(0, 0, MouseButton::kLeft, MouseAction::kPress)}},
      {"\x1b[M`*+", {Mouse(9, 10, MouseButton::kWheelUp, MouseAction::kPress)}},
      {"\x1b[M#!!", {Mouse(0, 0, MouseButton::kNone, MouseAction::kRelease)}},
      {"\x1b[200~hello\nworld\x1b[201~", {PasteMsg{"hello\nworld"}}},
      {"\x1b[200~\x1b[A\x03\x1b[201~x", {PasteMsg{"\x1b[A\x03"}, R("x")}},
      {"\x1b[200~\x1b[201~", {PasteMsg{""}}},
      // Answers to mode queries are reports, never keys.
      {"\x1b[?2027;1$y", {ModeReportMsg{2027, 1, true}}},
      {"\x1b[?2027;0$yx", {ModeReportMsg{2027, 0, true}, R("x")}},
      {"\x1b[4;2$y", {ModeReportMsg{4, 2, false}}},
      {"\x1b[?2027$y", {UnknownMsg{"\x1b[?2027$y"}}},
      {"\x1b[?2027;1;3$y", {UnknownMsg{"\x1b[?2027;1;3$y"}}},
      // Unknown and broken input: kept whole, never dropped, never a crash.
      {"\x1b[99x", {UnknownMsg{"\x1b[99x"}}},
      // The terminal's answers to the runtime's questions.
      {"\x1b[?1;2c", {DeviceAttributesMsg{}}},
      {"\x1b[?62;22;52c", {DeviceAttributesMsg{}}},
      {"\x1b[>1;10;0c", {UnknownMsg{"\x1b[>1;10;0c"}}},  // secondary attributes: not asked
      {"\x1b[5;12R", {CursorPositionMsg{5, 12}}},
      {"\x1b[1;3R", {CursorPositionMsg{1, 3}}},  // or alt+f3: the runtime tells
      {"\x1b[>4;2m", {KeyModifierOptionsMsg{4, 2}}},
      {"\x1b[>4m", {KeyModifierOptionsMsg{4, 0}}},
      {"\x1b]11;rgb:0000/0000/0000\x07", {UnknownMsg{"\x1b]11;rgb:0000/0000/0000\x07"}}},
      {"\x1b]0;t\x1b\\a", {UnknownMsg{"\x1b]0;t\x1b\\"}, R("a")}},
      {"\x1bP1$r\x1b\\", {UnknownMsg{"\x1bP1$r\x1b\\"}}},
      {"\x1b[", {K("alt+[")}},
      {"\x1b[1;", {UnknownMsg{"\x1b[1;"}}},
      {"\x1b[1\x01", {UnknownMsg{"\x1b[1"}, K("ctrl+a")}},
      {"\xff", {R("\xef\xbf\xbd")}},
      {"\xc3(", {R("\xef\xbf\xbd"), R("(")}},
      // A character still cut short when the wait runs out: each byte stands
      // alone, by the program's one rule for bytes that are not UTF-8.
      {"\xe4\xbd", {R("\xef\xbf\xbd"), R("\xef\xbf\xbd")}},
      {"\xed\xa0\x80", {R("\xef\xbf\xbd"), R("\xef\xbf\xbd"), R("\xef\xbf\xbd")}},
  };
  return cases;
}

TEST(InputDecode, TableInOneRead) {
  for (const Case& c : Table()) {
    EXPECT_EQ(DescribeAll(DecodeReads({c.bytes})), DescribeAll(c.want))
        << "input " << Describe(UnknownMsg{"x" + c.bytes});
  }
}

TEST(InputDecode, TableSplitAtEveryPosition) {
  for (const Case& c : Table()) {
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      // The lone ESC and the cut CSI cases mean something else once the
      // rest arrives, so they are checked whole only.
      if (c.bytes == "\x1b\x1b" || c.bytes == "\x1b[") continue;
      auto got = DecodeReads({c.bytes.substr(0, cut), c.bytes.substr(cut)});
      EXPECT_EQ(DescribeAll(got), DescribeAll(c.want))
          << "input " << Describe(UnknownMsg{"x" + c.bytes}) << " cut at " << cut;
    }
  }
}

TEST(InputDecode, LoneEscWaitsUntilFlushed) {
  EXPECT_EQ(Decode("\x1b", false).consumed, 0u);
  Decoded later = Decode("\x1b", true);
  EXPECT_EQ(later.consumed, 1u);
  EXPECT_EQ(Describe(later.event), "key{esc|}");
  // A sequence that arrives before the wait runs out is one key.
  EXPECT_EQ(DescribeAll(DecodeReads({"\x1b", "[A"})), "key{up|} ");
}

TEST(InputDecode, UnfinishedPasteIsNeverFlushed) {
  EXPECT_EQ(Decode("\x1b[200~abc", true).consumed, 0u);
  EXPECT_EQ(Decode("\x1b[200~abc\x1b[201", true).consumed, 0u);
}

TEST(InputDecode, CutUtf8WaitsForItsRest) {
  EXPECT_EQ(Decode("\xe4\xbd", false).consumed, 0u);
  EXPECT_EQ(Decode("\xf0\x9f\x8e", false).consumed, 0u);
}

// Every reader of UTF-8 in the program follows one rule for bytes that are
// not valid UTF-8: the shared decoder, the rune counter, the input decoder
// and the text area agree on random bytes.
TEST(InputDecode, EveryUtf8ReaderAgreesOnInvalidBytes) {
  const std::string pool[] = {"a",        "é",        "你",       "🎉",    "\xc3",
                              "\xe4",     "\xbd",     "\xf0",     "\x9f", "\x80",
                              "\xed\xa0", "\xe0\x80", "\xf4\x90", "\xff", "\xc0"};
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const int pieces = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < pieces; ++i) bytes += pool[random() % std::size(pool)];
    // The shared decoder: one character per valid sequence, else one byte.
    std::string want;
    size_t count = 0;
    for (size_t at = 0; at < bytes.size(); ++count) {
      char32_t cp = 0xFFFD;
      const int n = text::DecodeUTF8(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                                     bytes.size() - at, &cp);
      if (n == 0) cp = 0xFFFD;
      text::AppendUTF8(want, cp);
      at += n > 0 ? static_cast<size_t>(n) : 1;
    }
    EXPECT_EQ(text::CountRunes(bytes), count);
    std::string typed;
    for (std::string_view rest = bytes; !rest.empty();) {
      const Decoded d = Decode(rest, /*flush=*/true);
      ASSERT_GT(d.consumed, 0u);
      typed += std::get<KeyMsg>(d.event).text;
      rest.remove_prefix(d.consumed);
    }
    EXPECT_EQ(typed, want);
    TextArea area;
    area.SetCharLimit(0);
    area.InsertString(bytes);
    EXPECT_EQ(area.Value(), want);
  }
}

TEST(InputDecode, KeyTextIsWhatTheKeyTypes) {
  EXPECT_EQ(std::get<KeyMsg>(Decode("x").event).text, "x");
  EXPECT_EQ(std::get<KeyMsg>(Decode(" ").event).String(), "space");
  EXPECT_EQ(std::get<KeyMsg>(Decode(" ").event).text, " ");
  EXPECT_EQ(std::get<KeyMsg>(Decode("\x1bx").event).text, "");
  EXPECT_EQ(std::get<KeyMsg>(Decode("\r").event).text, "");
}

}  // namespace
}  // namespace vantler::tui
