// Rendering of a style: sanitise the text (tabs, CR LF, control characters
// and escape sequences other than SGR made visible), wrap it at the content
// width, pad it, fill every line to the block's width, and colour it. Each
// line opens its own SGR and ends with a reset so that it stands alone.
#include "tui/style/style.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "text/visible.hpp"
#include "text/width.hpp"
#include "tui/style/block_writer.hpp"
#include "tui/style/layout.hpp"
#include "tui/style/line_writer.hpp"
#include "tui/style/sgr.hpp"

namespace vantler::tui {

using detail::AddColor;
using detail::BlockWriter;
using detail::FgOff;
using detail::ForEachLine;
using detail::kReset;
using detail::LaidLine;
using detail::Layout;
using detail::Sequence;
using detail::Small;
using detail::WriteLines;

// Rebuilds both cached SGR sequences from bold, the colours and the profile, so a setter that
// changes one of these must call it; padding, width and keep-room do not enter the sequences. Each
// sequence has to fit its 32-byte array.
void Style::UpdateCodes() {
  Small fg, bg;
  if (bold_) fg.Add("1");
  if (fg_) AddColor(fg, profile_, *fg_, false);
  if (bg_) AddColor(bg, profile_, *bg_, true);
  // Without parameters Sequence gives an empty string, so a cached length of 0 means there is
  // nothing to open.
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
  // Negative padding becomes 0 here, because the fast writer later casts the padding to size_t.
  s.pad_v_ = std::max(0, vertical);
  s.pad_h_ = std::max(0, horizontal);
  return s;
}
Style Style::KeepRoom(bool on) const {
  Style s = *this;
  s.keep_room_ = on;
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
  RenderScratch scratch;
  RenderTo(out, text, scratch, /*fast_writer=*/true);
}

void Style::RenderTo(std::string& out, std::string_view text, RenderScratch& scratch) const {
  RenderTo(out, text, scratch, /*fast_writer=*/true);
}

// The flag matters only for text that has a width and holds no SGR; the other routes through
// RenderTo are the same for both callers.
std::string detail::RenderThroughGeneralWriter(const Style& style, std::string_view text) {
  std::string out;
  RenderScratch scratch;
  style.RenderTo(out, text, scratch, /*fast_writer=*/false);
  return out;
}

void Style::RenderTo(std::string& out, std::string_view text, RenderScratch& scratch,
                     bool fast_writer) const {
  static constexpr text::VisibleOptions kKeepStyles{.keep_sgr = true};
  // The returned view points into the scratch buffer, so it holds only until that buffer is next
  // changed.
  auto make_visible = [&] {
    scratch.visible_.clear();
    text::AppendVisible(scratch.visible_, text, kKeepStyles);
    return std::string_view(scratch.visible_);
  };

  // A single line without padding or width (labels, titles): no layout.
  if (width_ <= 0 && pad_h_ == 0 && pad_v_ == 0 &&
      std::memchr(text.data(), '\n', text.size()) == nullptr &&
      std::memchr(text.data(), '\x1b', text.size()) == nullptr &&
      text::IsVisible(text, kKeepStyles)) {
    // Empty text appends nothing, not even an opening sequence and a reset.
    if (text.empty()) return;
    const bool styled = fg_open_len_ + bg_open_len_ > 0;
    out.reserve(out.size() + text.size() + fg_open_len_ + bg_open_len_ + kReset.size());
    out += bg_open();
    out += fg_open();
    out += text;
    if (styled) out += kReset;
    return;
  }

  // Under kNoColor a colour may be set yet never opened, so the sequence that ends the foreground
  // must leave it out too.
  const bool has_fg = fg_.has_value() && profile_ != ColorProfile::kNoColor;
  const std::string_view fg_seq = fg_open(), bg_seq = bg_open();
  // Strips the leading ESC [ and the final m: a 7-byte sequence with parameters 1;91 gives
  // substr(2, 4). The empty case is kept apart because substr(2) would throw on it.
  auto params = [](std::string_view seq) {
    return seq.empty() ? seq : seq.substr(2, seq.size() - 3);
  };
  Small all_params;
  all_params.Add(params(fg_seq));
  if (!bg_seq.empty()) {
    // The separator goes in only between two non-empty parts, since an empty SGR parameter counts
    // as 0 and would reset everything.
    if (!all_params.empty()) all_params.Add(";");
    all_params.Add(params(bg_seq));
  }
  // The look holds views into this style and into all_params, so both must outlive the writers
  // below.
  const BlockWriter::Look look{bg_seq, fg_seq, all_params.view(), FgOff(bold_, has_fg), pad_h_, 0};

  if (width_ > 0) {
    // Padding gives way so that at least one cell of content remains.
    const int pad = std::min(pad_h_, (width_ - 1) / 2);
    // With width 5 and padding 4 the padding shrinks to 2 and the limit is 1; with width 4 it
    // shrinks to 1 and the limit is 2.
    const int limit = width_ - 2 * pad;
    std::vector<LaidLine>& lines = scratch.lines_;
    lines.clear();
    std::string_view clean = text;
    bool escapes;
    if (!Layout(clean, limit, lines, &escapes, keep_room_)) {
      clean = make_visible();
      // Lines hold offsets into the text they were laid out from, so whatever the first pass left
      // is dropped before the cleaned text is laid out.
      lines.clear();
      Layout(clean, limit, lines, &escapes, keep_room_);
    }
    if (!escapes && fast_writer) {
      // Takes the reduced padding, not pad_h_, so that content and padding together stay within
      // the width.
      WriteLines(out, clean, lines, look.bg_open, look.fg_open, look.fg_off, pad, width_, pad_v_);
      return;
    }
    BlockWriter::Look wrapped = look;
    wrapped.pad = pad;
    wrapped.block_width = width_;
    BlockWriter writer(out, wrapped, scratch.head_, scratch.blanks_);
    for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
    for (const LaidLine& l : lines) {
      // Here the SGR flag covers the whole text, while the route without a width tests line by
      // line.
      writer.Line(clean.substr(l.begin, l.end - l.begin), l.cells, escapes);
    }
    for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
    return;
  }

  // No width: lines are not wrapped; several lines are filled to the widest.
  const std::string_view clean = text::IsVisible(text, kKeepStyles) ? text : make_visible();
  std::vector<int>& line_widths = scratch.widths_;
  line_widths.clear();
  BlockWriter::Look block = look;
  // A single line without vertical padding has nothing to align with, so it is not measured: the
  // block width stays 0 and the width list empty.
  if (pad_v_ > 0 || std::memchr(clean.data(), '\n', clean.size()) != nullptr) {
    int widest = 0;
    ForEachLine(clean, [&](std::string_view line) {
      line_widths.push_back(text::Width(line));
      widest = std::max(widest, line_widths.back());
    });
    // Lines of 2 and 5 cells with padding 2 give a block of 9.
    block.block_width = widest + 2 * pad_h_;
  }
  BlockWriter writer(out, block, scratch.head_, scratch.blanks_);
  for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
  // The second walk over the same text meets the lines in the same order, so the index finds the
  // width measured for each.
  size_t index = 0;
  ForEachLine(clean, [&](std::string_view line) {
    const bool escapes = std::memchr(line.data(), '\x1b', line.size()) != nullptr;
    writer.Line(line, line_widths.empty() ? 0 : line_widths[index], escapes);
    ++index;
  });
  for (int i = 0; i < pad_v_; ++i) writer.Line({}, 0, false);
}

}  // namespace vantler::tui
