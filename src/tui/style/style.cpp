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

// Writes the lines of one block into `out`.
class LineWriter {
 public:
  LineWriter(std::string& out, const Small& bg_open, const Small& fg_open,
             std::string_view outer_params, std::string_view fg_off, int pad, int block_width)
      : out_(out),
        bg_open_(bg_open.view()),
        fg_open_(fg_open.view()),
        outer_params_(outer_params),
        fg_off_(fg_off),
        pad_(pad),
        block_width_(block_width) {}

  int cur() const { return cur_; }

  void Begin() {
    if (!first_line_) out_ += '\n';
    first_line_ = false;
    cur_ = 0;
    content_open_ = false;
    inner_on_line_ = false;
    out_ += bg_open_;
    out_.append(static_cast<size_t>(pad_), ' ');
  }

  // Ends the line: fill to the block's width, right padding, reset.
  void End() {
    const int rest = std::max(0, block_width_ - 2 * pad_ - cur_) + pad_;
    if (content_open_) {
      if (bg_open_.empty()) {
        if (!fg_open_.empty() || inner_on_line_) out_ += kReset;
      } else if (rest > 0) {
        if (inner_on_line_) {
          out_ += kReset;
          out_ += bg_open_;
        } else {
          out_ += fg_off_;
        }
      }
    }
    out_.append(static_cast<size_t>(rest), ' ');
    if (!bg_open_.empty()) out_ += kReset;
  }

  void NewLine() {
    End();
    Begin();
  }

  void Spaces(int n) {
    if (n <= 0) return;
    Open();
    out_.append(static_cast<size_t>(n), ' ');
    cur_ += n;
  }

  // Text of `cells` cells; it may hold SGR sequences.
  void Put(std::string_view bytes, int cells) {
    if (bytes.empty()) return;
    Open();
    cur_ += cells;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
      const void* esc = std::memchr(p, '\x1b', static_cast<size_t>(end - p));
      const char* stop = esc ? static_cast<const char*>(esc) : end;
      out_.append(p, static_cast<size_t>(stop - p));
      p = stop;
      if (p < end) {
        const std::string_view rest(p, static_cast<size_t>(end - p));
        const size_t len = text::EscapeLength(rest, 0);
        Escape(rest.substr(0, len));
        p += len;
      }
    }
  }

 private:
  void Open() {
    if (content_open_) return;
    content_open_ = true;
    out_ += fg_open_;
    if (!carried_.empty()) {
      out_ += carried_;
      inner_on_line_ = true;
    }
  }

  // An SGR of the text itself: after a reset in it, the outer style is set
  // again so that colours continue to the end of the line. The attributes
  // in effect are carried to the following lines.
  void Escape(std::string_view seq) {
    Open();
    inner_on_line_ = true;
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
    if (!outer_params_.empty()) {
      out_ += ';';
      out_ += outer_params_;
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
  std::string_view bg_open_, fg_open_, outer_params_, fg_off_;
  int pad_;
  int block_width_;
  int cur_ = 0;
  bool first_line_ = true;
  bool content_open_ = false;
  bool inner_on_line_ = false;
  std::string carried_;
};

bool IsAsciiWord(std::string_view w) {
  for (unsigned char c : w) {
    if (c >= 0x80 || c == 0x1b) return false;
  }
  return true;
}

// Breaks a word wider than the line, grapheme by grapheme; a wide character
// that does not fit goes to the next line.
void BreakWord(LineWriter& w, std::string_view word, bool ascii, int limit) {
  if (ascii) {
    size_t pos = 0;
    while (pos < word.size()) {
      int room = limit - w.cur();
      if (room <= 0) {
        w.NewLine();
        room = limit;
      }
      const size_t take = std::min(word.size() - pos, static_cast<size_t>(room));
      w.Put(word.substr(pos, take), static_cast<int>(take));
      pos += take;
    }
    return;
  }
  text::GraphemeReader reader(word);
  text::Grapheme g;
  size_t run_start = 0;
  int run_cells = 0;
  while (reader.Next(g)) {
    if (!g.escape && w.cur() + run_cells + g.width > limit && w.cur() + run_cells > 0) {
      const size_t at = static_cast<size_t>(g.bytes.data() - word.data());
      w.Put(word.substr(run_start, at - run_start), run_cells);
      w.NewLine();
      run_start = at;
      run_cells = 0;
    }
    run_cells += g.width;
  }
  w.Put(word.substr(run_start), run_cells);
}

// Word wrapping of one line of the text: blanks at a wrap point are dropped;
// the line's leading blanks (indentation) are kept as far as they fit.
void WrapLine(LineWriter& w, std::string_view line, int limit) {
  const size_t n = line.size();
  size_t i = 0;
  while (i < n) {
    const size_t space_start = i;
    while (i < n && line[i] == ' ') ++i;
    const int spaces = static_cast<int>(i - space_start);
    const size_t word_start = i;
    while (i < n && line[i] != ' ') ++i;
    const std::string_view word = line.substr(word_start, i - word_start);
    if (word.empty()) {
      w.Spaces(std::min(spaces, limit - w.cur()));
      break;
    }
    const bool ascii = IsAsciiWord(word);
    const int cells = ascii ? static_cast<int>(word.size()) : text::Width(word);
    if (w.cur() + spaces + cells <= limit) {
      w.Spaces(spaces);
      w.Put(word, cells);
    } else if (cells <= limit) {
      if (w.cur() > 0) {
        w.NewLine();
      } else {
        w.Spaces(limit - cells);  // indentation shortened so the word fits
      }
      w.Put(word, cells);
    } else {
      if (w.cur() + spaces < limit) {
        w.Spaces(spaces);
      } else {
        w.NewLine();
      }
      BreakWord(w, word, ascii, limit);
    }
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
  LineWriter writer(out, bg_open, fg_open, all_params.view(), FgOff(bold_, has_fg), pad,
                    block_width);
  for (int i = 0; i < pad_v_; ++i) {
    writer.Begin();
    writer.End();
  }
  size_t index = 0;
  ForEachLine(clean, [&](std::string_view line) {
    writer.Begin();
    if (width_ > 0) {
      WrapLine(writer, line, limit);
    } else {
      writer.Put(line, line_widths.empty() ? 0 : line_widths[index]);
    }
    writer.End();
    ++index;
  });
  for (int i = 0; i < pad_v_; ++i) {
    writer.Begin();
    writer.End();
  }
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
