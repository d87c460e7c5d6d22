// Cell widths through utf8proc's width and grapheme-break tables, with fast
// paths for ASCII and for the CJK ideographs that make up most text here.
// Where the terminal answered other widths than the table's, each cluster
// is measured again by its classes (AnsweredCells).
#include "text/width.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>

namespace vantler::text {
namespace {

constexpr unsigned char kEsc = 0x1b;

std::atomic<WidthMode> g_width_mode{WidthMode::kTable};

// The widths, packed so that every reader sees one whole set: four bits a
// field, `joined` in bit 28, `joiner` in bits 29-30. g_table is true while they are the defaults.
constexpr uint32_t Pack(const Widths& w) {
  return static_cast<uint32_t>(w.ambiguous) | static_cast<uint32_t>(w.emoji) << 4 |
         static_cast<uint32_t>(w.cjk) << 8 | static_cast<uint32_t>(w.mark) << 12 |
         static_cast<uint32_t>(w.vs16) << 16 | static_cast<uint32_t>(w.modifier) << 20 |
         static_cast<uint32_t>(w.flag) << 24 | static_cast<uint32_t>(w.joined) << 28 |
         static_cast<uint32_t>(w.joiner & 3) << 29;
}

Widths Unpack(uint32_t v) {
  auto field = [v](int shift) { return static_cast<int>((v >> shift) & 0xF); };
  return Widths{.ambiguous = field(0),
                .emoji = field(4),
                .cjk = field(8),
                .mark = field(12),
                .vs16 = field(16),
                .modifier = field(20),
                .flag = field(24),
                .joined = ((v >> 28) & 1) != 0,
                .joiner = static_cast<int>((v >> 29) & 3)};
}

constexpr uint32_t kTablePacked = Pack(Widths{});

std::atomic<uint32_t> g_widths{kTablePacked};
std::atomic<bool> g_table{true};
std::atomic<bool> g_cjk_two{true};
std::atomic<bool> g_known{true};
std::atomic<uint64_t> g_generation{0};

constexpr char32_t kRanges[][2] = {
#include "text/ambiguous_ranges.inc"
};

bool Ambiguous(char32_t cp) {
  if (cp < 0xA1) return false;
  const auto* end = std::end(kRanges);
  const auto* it = std::upper_bound(std::begin(kRanges), end, cp,
                                    [](char32_t c, const char32_t(&r)[2]) { return c < r[0]; });
  return it != std::begin(kRanges) && cp <= (*(it - 1))[1];
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool PlainWide(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x3000 && cp <= 0x3029) || (cp >= 0xFF01 && cp <= 0xFF60) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

bool RegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// True when a cluster boundary between prev and next is certain without a
// table look-up: text below U+0300 never extends a cluster, and only CR and
// prepended marks (all above U+0600) join the character after them.
bool SureBreak(char32_t prev, char32_t next) {
  if (next < 0x300) return prev != '\r' && (prev < 0x600 || PlainWide(prev));
  return PlainWide(next) && (prev < 0x300 || PlainWide(prev)) && prev != '\r';
}

size_t StringEnd(std::string_view s, size_t i) {
  // OSC, DCS, SOS, PM, APC: up to BEL or ST (ESC \), or the end.
  while (i < s.size()) {
    const unsigned char c = s[i];
    if (c == 0x07) return i + 1;
    if (c == kEsc) return (i + 1 < s.size() && s[i + 1] == '\\') ? i + 2 : i;
    ++i;
  }
  return i;
}

bool Pictographic(char32_t cp) {
  const auto boundclass = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass;
  return boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
         boundclass == UTF8PROC_BOUNDCLASS_E_ZWG;
}

bool SkinTone(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

// A mark drawn on the character before it (not a selector or joiner).
bool CombiningMark(char32_t cp) {
  if ((cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF)) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME;
}

// Cells of a cluster's first code point by its class.
int LeadCells(char32_t cp, const Widths& w) {
  const int table = CodePointWidth(cp);
  if (table == 2) return Pictographic(cp) ? w.emoji : w.cjk;
  if (table == 1) return Ambiguous(cp) ? w.ambiguous : 1;
  return CombiningMark(cp) ? w.mark : 0;
}

// Cells of a cluster, or of one part of a ZWJ sequence, by the classes of
// what it holds.
int PartCells(std::string_view part, const Widths& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(part.data());
  char32_t lead = 0xFFFD;
  size_t i = static_cast<size_t>(std::max(DecodeUTF8(p, part.size(), &lead), 1));
  int cells = LeadCells(lead, w);
  const bool text_default = CodePointWidth(lead) == 1;
  while (i < part.size()) {
    char32_t cp = 0xFFFD;
    const int length = DecodeUTF8(p + i, part.size() - i, &cp);
    i += static_cast<size_t>(std::max(length, 1));
    if (cp == 0xFE0F && text_default) cells = std::max(cells, w.vs16);
    if (SkinTone(cp)) cells += w.modifier;
    if (CombiningMark(cp)) cells += w.mark;
  }
  return cells;
}

// Cells of one cluster with the widths `w`.
int AnsweredCells(std::string_view cluster, const Widths& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(cluster.data());
  char32_t first = 0;
  if (DecodeUTF8(p, cluster.size(), &first) == 4 && RegionalIndicator(first) &&
      cluster.size() == 8) {
    return w.flag;
  }
  constexpr std::string_view kZwj = "\u200D";
  if (w.joined || cluster.find(kZwj) == std::string_view::npos) return PartCells(cluster, w);
  int cells = 0;
  size_t start = 0;
  while (true) {
    const size_t joiner = cluster.find(kZwj, start);
    if (joiner > start) cells += PartCells(cluster.substr(start, joiner - start), w);
    if (joiner == std::string_view::npos) return cells;
    cells += w.joiner;
    start = joiner + kZwj.size();
  }
}

}  // namespace

void SetWidths(const Widths& widths) {
  const uint32_t packed = Pack(widths);
  if (g_widths.exchange(packed, std::memory_order_relaxed) != packed) {
    g_generation.fetch_add(1, std::memory_order_relaxed);
  }
  g_table.store(packed == kTablePacked, std::memory_order_relaxed);
  g_cjk_two.store(widths.cjk == 2, std::memory_order_relaxed);
}

bool TableWidths() { return g_table.load(std::memory_order_relaxed); }

bool PlainWideIsTwoCells() { return g_cjk_two.load(std::memory_order_relaxed); }

Widths CurrentWidths() { return Unpack(g_widths.load(std::memory_order_relaxed)); }

uint64_t WidthsGeneration() { return g_generation.load(std::memory_order_relaxed); }

void SetWidthsKnown(bool known) {
  if (g_known.exchange(known, std::memory_order_relaxed) != known) {
    g_generation.fetch_add(1, std::memory_order_relaxed);
  }
}

bool WidthsKnown() { return g_known.load(std::memory_order_relaxed); }

bool IsPlainWide(char32_t cp) { return PlainWide(cp); }

bool IsAmbiguous(char32_t cp) { return Ambiguous(cp); }

int WidestCells(std::string_view cluster) {
  int now;
  ClusterAt(cluster, 0, &now);
  return std::max(now, AnsweredCells(cluster, kWidestWidths));
}

size_t EscapeLength(std::string_view s, size_t pos) {
  size_t i = pos + 1;
  if (i >= s.size()) return 1;
  const unsigned char intro = s[i];
  if (intro == '[') {
    ++i;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
    if (i < s.size() && s[i] >= 0x40 && s[i] <= 0x7E) ++i;
    return i - pos;
  }
  if (intro == ']' || intro == 'P' || intro == 'X' || intro == '^' || intro == '_') {
    return StringEnd(s, i + 1) - pos;
  }
  if (intro >= 0x20 && intro <= 0x2F) {
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
    if (i < s.size() && s[i] >= 0x30 && s[i] <= 0x7E) ++i;
    return i - pos;
  }
  if (intro >= 0x30 && intro <= 0x7E) return 2;
  return 1;
}

bool IsSGR(std::string_view seq) {
  if (seq.size() < 3 || seq[0] != '\x1b' || seq[1] != '[' || seq.back() != 'm') return false;
  for (size_t i = 2; i + 1 < seq.size(); ++i) {
    const char c = seq[i];
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
  }
  return true;
}

void SetWidthMode(WidthMode mode) {
  if (g_width_mode.exchange(mode, std::memory_order_relaxed) != mode) {
    g_generation.fetch_add(1, std::memory_order_relaxed);
  }
}

WidthMode CurrentWidthMode() { return g_width_mode.load(std::memory_order_relaxed); }

int CodePointWidth(char32_t cp) {
  if (cp < 0x7F) return cp >= 0x20 ? 1 : 0;
  if (PlainWide(cp)) return 2;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

size_t ClusterAt(std::string_view s, size_t pos, int* width) {
  const unsigned char* p = Bytes(s);
  const size_t n = s.size();
  char32_t cp;
  const int len = DecodeUTF8(p + pos, n - pos, &cp);
  if (len == 0) {
    *width = 1;
    return 1;
  }
  int w = CodePointWidth(cp);
  int regional = RegionalIndicator(cp) ? 1 : 0;
  bool emoji_presentation = false;
  bool text_presentation = false;
  utf8proc_int32_t state = 0;
  char32_t prev = cp;
  size_t i = pos + len;
  while (i < n && p[i] != kEsc) {
    char32_t next;
    const int nl = DecodeUTF8(p + i, n - i, &next);
    if (nl == 0 || SureBreak(prev, next)) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                         static_cast<utf8proc_int32_t>(next), &state)) {
      break;
    }
    if (next == 0xFE0F) emoji_presentation = true;
    if (next == 0xFE0E) text_presentation = true;
    if (RegionalIndicator(next)) ++regional;
    if (w == 0) w = CodePointWidth(next);
    prev = next;
    i += nl;
  }
  if (w == 1 && (emoji_presentation || regional == 2)) w = 2;
  if (w == 2 && text_presentation && !emoji_presentation && !PlainWide(cp) &&
      CurrentWidthMode() == WidthMode::kClusters) {
    w = 1;
  }
  if (!g_table.load(std::memory_order_relaxed)) {
    w = AnsweredCells(s.substr(pos, i - pos), Unpack(g_widths.load(std::memory_order_relaxed)));
  }
  *width = w;
  return i - pos;
}

namespace {

// Start of the code point that ends just before s[pos] (pos > 0); a stray
// continuation byte counts as a code point of its own.
size_t CodePointStartBefore(std::string_view s, size_t pos) {
  size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  char32_t cp;
  const int len = DecodeUTF8(Bytes(s) + start, s.size() - start, &cp);
  return len > 0 && start + static_cast<size_t>(len) == pos ? start : pos - 1;
}

// True when a cluster boundary at s[pos] is certain whatever came before.
bool CertainBoundary(std::string_view s, size_t pos) {
  if (s[pos] == static_cast<char>(kEsc) || s[pos - 1] == static_cast<char>(kEsc)) return false;
  const size_t before = CodePointStartBefore(s, pos);
  char32_t prev, next;
  if (DecodeUTF8(Bytes(s) + before, s.size() - before, &prev) == 0) return true;
  if (DecodeUTF8(Bytes(s) + pos, s.size() - pos, &next) == 0) return true;
  return SureBreak(prev, next);
}

}  // namespace

size_t ClusterStartBefore(std::string_view s, size_t pos) {
  size_t restart = CodePointStartBefore(s, pos);
  while (restart > 0 && !CertainBoundary(s, restart)) restart = CodePointStartBefore(s, restart);
  size_t at = restart;
  while (true) {
    int width;
    const size_t next = at + ClusterAt(s, at, &width);
    if (next >= pos) return at;
    at = next;
  }
}

bool GraphemeReader::Next(Grapheme& out) {
  const size_t n = text_.size();
  if (pos_ >= n) return false;
  const size_t start = pos_;
  const unsigned char c = text_[start];
  if (c == kEsc) {
    pos_ += EscapeLength(text_, start);
    out = {text_.substr(start, pos_ - start), 0, true};
    return true;
  }
  // ASCII followed by ASCII (or the end) is a cluster of its own, except CR LF.
  if (c < 0x80 && (start + 1 == n || (static_cast<unsigned char>(text_[start + 1]) < 0x80 &&
                                      !(c == '\r' && text_[start + 1] == '\n')))) {
    ++pos_;
    out = {text_.substr(start, 1), (c >= 0x20 && c < 0x7F) ? 1 : 0, false};
    return true;
  }
  int w;
  pos_ += ClusterAt(text_, start, &w);
  out = {text_.substr(start, pos_ - start), w, false};
  return true;
}

int Width(std::string_view text) {
  const unsigned char* p = Bytes(text);
  const size_t n = text.size();
  int widest = 0, w = 0;
  size_t i = 0;
  size_t after_char = SIZE_MAX;  // end of the last printable ASCII counted
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F) {
      ++w;
      after_char = ++i;
      continue;
    }
    if (c < 0x80) {
      if (c == '\n') {
        widest = std::max(widest, w);
        w = 0;
        ++i;
      } else if (c == kEsc) {
        i += EscapeLength(text, i);
      } else {
        ++i;
      }
      continue;
    }
    // A mark or selector may extend the ASCII character just before it.
    size_t start = i;
    if (after_char == i) {
      start = i - 1;
      --w;
      after_char = SIZE_MAX;
    }
    int cw;
    i = start + ClusterAt(text, start, &cw);
    w += cw;
  }
  return std::max(widest, w);
}

std::string_view CutToWidth(std::string_view line, int cells, int* width) {
  GraphemeReader reader(line);
  Grapheme g;
  int used = 0;
  size_t end = 0;
  bool full = false;
  while (reader.Next(g)) {
    if (g.escape) {
      end = reader.position();
      continue;
    }
    if (full || used + g.width > cells) break;
    used += g.width;
    end = reader.position();
    full = used == cells;
  }
  if (width) *width = used;
  return line.substr(0, end);
}

}  // namespace vantler::text
