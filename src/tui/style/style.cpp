// Rendering of a style: sanitise the text (tabs, CR LF, control characters
// and escape sequences other than SGR made visible), wrap it at the content
// width, pad it, fill every line to the block's width, and colour it. Each
// line opens its own SGR and ends with a reset so that it stands alone.
#include "tui/style/style.hpp"

#include <algorithm>
#include <array>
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

// Cells and length of the grapheme cluster at s[i] (not an ESC), with fast
// paths for ASCII and CJK ideographs.
inline int NextCluster(std::string_view s, size_t i, size_t* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char c = p[i];
  if (c < 0x80) {
    if (i + 1 == n || p[i + 1] < 0x80) {
      *len = 1;
      return c >= 0x20 && c != 0x7F ? 1 : 0;
    }
  } else if (c >= 0xE3 && c <= 0xE9 && i + 2 < n) {
    // U+3000..U+9FFF: ideographs join nothing when ASCII or another
    // ideograph follows.
    const char32_t cp =
        (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    const bool wide = (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                      (cp >= 0x3000 && cp <= 0x3029);
    if (wide && (i + 3 == n || p[i + 3] < 0x80 || (p[i + 3] >= 0xE4 && p[i + 3] <= 0xE9))) {
      *len = 3;
      return 2;
    }
  }
  int width;
  *len = text::ClusterAt(s, i, &width);
  return width;
}

// True when s[i, i+n) holds only ASCII without ESC: one cell per byte.
inline bool AsciiRun(const char* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, s + i, 8);
    const uint64_t esc = v ^ 0x1B1B1B1B1B1B1B1BULL;
    const uint64_t zero = (esc - 0x0101010101010101ULL) & ~esc & 0x8080808080808080ULL;
    if ((v & 0x8080808080808080ULL) | zero) return false;
  }
  for (; i < n; ++i) {
    const unsigned char c = s[i];
    if (c >= 0x80 || c == 0x1B) return false;
  }
  return true;
}

// One output line of a wrapped text line: the bytes [begin, end) of `cells`
// cells, and where the next output line begins.
struct Piece {
  size_t end;
  int cells;
  size_t next;
  bool escapes;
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
  if (AsciiRun(s.data() + p, window)) {
    if (n - p <= static_cast<size_t>(limit)) return {n, static_cast<int>(n - p), n, false};
    const size_t at = p + static_cast<size_t>(limit);
    const void* blank = memrchr(s.data() + p, ' ', static_cast<size_t>(limit));
    const size_t last_blank = blank
                                  ? static_cast<size_t>(static_cast<const char*>(blank) - s.data())
                                  : std::string_view::npos;
    return Decide(s, p, at, limit, last_blank, static_cast<int>(last_blank - p), limit, false, 1);
  }
  int cells = 0;
  size_t i = p;
  size_t last_blank = std::string_view::npos;
  int cells_at_blank = 0;
  bool escapes = false;
  while (i < n) {
    const char c = s[i];
    if (c == '\x1b') {
      i += text::EscapeLength(s, i);
      escapes = true;
      continue;
    }
    size_t len = 1;
    const int w = IsBlank(c) ? 1 : NextCluster(s, i, &len);
    if (cells + w > limit) {
      return Decide(s, p, i, cells, last_blank, cells_at_blank, limit, escapes, len);
    }
    if (IsBlank(c)) {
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

// Word wrapping of one line of the text.
void WrapLine(BlockWriter& w, std::string_view line, int limit) {
  if (line.empty()) {
    w.Line({}, 0, false);
    return;
  }
  size_t p = 0;
  while (p < line.size()) {
    const Piece piece = NextPiece(line, p, limit);
    w.Line(line.substr(p, piece.end - p), piece.cells, piece.escapes);
    p = piece.next;
  }
}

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

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}
Style Style::Foreground(Color color) const {
  Style s = *this;
  s.fg_ = color;
  return s;
}
Style Style::Background(Color color) const {
  Style s = *this;
  s.bg_ = color;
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
  return s;
}

std::string Style::Render(std::string_view text) const {
  std::string out;
  RenderTo(out, text);
  return out;
}

void Style::RenderTo(std::string& out, std::string_view text) const {
  static constexpr text::VisibleOptions kKeepStyles{.keep_sgr = true};
  thread_local std::string clean_buf;
  std::string_view clean = text;
  if (!text::IsVisible(text, kKeepStyles)) {
    clean_buf.clear();
    text::AppendVisible(clean_buf, text, kKeepStyles);
    clean = clean_buf;
  }

  const bool colors = profile_ != ColorProfile::kNoColor;
  const bool has_fg = fg_.has_value() && colors;
  const bool has_bg = bg_.has_value() && colors;
  Small fg_params, bg_params, all_params;
  if (bold_) fg_params.Add("1");
  if (has_fg) AddColor(fg_params, profile_, *fg_, false);
  if (has_bg) AddColor(bg_params, profile_, *bg_, true);
  all_params.Add(fg_params.view());
  if (has_bg) {
    if (!all_params.empty()) all_params.Add(";");
    all_params.Add(bg_params.view());
  }
  const Small bg_open = Sequence(bg_params.view());
  const Small fg_open = Sequence(fg_params.view());

  int pad = pad_h_;
  int block_width;
  int limit = 0;
  thread_local std::vector<int> line_widths;
  line_widths.clear();
  const bool single_line = std::memchr(clean.data(), '\n', clean.size()) == nullptr;
  if (width_ > 0) {
    // Padding gives way so that at least one cell of content remains.
    pad = std::min(pad, (width_ - 1) / 2);
    block_width = width_;
    limit = width_ - 2 * pad;
  } else if (single_line && pad_v_ == 0) {
    block_width = 0;  // nothing to align to
  } else {
    int widest = 0;
    ForEachLine(clean, [&](std::string_view line) {
      line_widths.push_back(text::Width(line));
      widest = std::max(widest, line_widths.back());
    });
    block_width = widest + 2 * pad;
  }

  out.reserve(out.size() + clean.size() + 16 +
              (clean.size() / static_cast<size_t>(std::max(limit, 16)) + 2 + 2 * pad_v_) *
                  (static_cast<size_t>(std::max(block_width, 0)) + 48));
  BlockWriter writer(out, {bg_open.view(), fg_open.view(), all_params.view(), FgOff(bold_, has_fg),
                           pad, block_width});
  for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
  size_t index = 0;
  ForEachLine(clean, [&](std::string_view line) {
    if (width_ > 0) {
      WrapLine(writer, line, limit);
    } else {
      const bool escapes = std::memchr(line.data(), '\x1b', line.size()) != nullptr;
      writer.Line(line, line_widths.empty() ? 0 : line_widths[index], escapes);
    }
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
