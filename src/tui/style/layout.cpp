// Wrapping of text lines at a width: words move to the next line whole when
// they fit on one, longer ones break between grapheme clusters; fast paths
// for ASCII and CJK text.
#include "tui/style/layout.hpp"

#include <algorithm>
#include <cstdint>

#include "text/width.hpp"

namespace vantler::tui::detail {
namespace {

bool IsBlank(char c) { return c == ' '; }

// True for a wide character at s[i] that forms a cluster of its own: ASCII
// or the lead byte of a CJK ideograph follows.
inline bool LoneIdeograph(const unsigned char* p, size_t n, size_t i) {
  return text::IsPlainWide3(p + i, n - i) &&
         (i + 3 == n || p[i + 3] < 0x80 || (p[i + 3] >= 0xE4 && p[i + 3] <= 0xE9));
}

// Cells and length of the grapheme cluster at s[i] (not an ESC), with fast
// paths for ASCII and (where they take two cells) CJK ideographs.
inline int NextCluster(std::string_view s, size_t i, size_t* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char c = p[i];
  if (c < 0x80 && (i + 1 == n || p[i + 1] < 0x80)) {
    *len = 1;
    return c >= 0x20 && c != 0x7F ? 1 : 0;
  }
  if (text::PlainWideIsTwoCells() && LoneIdeograph(p, n, i)) {
    *len = 3;
    return 2;
  }
  int width;
  *len = text::ClusterAt(s, i, &width);
  return width;
}

// True when the 8 bytes at s are printable ASCII (no control, DEL, ESC).
inline bool Printable8(const char* s) {
  uint64_t v;
  std::memcpy(&v, s, 8);
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const uint64_t below_space = (v - kOnes * 0x20) & ~v & kHigh;
  const uint64_t del = v ^ (kOnes * 0x7F);
  return ((v & kHigh) | below_space | ((del - kOnes) & ~del & kHigh)) == 0;
}

// Bit 7 of every byte of v that is a blank (exact, no false positives).
inline uint64_t BlankMask(uint64_t v) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t x = v ^ 0x2020202020202020ULL;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Length of the printable ASCII prefix of s[0, n): one cell per byte.
inline size_t AsciiPrefix(const char* s, size_t n) {
  size_t i = 0;
  while (i + 8 <= n && Printable8(s + i)) i += 8;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x20 || c >= 0x7F) break;
    ++i;
  }
  return i;
}

// True when the code point at s[i] (not ASCII) may be shown as it is:
// valid UTF-8 and no C1 control.
inline bool ShowableAt(std::string_view s, size_t i) {
  char32_t cp;
  const int len =
      text::DecodeUTF8(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, &cp);
  return len > 0 && cp >= 0xA0;
}

// One output line of a wrapped text line: the bytes [begin, end) of `cells`
// cells, and where the next output line begins.
struct Piece {
  size_t end;
  int cells;
  size_t next;
  bool escapes;
  bool unsafe = false;  // the text holds something that must be made visible first
};

// Cells of the word at s[i] (up to a blank or the end), or limit + 1 when
// it is wider than the limit.
int WordCells(std::string_view s, size_t i, int limit) {
  int cells = 0;
  while (i < s.size() && !IsBlank(s[i]) && cells <= limit) {
    if (s[i] == '\x1b') {
      i += text::EscapeLength(s, i);
      continue;
    }
    size_t len;
    cells += NextCluster(s, i, &len);
    i += len;
  }
  return cells;
}

// Ends a piece at a break point `at` (a blank, or the grapheme that did not
// fit): blanks before it are dropped; a word that would fit on a line of
// its own moves to the next line, a longer one is broken here.
Piece Decide(std::string_view s, size_t p, size_t at, int cells_at, size_t last_blank,
             int cells_at_blank, int limit, bool escapes, size_t first_len) {
  auto trim = [&](size_t end, int cells) {
    while (end > p && IsBlank(s[end - 1])) --end, --cells;
    return Piece{end, cells, 0, escapes};
  };
  if (IsBlank(s[at])) {
    Piece piece = trim(at, cells_at);
    size_t next = at;
    while (next < s.size() && IsBlank(s[next])) ++next;
    piece.next = next;
    return piece;
  }
  if (last_blank != std::string_view::npos && WordCells(s, last_blank + 1, limit) <= limit) {
    Piece piece = trim(last_blank, cells_at_blank);
    piece.next = last_blank + 1;
    return piece;
  }
  if (at == p) {  // not even one grapheme fits: it stands alone
    int w = 0;
    text::ClusterAt(s, p, &w);
    return {p + first_len, w, p + first_len, escapes};
  }
  return {at, cells_at, at, escapes};
}

// The next output line of the text line `s` from p, at most `limit` cells.
Piece NextPiece(std::string_view s, size_t p, int limit) {
  const size_t n = s.size();
  const size_t window = std::min(n - p, static_cast<size_t>(limit) + 1);
  const size_t ascii = AsciiPrefix(s.data() + p, window);
  if (ascii == window) {
    if (n - p <= static_cast<size_t>(limit)) return {n, static_cast<int>(n - p), n, false};
    const size_t at = p + static_cast<size_t>(limit);
    const void* blank = memrchr(s.data() + p, ' ', static_cast<size_t>(limit));
    const size_t last_blank = blank
                                  ? static_cast<size_t>(static_cast<const char*>(blank) - s.data())
                                  : std::string_view::npos;
    return Decide(s, p, at, limit, last_blank, static_cast<int>(last_blank - p), limit, false, 1);
  }
  // The ASCII prefix fits; the walk resumes at its last character, which a
  // mark or selector after it may extend.
  const size_t resume = ascii > 0 ? ascii - 1 : 0;
  int cells = static_cast<int>(resume);
  size_t i = p + resume;
  size_t last_blank = std::string_view::npos;
  int cells_at_blank = 0;
  if (const void* blank = memrchr(s.data() + p, ' ', resume)) {
    last_blank = static_cast<size_t>(static_cast<const char*>(blank) - s.data());
    cells_at_blank = static_cast<int>(last_blank - p);
  }
  bool escapes = false;
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const bool cjk_two = text::PlainWideIsTwoCells();
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x20 || c == 0x7F) {
      const size_t len = c == 0x1b ? text::EscapeLength(s, i) : 0;
      if (len == 0 || !text::IsSGR(s.substr(i, len))) return {n, 0, n, false, true};
      i += len;
      escapes = true;
      continue;
    }
    size_t len = 1;
    int w = 1;
    if (c >= 0xE3 && cjk_two && text::IsPlainWide3(u + i, n - i)) {
      // A run of CJK ideographs: two cells each, each a cluster of its own
      // while ASCII or another such character follows.
      const size_t start = i;
      while (cells + 2 <= limit) {
        const size_t next = i + 3;
        if (next < n && u[next] >= 0x80) {
          if (!text::IsPlainWide3(u + next, n - next)) break;
          cells += 2;
          i = next;
          continue;
        }
        cells += 2;
        i = next;
        break;
      }
      if (i != start) continue;
    }
    if (c >= 0x80) {
      if (cjk_two && LoneIdeograph(u, n, i)) {
        w = 2;
        len = 3;
      } else {
        if (!ShowableAt(s, i)) return {n, 0, n, false, true};
        w = NextCluster(s, i, &len);
      }
    } else if (c != ' ') {
      // Eight printable ASCII bytes at a time while they fit.
      if (cells + 8 <= limit && i + 9 <= n && Printable8(s.data() + i) &&
          static_cast<unsigned char>(s[i + 8]) < 0x80) {
        uint64_t v;
        std::memcpy(&v, s.data() + i, 8);
        const uint64_t blanks = BlankMask(v);
        if (blanks) {
          const int at = (63 - __builtin_clzll(blanks)) / 8;
          last_blank = i + static_cast<size_t>(at);
          cells_at_blank = cells + at;
        }
        cells += 8;
        i += 8;
        continue;
      }
      w = NextCluster(s, i, &len);
    } else if (i + 1 < n && u[i + 1] >= 0x80) {
      w = NextCluster(s, i, &len);  // a mark after a blank joins it
    }
    if (cells + w > limit) {
      return Decide(s, p, i, cells, last_blank, cells_at_blank, limit, escapes, len);
    }
    if (c == ' ' && len == 1) {
      last_blank = i;
      cells_at_blank = cells;
    }
    cells += w;
    i += len;
  }
  return {n, cells, n, escapes};
}

// While the terminal's widths are not known, an output line must fit even
// with every cluster drawn at its widest: `laid` is split again where it
// might not (after its last blank that leaves a fitting part, else between
// clusters), each part keeping its cells by the widths in use.
void SplitAtWidest(std::string_view text, const LaidLine& laid, int limit,
                   std::vector<LaidLine>& lines) {
  const std::string_view piece = text.substr(laid.begin, laid.end - laid.begin);
  size_t start = 0;
  while (true) {
    text::GraphemeReader reader(piece.substr(start));
    text::Grapheme g;
    int widest = 0, cells = 0, cells_at_blank = 0;
    size_t blank = std::string_view::npos;
    bool split = false;
    size_t end = piece.size(), next = piece.size();
    while (reader.Next(g)) {
      if (g.escape) continue;
      const auto at = static_cast<size_t>(g.bytes.data() - piece.data());
      const int most = g.bytes.size() == 1 ? g.width : text::WidestCells(g.bytes);
      if (widest + most > limit && at > start) {
        split = true;
        const bool at_blank = blank != std::string_view::npos;
        end = at_blank ? blank : at;
        next = at_blank ? blank + 1 : at;
        cells = at_blank ? cells_at_blank : cells;
        break;
      }
      if (g.bytes == " ") {
        blank = at;
        cells_at_blank = cells;
      }
      widest += most;
      cells += g.width;
    }
    lines.push_back({laid.begin + start, laid.begin + end, cells});
    if (!split) return;
    start = next;
  }
}

}  // namespace

bool Layout(std::string_view text, int limit, std::vector<LaidLine>& lines, bool* escapes,
            bool keep_room) {
  bool ok = true;
  *escapes = false;
  const bool widths_known = !keep_room || text::WidthsKnown();
  ForEachLine(text, [&](std::string_view line) {
    if (!ok) return;
    const size_t base = static_cast<size_t>(line.data() - text.data());
    if (line.empty()) {
      lines.push_back({base, base, 0});
      return;
    }
    size_t p = 0;
    while (p < line.size()) {
      const Piece piece = NextPiece(line, p, limit);
      if (piece.unsafe) {
        ok = false;
        return;
      }
      *escapes |= piece.escapes;
      const LaidLine laid{base + p, base + piece.end, piece.cells};
      if (widths_known) {
        lines.push_back(laid);
      } else {
        SplitAtWidest(text, laid, limit, lines);
      }
      p = piece.next;
    }
  });
  return ok;
}

}  // namespace vantler::tui::detail
