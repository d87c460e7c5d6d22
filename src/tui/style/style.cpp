// Rendering of a style: sanitise the text (tabs, CR LF, control characters
// and escape sequences other than SGR made visible), wrap it at the content
// width, pad it, fill every line to the block's width, and colour it. Each
// line opens its own SGR and ends with a reset so that it stands alone.
#include "tui/style/style.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/visible.hpp"
#include "text/width.hpp"

namespace vantler::tui {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// A short byte string kept inline (SGR sequences and their parameters).
class Small {
 public:
  void Add(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(buf_.data() + len_, s.data(), s.size());
    len_ += s.size();
  }
  void AddInt(int v) {
    char digits[4];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (n > 0) buf_[len_++] = digits[--n];
  }
  bool empty() const { return len_ == 0; }
  std::string_view view() const { return {buf_.data(), len_}; }

 private:
  std::array<char, 96> buf_{};
  size_t len_ = 0;
};

int Sq(int v) { return v * v; }
int Distance(Color a, int r, int g, int b) { return Sq(a.r - r) + Sq(a.g - g) + Sq(a.b - b); }

// Nearest colour of the xterm 256-colour palette: the 6x6x6 cube or the
// 24-step grey ramp.
int Nearest256(Color c) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  auto cube_index = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  const int ri = cube_index(c.r), gi = cube_index(c.g), bi = cube_index(c.b);
  const int cube_dist = Distance(c, kLevels[ri], kLevels[gi], kLevels[bi]);
  const int average = (c.r + c.g + c.b) / 3;
  const int grey = average > 238 ? 23 : std::max(0, (average - 3) / 10);
  const int level = 8 + 10 * grey;
  if (Distance(c, level, level, level) < cube_dist) return 232 + grey;
  return 16 + 36 * ri + 6 * gi + bi;
}

// Nearest of the 16 basic colours (xterm's default values).
int Nearest16(Color c) {
  static constexpr std::array<std::array<int, 3>, 16> kBasic = {{
      {0, 0, 0},
      {205, 0, 0},
      {0, 205, 0},
      {205, 205, 0},
      {0, 0, 238},
      {205, 0, 205},
      {0, 205, 205},
      {229, 229, 229},
      {127, 127, 127},
      {255, 0, 0},
      {0, 255, 0},
      {255, 255, 0},
      {92, 92, 255},
      {255, 0, 255},
      {0, 255, 255},
      {255, 255, 255},
  }};
  int best = 0, best_dist = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    const int d = Distance(c, kBasic[i][0], kBasic[i][1], kBasic[i][2]);
    if (d < best_dist) best = i, best_dist = d;
  }
  return best;
}

// Appends the SGR parameters of a colour ("38;2;r;g;b", "48;5;n", "91"...).
void AddColor(Small& params, ColorProfile profile, Color c, bool background) {
  if (profile == ColorProfile::kNoColor) return;
  if (!params.empty()) params.Add(";");
  switch (profile) {
    case ColorProfile::kTrueColor:
      params.Add(background ? "48;2;" : "38;2;");
      params.AddInt(c.r);
      params.Add(";");
      params.AddInt(c.g);
      params.Add(";");
      params.AddInt(c.b);
      break;
    case ColorProfile::kAnsi256:
      params.Add(background ? "48;5;" : "38;5;");
      params.AddInt(Nearest256(c));
      break;
    case ColorProfile::kAnsi16: {
      const int i = Nearest16(c);
      params.AddInt((i < 8 ? 30 + i : 90 + i - 8) + (background ? 10 : 0));
      break;
    }
    case ColorProfile::kNoColor:
      break;
  }
}

Small Sequence(std::string_view params) {
  Small s;
  if (params.empty()) return s;
  s.Add("\x1b[");
  s.Add(params);
  s.Add("m");
  return s;
}

// Position just past the last parameter of an SGR that resets all
// attributes (an empty or zero parameter), or npos. Colour arguments
// (38;5;n, 38;2;r;g;b) are skipped so that a zero component is no reset.
size_t AfterLastReset(std::string_view params) {
  size_t result = std::string_view::npos;
  size_t i = 0;
  int skip = 0;
  int colour_intro = 0;  // 1 after 38/48/58, waiting for 5 or 2
  while (true) {
    const size_t end = std::min(params.find(';', i), params.size());
    const std::string_view p = params.substr(i, end - i);
    if (skip > 0) {
      --skip;
    } else if (colour_intro) {
      colour_intro = 0;
      skip = p == "5" ? 1 : p == "2" ? 3 : 0;
    } else if (p.find_first_not_of('0') == std::string_view::npos) {
      result = end;
    } else if (p == "38" || p == "48" || p == "58") {
      colour_intro = 1;
    }
    if (end >= params.size()) break;
    i = end + 1;
  }
  return result;
}

bool IsBlank(char c) { return c == ' '; }

// True for a CJK ideograph (or ideographic space/punctuation) at s[i] that
// forms a cluster of its own: ASCII or another such lead byte follows.
inline bool LoneIdeograph(const unsigned char* p, size_t n, size_t i) {
  const unsigned char c = p[i];
  if (c < 0xE3 || c > 0xE9 || i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 ||
      (p[i + 2] & 0xC0) != 0x80) {
    return false;
  }
  const char32_t cp =
      (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
  const bool wide = (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                    (cp >= 0x3000 && cp <= 0x3029);
  return wide && (i + 3 == n || p[i + 3] < 0x80 || (p[i + 3] >= 0xE4 && p[i + 3] <= 0xE9));
}

// Cells and length of the grapheme cluster at s[i] (not an ESC), with fast
// paths for ASCII and CJK ideographs.
inline int NextCluster(std::string_view s, size_t i, size_t* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char c = p[i];
  if (c < 0x80 && (i + 1 == n || p[i + 1] < 0x80)) {
    *len = 1;
    return c >= 0x20 && c != 0x7F ? 1 : 0;
  }
  if (LoneIdeograph(p, n, i)) {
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

// True for a wide character of three bytes at u (n bytes available) that
// never joins a neighbour into a cluster: CJK ideographs (but U+4DC0..U+4DFF),
// U+3000..U+3029 and the fullwidth forms U+FF01..U+FF60.
inline bool Wide3(const unsigned char* u, size_t n) {
  if (n < 3) return false;
  const unsigned char c0 = u[0], c1 = u[1], c2 = u[2];
  if (((c1 ^ 0x80) | (c2 ^ 0x80)) >= 0x40) return false;  // not two continuation bytes
  if (static_cast<unsigned char>(c0 - 0xE4) <= 5) return !(c0 == 0xE4 && c1 == 0xB7);
  if (c0 == 0xE3) return c1 == 0x80 && c2 < 0xAA;
  if (c0 == 0xEF) return (c1 == 0xBC && c2 > 0x80) || (c1 == 0xBD && c2 <= 0xA0);
  return false;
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
    if (c >= 0xE3 && Wide3(u + i, n - i)) {
      // A run of CJK ideographs: two cells each, each a cluster of its own
      // while ASCII or another such character follows.
      const size_t start = i;
      while (cells + 2 <= limit) {
        const size_t next = i + 3;
        if (next < n && u[next] >= 0x80) {
          if (!Wide3(u + next, n - next)) break;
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
      if (LoneIdeograph(reinterpret_cast<const unsigned char*>(s.data()), n, i)) {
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

// Writes the lines of one block into `out`.
class BlockWriter {
 public:
  struct Look {
    std::string_view bg_open, fg_open, outer_params, fg_off;
    int pad;
    int block_width;  // 0: lines are not filled
  };

  BlockWriter(std::string& out, const Look& look) : out_(out), look_(look) {
    // "<bg><left padding><fg>" before the text of a line, and blanks
    // followed by the reset after it, so that a line costs few appends.
    head_.clear();
    head_ += look.bg_open;
    head_.append(static_cast<size_t>(look.pad), ' ');
    head_blank_len_ = head_.size();
    head_ += look.fg_open;
    const size_t blanks = static_cast<size_t>(std::max(look.block_width, 2 * look.pad));
    blanks_.assign(blanks, ' ');
    if (!look.bg_open.empty()) blanks_ += kReset;
  }

  // One line of `cells` cells of text (which may hold SGR sequences).
  void Line(std::string_view text, int cells, bool escapes) {
    if (!first_) out_ += '\n';
    first_ = false;
    const int fill =
        look_.block_width > 0 ? std::max(0, look_.block_width - 2 * look_.pad - cells) : 0;
    const size_t rest = static_cast<size_t>(fill + look_.pad);
    if (text.empty() && carried_.empty()) {
      if (rest == 0 && look_.pad == 0) return;  // nothing to draw
      out_.append(head_.data(), head_blank_len_);
      Blanks(rest);
      return;
    }
    out_ += head_;
    bool inner = false;
    if (!carried_.empty()) {
      out_ += carried_;
      inner = true;
    }
    if (escapes) {
      PutStyled(text);
      inner = true;
    } else {
      out_ += text;
    }
    if (look_.bg_open.empty()) {
      if (!look_.fg_open.empty() || inner) out_ += kReset;
    } else if (rest > 0) {
      if (inner) {
        out_ += kReset;
        out_ += look_.bg_open;
      } else {
        out_ += look_.fg_off;
      }
    }
    Blanks(rest);
  }

 private:
  // `n` blanks, then the reset when the line has a background.
  void Blanks(size_t n) {
    const size_t reset = look_.bg_open.empty() ? 0 : kReset.size();
    while (n + reset > blanks_.size()) {
      out_.append(blanks_.size() - reset, ' ');
      n -= blanks_.size() - reset;
    }
    out_.append(blanks_.data() + (blanks_.size() - reset - n), n + reset);
  }

  void PutStyled(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      const size_t esc = text.find('\x1b', i);
      const size_t stop = esc == std::string_view::npos ? text.size() : esc;
      out_.append(text.data() + i, stop - i);
      i = stop;
      if (i < text.size()) {
        const size_t len = text::EscapeLength(text, i);
        Escape(text.substr(i, len));
        i += len;
      }
    }
  }

  // An SGR of the text itself: after a reset in it, the outer style is set
  // again so that colours continue to the end of the line. The attributes
  // in effect are carried to the following lines.
  void Escape(std::string_view seq) {
    const std::string_view params = seq.substr(2, seq.size() - 3);
    const size_t after = AfterLastReset(params);
    if (after == std::string_view::npos) {
      out_ += seq;
      carried_ += seq;
      return;
    }
    const std::string_view rest =
        after < params.size() ? params.substr(after + 1) : std::string_view();
    out_ += "\x1b[0";
    if (!look_.outer_params.empty()) {
      out_ += ';';
      out_ += look_.outer_params;
    }
    if (!rest.empty()) {
      out_ += ';';
      out_ += rest;
    }
    out_ += 'm';
    carried_.clear();
    if (!rest.empty()) {
      carried_ += "\x1b[";
      carried_ += rest;
      carried_ += 'm';
    }
  }

  std::string& out_;
  Look look_;
  bool first_ = true;
  std::string carried_;
  size_t head_blank_len_ = 0;
  static thread_local std::string head_, blanks_;
};

thread_local std::string BlockWriter::head_;
thread_local std::string BlockWriter::blanks_;

// Calls f(line) for every '\n'-separated line (one empty line for "").
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  size_t start = 0;
  while (true) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    if (!nl) {
      f(text.substr(start));
      return;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - text.data());
    f(text.substr(start, end - start));
    start = end + 1;
  }
}

// One output line of the content: text[begin, end) of `cells` cells.
struct LaidLine {
  size_t begin, end;
  int cells;
};

// Wraps every line of `text` into `lines`. Returns false when the text holds
// control characters, escape sequences other than SGR or invalid UTF-8 (it
// must be made visible first); *escapes tells whether it holds SGR.
bool Layout(std::string_view text, int limit, std::vector<LaidLine>& lines, bool* escapes) {
  bool ok = true;
  *escapes = false;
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
      lines.push_back({base + p, base + piece.end, piece.cells});
      p = piece.next;
    }
  });
  return ok;
}

constexpr size_t kSlack = 64;  // writes of short pieces may copy this much
alignas(64) constexpr char kBlanks[kSlack * 2 + 1] =
    "                                                                "
    "                                                                ";

// A short byte string with room to be copied in one fixed-size move.
struct Chunk {
  char bytes[kSlack] = {};
  size_t size = 0;
  void Set(std::string_view a, std::string_view b = {}) {
    if (!a.empty()) std::memcpy(bytes, a.data(), a.size());
    if (!b.empty()) std::memcpy(bytes + a.size(), b.data(), b.size());
    size = a.size() + b.size();
  }
};

inline char* PutChunk(char* w, const Chunk& c) {
  std::memcpy(w, c.bytes, kSlack);
  return w + c.size;
}

inline char* PutBlanks(char* w, size_t n) {
  if (n <= kSlack) {
    std::memcpy(w, kBlanks, kSlack);
  } else {
    std::memset(w, ' ', n);
  }
  return w + n;
}

// Writes laid-out lines without SGR of their own straight into `out`: the
// size is known beforehand, so the buffer grows once and every piece is a
// plain copy. Short pieces are copied kSlack bytes at a time, so the buffer
// has kSlack bytes beyond the computed size; that this size bounds what is
// written is checked line by line, before the line is written.
void WriteLines(std::string& out, std::string_view text, const std::vector<LaidLine>& lines,
                std::string_view bg_open, std::string_view fg_open, std::string_view fg_off,
                int pad, int block_width, int pad_v) {
  const bool bg = !bg_open.empty();
  Chunk head, head_blank, after_text, reset;
  head_blank.Set(bg_open);
  head.Set(bg_open, fg_open);
  after_text.Set(bg ? fg_off : (fg_open.empty() ? std::string_view() : kReset));
  reset.Set(bg ? kReset : std::string_view());
  const size_t padding = static_cast<size_t>(pad);
  const size_t blank_line = static_cast<size_t>(block_width) + (bg ? bg_open.size() + 4 : 0);
  // Most bytes of one line, its line feed included.
  auto line_bound = [&](const LaidLine& l) {
    if (l.end == l.begin) return 1 + blank_line;
    const size_t rest = static_cast<size_t>(std::max(0, block_width - 2 * pad - l.cells));
    return 1 + head.size + 2 * padding + (l.end - l.begin) + after_text.size + rest + reset.size;
  };

  size_t total = 2 * static_cast<size_t>(pad_v) * (1 + blank_line);
  for (const LaidLine& l : lines) total += line_bound(l);
  const size_t old = out.size();
  auto write = [&](char* buf, size_t) {
    char* w = buf + old;
    const char* const end = buf + old + total;
    bool first = true;
    auto check_room = [&](size_t bound) {
      if (static_cast<size_t>(end - w) < bound) std::abort();  // the size estimate is wrong
    };
    auto blank = [&] {
      check_room(1 + blank_line);
      if (!first) *w++ = '\n';
      first = false;
      if (block_width == 0) return;
      w = PutChunk(w, head_blank);
      w = PutBlanks(w, static_cast<size_t>(block_width));
      w = PutChunk(w, reset);
    };
    for (int i = 0; i < pad_v; ++i) blank();
    for (const LaidLine& l : lines) {
      if (l.end == l.begin) {
        blank();
        continue;
      }
      check_room(line_bound(l));
      if (!first) *w++ = '\n';
      first = false;
      const size_t rest = static_cast<size_t>(std::max(0, block_width - 2 * pad - l.cells));
      if (padding == 0) {
        w = PutChunk(w, head);
      } else {
        w = PutChunk(w, head_blank);
        w = PutBlanks(w, padding);
        std::memcpy(w, fg_open.data(), fg_open.size());
        w += fg_open.size();
      }
      std::memcpy(w, text.data() + l.begin, l.end - l.begin);
      w += l.end - l.begin;
      if (rest + padding > 0 || !bg) w = PutChunk(w, after_text);
      w = PutBlanks(w, rest + padding);
      w = PutChunk(w, reset);
    }
    for (int i = 0; i < pad_v; ++i) blank();
    return static_cast<size_t>(w - buf);
  };
  out.resize_and_overwrite(old + total + kSlack, write);
}

std::string_view FgOff(bool bold, bool fg) {
  if (bold && fg) return "\x1b[22;39m";
  if (bold) return "\x1b[22m";
  if (fg) return "\x1b[39m";
  return "";
}

}  // namespace

Color Color::Hex(std::string_view hex) {
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int v[6];
  if (hex.size() == 3) {
    for (int i = 0; i < 3; ++i) v[2 * i] = v[2 * i + 1] = digit(hex[i]);
  } else if (hex.size() == 6) {
    for (int i = 0; i < 6; ++i) v[i] = digit(hex[i]);
  } else {
    return {};
  }
  for (int d : v) {
    if (d < 0) return {};
  }
  return {static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
          static_cast<uint8_t>(v[4] * 16 + v[5])};
}

ColorProfile DetectColorProfile(const char* no_color, const char* colorterm, const char* term) {
  const std::string_view nc = no_color ? no_color : "";
  const std::string_view ct = colorterm ? colorterm : "";
  const std::string_view t = term ? term : "";
  if (!nc.empty() || t == "dumb") return ColorProfile::kNoColor;
  if (ct == "truecolor" || ct == "24bit") return ColorProfile::kTrueColor;
  if (t.empty()) return ColorProfile::kNoColor;
  if (t.find("256color") != std::string_view::npos) return ColorProfile::kAnsi256;
  return ColorProfile::kAnsi16;
}

void Style::UpdateCodes() {
  Small fg, bg;
  if (bold_) fg.Add("1");
  if (fg_) AddColor(fg, profile_, *fg_, false);
  if (bg_) AddColor(bg, profile_, *bg_, true);
  const Small fg_seq = Sequence(fg.view()), bg_seq = Sequence(bg.view());
  std::memcpy(fg_open_.data(), fg_seq.view().data(), fg_seq.view().size());
  fg_open_len_ = static_cast<uint8_t>(fg_seq.view().size());
  std::memcpy(bg_open_.data(), bg_seq.view().data(), bg_seq.view().size());
  bg_open_len_ = static_cast<uint8_t>(bg_seq.view().size());
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  s.UpdateCodes();
  return s;
}
Style Style::Foreground(Color color) const {
  Style s = *this;
  s.fg_ = color;
  s.UpdateCodes();
  return s;
}
Style Style::Background(Color color) const {
  Style s = *this;
  s.bg_ = color;
  s.UpdateCodes();
  return s;
}
Style Style::Padding(int vertical, int horizontal) const {
  Style s = *this;
  s.pad_v_ = std::max(0, vertical);
  s.pad_h_ = std::max(0, horizontal);
  return s;
}
Style Style::Width(int columns) const {
  Style s = *this;
  s.width_ = columns;
  return s;
}
Style Style::Profile(ColorProfile profile) const {
  Style s = *this;
  s.profile_ = profile;
  s.UpdateCodes();
  return s;
}

std::string Style::Render(std::string_view text) const {
  std::string out;
  RenderTo(out, text);
  return out;
}

void Style::RenderTo(std::string& out, std::string_view text) const {
  RenderTo(out, text, /*fast_writer=*/true);
}

std::string detail::RenderThroughGeneralWriter(const Style& style, std::string_view text) {
  std::string out;
  style.RenderTo(out, text, /*fast_writer=*/false);
  return out;
}

void Style::RenderTo(std::string& out, std::string_view text, bool fast_writer) const {
  static constexpr text::VisibleOptions kKeepStyles{.keep_sgr = true};
  thread_local std::string clean_buf;
  auto make_visible = [&] {
    clean_buf.clear();
    text::AppendVisible(clean_buf, text, kKeepStyles);
    return std::string_view(clean_buf);
  };

  // A single line without padding or width (labels, titles): no layout.
  if (width_ <= 0 && pad_h_ == 0 && pad_v_ == 0 &&
      std::memchr(text.data(), '\n', text.size()) == nullptr &&
      std::memchr(text.data(), '\x1b', text.size()) == nullptr &&
      text::IsVisible(text, kKeepStyles)) {
    if (text.empty()) return;
    const bool styled = fg_open_len_ + bg_open_len_ > 0;
    out.reserve(out.size() + text.size() + fg_open_len_ + bg_open_len_ + kReset.size());
    out += bg_open();
    out += fg_open();
    out += text;
    if (styled) out += kReset;
    return;
  }

  const bool has_fg = fg_.has_value() && profile_ != ColorProfile::kNoColor;
  const std::string_view fg_seq = fg_open(), bg_seq = bg_open();
  auto params = [](std::string_view seq) {
    return seq.empty() ? seq : seq.substr(2, seq.size() - 3);
  };
  Small all_params;
  all_params.Add(params(fg_seq));
  if (!bg_seq.empty()) {
    if (!all_params.empty()) all_params.Add(";");
    all_params.Add(params(bg_seq));
  }
  const BlockWriter::Look look{bg_seq, fg_seq, all_params.view(), FgOff(bold_, has_fg), pad_h_, 0};

  if (width_ > 0) {
    // Padding gives way so that at least one cell of content remains.
    const int pad = std::min(pad_h_, (width_ - 1) / 2);
    const int limit = width_ - 2 * pad;
    thread_local std::vector<LaidLine> lines;
    lines.clear();
    std::string_view clean = text;
    bool escapes;
    if (!Layout(clean, limit, lines, &escapes)) {
      clean = make_visible();
      lines.clear();
      Layout(clean, limit, lines, &escapes);
    }
    if (!escapes && fast_writer) {
      WriteLines(out, clean, lines, look.bg_open, look.fg_open, look.fg_off, pad, width_, pad_v_);
      return;
    }
    BlockWriter::Look wrapped = look;
    wrapped.pad = pad;
    wrapped.block_width = width_;
    BlockWriter writer(out, wrapped);
    for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
    for (const LaidLine& l : lines) {
      writer.Line(clean.substr(l.begin, l.end - l.begin), l.cells, escapes);
    }
    for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
    return;
  }

  // No width: lines are not wrapped; several lines are filled to the widest.
  const std::string_view clean = text::IsVisible(text, kKeepStyles) ? text : make_visible();
  thread_local std::vector<int> line_widths;
  line_widths.clear();
  BlockWriter::Look block = look;
  if (pad_v_ > 0 || std::memchr(clean.data(), '\n', clean.size()) != nullptr) {
    int widest = 0;
    ForEachLine(clean, [&](std::string_view line) {
      line_widths.push_back(text::Width(line));
      widest = std::max(widest, line_widths.back());
    });
    block.block_width = widest + 2 * pad_h_;
  }
  BlockWriter writer(out, block);
  for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
  size_t index = 0;
  ForEachLine(clean, [&](std::string_view line) {
    const bool escapes = std::memchr(line.data(), '\x1b', line.size()) != nullptr;
    writer.Line(line, line_widths.empty() ? 0 : line_widths[index], escapes);
    ++index;
  });
  for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
}

namespace {

template <typename F>
void ForEachBlockLine(std::span<const std::string_view> blocks, F&& f) {
  for (std::string_view block : blocks) ForEachLine(block, f);
}

}  // namespace

void JoinVerticalTo(std::string& out, std::span<const std::string_view> blocks) {
  if (blocks.empty()) return;
  thread_local std::vector<int> widths;
  widths.clear();
  int widest = 0;
  ForEachBlockLine(blocks, [&](std::string_view line) {
    widths.push_back(text::Width(line));
    widest = std::max(widest, widths.back());
  });
  size_t total = 0;
  for (std::string_view b : blocks) total += b.size() + 1;
  out.reserve(out.size() + total + widths.size() * static_cast<size_t>(widest));
  size_t index = 0;
  ForEachBlockLine(blocks, [&](std::string_view line) {
    if (index > 0) out += '\n';
    out += line;
    out.append(static_cast<size_t>(widest - widths[index]), ' ');
    ++index;
  });
}

std::string JoinVertical(std::span<const std::string_view> blocks) {
  std::string out;
  JoinVerticalTo(out, blocks);
  return out;
}

std::string JoinVertical(std::initializer_list<std::string_view> blocks) {
  return JoinVertical(std::span<const std::string_view>(blocks.begin(), blocks.size()));
}

std::string JoinHorizontal(std::span<const std::string_view> blocks) {
  struct Column {
    std::vector<std::string_view> lines;
    std::vector<int> widths;
    int width = 0;
  };
  std::vector<Column> columns(blocks.size());
  size_t height = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    Column& c = columns[b];
    ForEachLine(blocks[b], [&](std::string_view line) {
      c.lines.push_back(line);
      c.widths.push_back(text::Width(line));
      c.width = std::max(c.width, c.widths.back());
    });
    height = std::max(height, c.lines.size());
  }
  std::string out;
  for (size_t row = 0; row < height; ++row) {
    if (row > 0) out += '\n';
    for (const Column& c : columns) {
      int used = 0;
      if (row < c.lines.size()) {
        out += c.lines[row];
        used = c.widths[row];
      }
      out.append(static_cast<size_t>(c.width - used), ' ');
    }
  }
  return out;
}

std::string JoinHorizontal(std::initializer_list<std::string_view> blocks) {
  return JoinHorizontal(std::span<const std::string_view>(blocks.begin(), blocks.size()));
}

int Width(std::string_view styled) { return text::Width(styled); }

}  // namespace vantler::tui
