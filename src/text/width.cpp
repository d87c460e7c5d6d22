// Cell widths through utf8proc's width and grapheme-break tables, with fast
// paths for ASCII and for the CJK ideographs that make up most text here.
#include "text/width.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vantler::text {
namespace {

constexpr unsigned char kEsc = 0x1b;

std::atomic<WidthMode> g_width_mode{WidthMode::kTable};

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Wide code points that never join a neighbour into a cluster: CJK
// ideographs, ideographic punctuation and fullwidth forms.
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

}  // namespace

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

void SetWidthMode(WidthMode mode) { g_width_mode.store(mode, std::memory_order_relaxed); }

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
