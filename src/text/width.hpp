// Display width of terminal text in cells, and a walk over its grapheme
// clusters. Escape sequences count nothing; East Asian wide and fullwidth
// characters and emoji count two cells; combining marks, joiners and
// variation selectors count nothing; a grapheme cluster (a ZWJ emoji
// sequence, a flag, an emoji with a skin tone or with VS16) counts once, as
// its first visible code point (two cells when shown as an emoji). Invalid
// UTF-8 bytes count one cell each (a terminal shows U+FFFD for them).
#pragma once

#include <cstddef>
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

// Cells of one code point on its own (0, 1 or 2).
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
