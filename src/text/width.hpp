// Display width of terminal text in cells, and a walk over its grapheme
// clusters. Escape sequences count nothing; East Asian wide and fullwidth
// characters and emoji count two cells; combining marks, joiners and
// variation selectors count nothing; a grapheme cluster (a ZWJ emoji
// sequence, a flag, an emoji with a skin tone or with VS16) counts once, as
// its first visible code point (two cells when shown as an emoji). Invalid
// UTF-8 bytes count one cell each (a terminal shows U+FFFD for them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/utf8.hpp"

namespace vantler::text {

// Byte length of the escape sequence that starts at s[pos] (an ESC): CSI
// (ESC [ parameters intermediates final), OSC/DCS/SOS/PM/APC strings up to
// BEL or ESC \ (or the end of the text), ESC + intermediates + final, or a
// two-byte escape. A lone ESC, or one cut short by a byte that cannot belong
// to a sequence, is as long as the bytes that do belong.
size_t EscapeLength(std::string_view s, size_t pos);

// True for a complete SGR sequence: ESC [ digits, ';' and ':' only, then 'm'.
bool IsSGR(std::string_view sequence);

// How the terminal counts a grapheme cluster. kTable: as its first visible
// code point, two cells when VS16 or a flag pair makes it an emoji (the
// default). kClusters: the terminal has said that it measures whole clusters
// (DEC mode 2027 set); a text presentation selector (VS15) then makes an
// emoji one cell. Process-wide, since every width in a frame must agree;
// set it before drawing.
enum class WidthMode { kTable, kClusters };
void SetWidthMode(WidthMode mode);
WidthMode CurrentWidthMode();

// How wide the terminal draws each class of character that terminals
// disagree on, as it answered when asked (tui/term/capabilities). The
// defaults are the table's own widths.
struct Widths {
  int ambiguous = 1;   // East Asian ambiguous: box drawing "─ │ ┃", "·", "█", "…", "→"
  int emoji = 2;       // emoji that Unicode 9 made wide: "💰", "🤖", "✅"
  int cjk = 2;         // other wide characters: CJK ideographs, kana, Hangul, fullwidth
  int mark = 0;        // a combining mark after its base
  int vs16 = 2;        // a text-default character that VS16 makes an emoji: "❤️"
  int modifier = 0;    // what a skin-tone modifier adds to its emoji
  int flag = 2;        // a pair of regional indicators
  bool joined = true;  // a ZWJ sequence is drawn as one emoji (else part by part)
  int joiner = 0;      // cells each ZWJ takes in a sequence drawn part by part
  bool operator==(const Widths&) const = default;
};

// Every class at its widest: the room a row keeps while the terminal's own
// widths are not known.
inline constexpr Widths kWidestWidths{.ambiguous = 2,
                                      .emoji = 2,
                                      .cjk = 2,
                                      .mark = 1,
                                      .vs16 = 2,
                                      .modifier = 2,
                                      .flag = 4,
                                      .joined = false,
                                      .joiner = 1};

// The widths every measure below uses (process-wide, like the mode).
void SetWidths(const Widths& widths);
Widths CurrentWidths();
// True while the widths are the table's.
bool TableWidths();
// True while every IsPlainWide character takes two cells (the fast paths
// for CJK text assume it).
bool PlainWideIsTwoCells();
// Changes whenever the widths or the mode change: text laid out before has
// to be laid out again.
uint64_t WidthsGeneration();

// Whether the widths are the terminal's own (or nobody asked it). While
// they are not, wrapping keeps room for every class at its widest
// (WidestCells), so that no character can end up past the right edge.
// Becoming sure (or unsure) changes the generation too: what was wrapped
// with room kept is laid out again, even when the widths stay the table's.
void SetWidthsKnown(bool known);
bool WidthsKnown();

// Cells of one grapheme cluster (no escape sequence) with every class at its
// widest, and never fewer than it has now.
int WidestCells(std::string_view cluster);

// True for a wide code point that never joins a neighbour into a cluster:
// CJK ideographs, ideographic punctuation and fullwidth forms.
bool IsPlainWide(char32_t cp);

// As IsPlainWide, for the three-byte UTF-8 form at u (n bytes available):
// CJK ideographs (but U+4DC0..U+4DFF), U+3000..U+3029 and the fullwidth
// forms U+FF01..U+FF60. False for anything else, whatever its length.
inline bool IsPlainWide3(const unsigned char* u, size_t n) {
  if (n < 3) return false;
  const unsigned char c0 = u[0], c1 = u[1], c2 = u[2];
  if (((c1 ^ 0x80) | (c2 ^ 0x80)) >= 0x40) return false;  // not two continuation bytes
  if (static_cast<unsigned char>(c0 - 0xE4) <= 5) return !(c0 == 0xE4 && c1 == 0xB7);
  if (c0 == 0xE3) return c1 == 0x80 && c2 < 0xAA;
  if (c0 == 0xEF) return (c1 == 0xBC && c2 > 0x80) || (c1 == 0xBD && c2 <= 0xA0);
  return false;
}

// True for an East Asian Ambiguous code point: one cell or two, as the
// terminal is set up.
bool IsAmbiguous(char32_t cp);

// Cells of one code point on its own by the table (0, 1 or 2), whatever
// the terminal answered.
int CodePointWidth(char32_t cp);

// One step of the walk: a grapheme cluster, an escape sequence, or a single
// invalid byte.
struct Grapheme {
  std::string_view bytes;
  int width = 0;
  bool escape = false;
};

// Walks text grapheme by grapheme (escape sequences are steps of their own).
class GraphemeReader {
 public:
  explicit GraphemeReader(std::string_view text) : text_(text) {}
  bool Next(Grapheme& out);
  size_t position() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Byte length of the grapheme cluster that starts at s[pos] (not an ESC),
// stopping before any escape sequence; *width receives its cells.
size_t ClusterAt(std::string_view s, size_t pos, int* width);

// Start of the grapheme cluster that holds s[pos - 1] (pos > 0), by the
// same rules as ClusterAt: the walk goes back to a boundary that needs no
// context and forward from there.
size_t ClusterStartBefore(std::string_view s, size_t pos);

// Cells of the widest line ('\n' separates lines).
int Width(std::string_view text);

// The longest prefix of one line that fits in `cells` cells. Never cuts an
// escape sequence or a grapheme cluster: a wide character that would cross
// the edge is left out, so the prefix may be one cell short. Escape
// sequences that directly follow the last kept cluster are kept too.
// *width (when given) receives the prefix's cells.
std::string_view CutToWidth(std::string_view line, int cells, int* width = nullptr);

}  // namespace vantler::text
