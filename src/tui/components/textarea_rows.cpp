// The text area's rows (see textarea.hpp): each line laid out in rows of at
// most the text width in cells (a line that fills its last row exactly gets
// an empty row after it, where the cursor can stand at its end), moves by
// visual line, scrolling, and the view.
#include <algorithm>

#include "text/width.hpp"
#include "tui/components/textarea.hpp"
#include "tui/components/textarea_cells.hpp"

namespace vantler::tui {
namespace {

using detail::ClusterCells;
using detail::ClusterEnd;
using detail::kDottedCircle;
using detail::NextBoundary;
using detail::ShownCells;

constexpr std::string_view kCursorOn = "\x1b[7m";
constexpr std::string_view kReset = "\x1b[0m";

// Length of the run of printable ASCII at line[pos] whose every byte is a
// cluster of its own (the last one is left out when a non-ASCII byte, which
// might be a mark joining it, follows).
size_t AsciiRun(std::string_view line, size_t pos) {
  size_t end = pos;
  while (end < line.size() && line[end] >= 0x20 && line[end] < 0x7f) ++end;
  if (end < line.size() && end > pos) --end;
  return end - pos;
}

}  // namespace

int TextArea::GutterWidth() const { return text::Width(prompt_) + (show_line_numbers_ ? 4 : 0); }

int TextArea::TextWidth() const { return std::max(1, width_ - GutterWidth()); }

std::vector<TextArea::Segment> TextArea::Layout() const {
  std::vector<Segment> segments;
  const int width = TextWidth();
  for (int row = 0; row < static_cast<int>(lines_.size()); ++row) {
    const std::string& line = lines_[row];
    size_t start = 0;
    int cells = 0;
    bool first = true;
    auto break_at = [&](size_t at) {
      segments.push_back({row, start, at, first, false});
      first = false;
      start = at;
      cells = 0;
    };
    for (size_t at = 0; at < line.size();) {
      if (const size_t run = AsciiRun(line, at); run > 0) {
        // Printable ASCII: one cell per byte, filled row by row at once.
        size_t left = run;
        while (left > 0) {
          if (cells == width && at > start) break_at(at);
          const size_t take = std::min(left, static_cast<size_t>(std::max(width - cells, 1)));
          cells += static_cast<int>(take);
          at += take;
          left -= take;
        }
        continue;
      }
      int w;
      const size_t next = ClusterEnd(line, at, &w);
      if (cells + w > width && at > start) break_at(at);
      cells += w;
      at = next;
    }
    if (cells >= width && start < line.size()) {
      // A full last row: the cursor at the line's end goes on a row of its own.
      break_at(line.size());
    }
    segments.push_back({row, start, line.size(), first, true});
  }
  return segments;
}

int TextArea::CursorSegment(const std::vector<Segment>& segments) const {
  for (int i = 0; i < static_cast<int>(segments.size()); ++i) {
    const Segment& s = segments[i];
    if (s.row == row_ && col_ >= s.start && (col_ < s.end || s.last)) return i;
  }
  return 0;
}

void TextArea::MoveVertically(int direction) {
  std::vector<Segment> segments = Layout();
  int index = CursorSegment(segments);
  const Segment& here = segments[index];
  if (!goal_cells_) {
    int cells = 0;
    const std::string& line = lines_[row_];
    for (size_t at = here.start; at < col_; at = NextBoundary(line, at)) {
      cells += ClusterCells(line, at);
    }
    goal_cells_ = cells;
  }
  int target = index + direction;
  if (target < 0 || target >= static_cast<int>(segments.size())) return;
  const Segment& there = segments[target];
  const std::string& line = lines_[there.row];
  size_t col = there.start;
  int cells = 0;
  while (col < there.end) {
    int w;
    const size_t next = ClusterEnd(line, col, &w);
    // The end of a row that is not the line's last belongs to the next row.
    if (cells + w > *goal_cells_ || (next == there.end && !there.last)) break;
    cells += w;
    col = next;
  }
  row_ = there.row;
  col_ = col;
}

void TextArea::KeepCursorVisible() {
  if (height_ <= 0) return;
  int cursor = CursorSegment(Layout());
  if (cursor < scroll_) scroll_ = cursor;
  if (cursor >= scroll_ + height_) scroll_ = cursor - height_ + 1;
}

std::string TextArea::Gutter(const Segment* segment) const {
  std::string out = styles_.prompt.Render(prompt_);
  if (!show_line_numbers_) return out;
  std::string number = "    ";
  if (segment && segment->first) {
    std::string digits = std::to_string(segment->row + 1);
    number = std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits + " ";
  }
  return out + styles_.line_number.Render(number);
}

std::string TextArea::RenderSegment(const Segment& segment, bool with_cursor) const {
  const std::string_view line = lines_[segment.row];
  std::string out;
  int cells = 0;
  text::GraphemeReader reader(line.substr(segment.start, segment.end - segment.start));
  text::Grapheme g;
  for (size_t at = segment.start; reader.Next(g); at = segment.start + reader.position()) {
    const bool cursor_here = with_cursor && at == col_;
    if (cursor_here) out += kCursorOn;
    if (g.width == 0) out += kDottedCircle;
    out += g.bytes;
    if (cursor_here) out += kReset;
    cells += ShownCells(g.bytes, g.width);
  }
  if (with_cursor && col_ == segment.end) {
    out += kCursorOn;
    out += ' ';
    out += kReset;
    ++cells;
  }
  int width = TextWidth();
  if (cells < width) out.append(static_cast<size_t>(width - cells), ' ');
  return out;
}

std::string TextArea::View() const {
  const bool show_cursor = focused_ && cursor_on_;
  std::string out;
  if (ValueLength() == 0 && !placeholder_.empty()) {
    Segment first{0, 0, 0, true, true};
    int cells = 0;
    std::string_view shown = text::CutToWidth(placeholder_, TextWidth(), &cells);
    for (int i = 0; i < height_; ++i) {
      if (i > 0) out += '\n';
      out += Gutter(i == 0 ? &first : nullptr);
      if (i > 0) {
        out.append(static_cast<size_t>(TextWidth()), ' ');
        continue;
      }
      text::GraphemeReader reader(shown);
      text::Grapheme g;
      std::string rest;
      bool first_grapheme = true;
      while (reader.Next(g)) {
        if (first_grapheme && show_cursor && !g.escape) {
          out += kCursorOn;
          out += g.bytes;
          out += kReset;
          first_grapheme = false;
        } else {
          rest += g.bytes;
        }
      }
      out += styles_.placeholder.Render(rest);
      if (cells < TextWidth()) out.append(static_cast<size_t>(TextWidth() - cells), ' ');
    }
    return out;
  }
  std::vector<Segment> segments = Layout();
  int cursor = CursorSegment(segments);
  for (int i = 0; i < height_; ++i) {
    if (i > 0) out += '\n';
    int index = scroll_ + i;
    if (index < static_cast<int>(segments.size())) {
      out += Gutter(&segments[index]);
      out += RenderSegment(segments[index], show_cursor && index == cursor);
    } else {
      out += Gutter(nullptr);
      out.append(static_cast<size_t>(TextWidth()), ' ');
    }
  }
  return out;
}

}  // namespace vantler::tui
