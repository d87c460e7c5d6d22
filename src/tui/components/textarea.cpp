// Multi-line text input (see textarea.hpp). The value is kept as lines of
// UTF-8 with the cursor as a byte offset at a grapheme cluster boundary; the
// view lays each line out in rows of at most the text width in cells (a line
// that fills its last row exactly gets an empty row after it, where the
// cursor can stand at its end).
#include "tui/components/textarea.hpp"

#include <algorithm>
#include <atomic>

#include "text/width.hpp"

namespace vantler::tui {
namespace {

using text::AppendUTF8;

std::atomic<int> g_next_id{1};

constexpr std::string_view kCursorOn = "\x1b[7m";
constexpr std::string_view kReset = "\x1b[0m";
// Carrier of a cluster that has no width of its own (a lone combining mark).
constexpr std::string_view kDottedCircle = "\u25CC";

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

// `text` as it may enter the value: line breaks as '\n', a tab as four
// blanks, no other control character, U+FFFD for bad bytes.
std::string CleanInput(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    if (p[i] >= 0x20 && p[i] < 0x7f) {
      out += text[i++];
      continue;
    }
    char32_t cp = 0;
    int n = text::DecodeUTF8(p + i, text.size() - i, &cp);
    if (n == 0) {
      cp = 0xfffd;
      n = 1;
    }
    i += static_cast<size_t>(n);
    if (cp == '\r') {
      if (i < text.size() && text[i] == '\n') ++i;
      out += '\n';
    } else if (cp == '\t') {
      out += "    ";
    } else if (cp == '\n' || !IsControl(cp)) {
      AppendUTF8(out, cp);
    }
  }
  return out;
}

size_t CountCodePoints(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

// The longest prefix of `s` with at most `limit` code points that ends at a
// grapheme cluster boundary.
std::string_view PrefixOfCodePoints(std::string_view s, size_t limit) {
  text::GraphemeReader reader(s);
  text::Grapheme g;
  size_t end = 0, count = 0;
  while (reader.Next(g)) {
    count += CountCodePoints(g.bytes);
    if (count > limit) break;
    end = reader.position();
  }
  return s.substr(0, end);
}

// Cells of a cluster as the text area shows it: one of no width of its own
// is drawn on a dotted circle, and takes that pair's cells.
int ShownCells(std::string_view cluster, int width) {
  if (width > 0) return width;
  std::string carried(kDottedCircle);
  carried += cluster;
  return std::max(text::Width(carried), 1);
}

// End of the cluster that starts at line[pos], and its cells as shown.
size_t ClusterEnd(std::string_view line, size_t pos, int* cells) {
  const size_t length = text::ClusterAt(line, pos, cells);
  *cells = ShownCells(line.substr(pos, length), *cells);
  return pos + length;
}

int ClusterCells(std::string_view line, size_t pos) {
  int cells;
  ClusterEnd(line, pos, &cells);
  return cells;
}

// Length of the run of printable ASCII at line[pos] whose every byte is a
// cluster of its own (the last one is left out when a non-ASCII byte, which
// might be a mark joining it, follows).
size_t AsciiRun(std::string_view line, size_t pos) {
  size_t end = pos;
  while (end < line.size() && line[end] >= 0x20 && line[end] < 0x7f) ++end;
  if (end < line.size() && end > pos) --end;
  return end - pos;
}

// True when the cluster [pos, end) is one blank (word moves stop at them).
bool IsBlank(std::string_view line, size_t pos, size_t end) {
  char32_t cp = 0;
  const int length = text::DecodeUTF8(reinterpret_cast<const unsigned char*>(line.data()) + pos,
                                      line.size() - pos, &cp);
  return static_cast<size_t>(length) == end - pos && (cp == U' ' || cp == 0x3000 || cp == 0xa0);
}

size_t NextBoundary(std::string_view line, size_t pos) {
  int cells;
  return ClusterEnd(line, pos, &cells);
}

}  // namespace

TextArea::TextArea() : id_(g_next_id.fetch_add(1)) {
  Style grey = Style().Foreground(Color::Hex("#767676"));
  styles_ = Styles{.prompt = Style(), .line_number = grey, .placeholder = grey};
}

void TextArea::SetStyles(Styles styles) {
  styles_ = styles;
  SetColorProfile(profile_);
}

void TextArea::SetColorProfile(ColorProfile profile) {
  profile_ = profile;
  styles_.prompt = styles_.prompt.Profile(profile);
  styles_.line_number = styles_.line_number.Profile(profile);
  styles_.placeholder = styles_.placeholder.Profile(profile);
}

std::string TextArea::Value() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i];
  }
  return out;
}

int TextArea::Column() const {
  const std::string& line = lines_[row_];
  int clusters = 0;
  for (size_t at = 0; at < col_; at = NextBoundary(line, at)) ++clusters;
  return clusters;
}

void TextArea::SetValue(std::string_view value) {
  Reset();
  InsertText(value);
  KeepCursorVisible();
}

void TextArea::Reset() {
  lines_.assign(1, std::string{});
  row_ = 0;
  col_ = 0;
  scroll_ = 0;
  goal_cells_.reset();
}

void TextArea::InsertString(std::string_view text) {
  InsertText(text);
  KeepCursorVisible();
}

void TextArea::SetWidth(int columns) {
  width_ = std::max(columns, 0);
  KeepCursorVisible();
}

void TextArea::SetHeight(int lines) {
  height_ = std::max(lines, 0);
  KeepCursorVisible();
}

Cmd TextArea::Focus() {
  focused_ = true;
  cursor_on_ = true;
  return Blink();
}

void TextArea::Blur() { focused_ = false; }

Cmd TextArea::Blink() {
  return Tick(blink_interval_, [msg = CursorBlinkMsg{id_, blink_tag_}] { return Msg(msg); });
}

Cmd TextArea::RestartBlink() {
  cursor_on_ = true;
  ++blink_tag_;
  return Blink();
}

int TextArea::ValueLength() const {
  size_t length = lines_.size() - 1;
  for (const std::string& line : lines_) length += CountCodePoints(line);
  return static_cast<int>(std::min<size_t>(length, INT32_MAX));
}

void TextArea::InsertText(std::string_view text) {
  std::string clean = CleanInput(text);
  std::string_view rest = clean;
  if (char_limit_ > 0) {
    const size_t room = static_cast<size_t>(std::max(0, char_limit_ - ValueLength()));
    rest = PrefixOfCodePoints(rest, room);
  }
  while (true) {
    const size_t end = rest.find('\n');
    const std::string_view piece = rest.substr(0, end);
    lines_[row_].insert(col_, piece);
    col_ += piece.size();
    SnapCursor();
    if (end == std::string_view::npos) break;
    if (static_cast<int>(lines_.size()) >= max_height_) break;  // the rest is cut off
    InsertNewline();
    rest.remove_prefix(end + 1);
  }
  goal_cells_.reset();
}

void TextArea::InsertNewline() {
  if (static_cast<int>(lines_.size()) >= max_height_) return;
  if (char_limit_ > 0 && ValueLength() >= char_limit_) return;
  std::string tail = lines_[row_].substr(col_);
  lines_[row_].resize(col_);
  lines_.insert(lines_.begin() + row_ + 1, std::move(tail));
  ++row_;
  col_ = 0;
}

void TextArea::SnapCursor() {
  const std::string& line = lines_[row_];
  if (col_ == 0 || col_ >= line.size()) return;
  col_ = NextBoundary(line, text::ClusterStartBefore(line, col_));
}

void TextArea::MoveLeft() {
  if (col_ > 0) {
    col_ = text::ClusterStartBefore(lines_[row_], col_);
  } else if (row_ > 0) {
    --row_;
    col_ = lines_[row_].size();
  }
}

void TextArea::MoveRight() {
  if (col_ < lines_[row_].size()) {
    col_ = NextBoundary(lines_[row_], col_);
  } else if (row_ + 1 < static_cast<int>(lines_.size())) {
    ++row_;
    col_ = 0;
  }
}

void TextArea::DeleteBackward() {
  if (col_ > 0) {
    const size_t start = text::ClusterStartBefore(lines_[row_], col_);
    lines_[row_].erase(start, col_ - start);
    col_ = start;
  } else if (row_ > 0) {
    col_ = lines_[row_ - 1].size();
    lines_[row_ - 1] += lines_[row_];
    lines_.erase(lines_.begin() + row_);
    --row_;
  }
  SnapCursor();
}

void TextArea::DeleteForward() {
  if (col_ < lines_[row_].size()) {
    lines_[row_].erase(col_, NextBoundary(lines_[row_], col_) - col_);
  } else if (row_ + 1 < static_cast<int>(lines_.size())) {
    lines_[row_] += lines_[row_ + 1];
    lines_.erase(lines_.begin() + row_ + 1);
  }
  SnapCursor();
}

void TextArea::DeleteWordBackward() {
  if (col_ == 0) {
    DeleteBackward();
    return;
  }
  const size_t end = col_;
  WordLeft();
  lines_[row_].erase(col_, end - col_);
  SnapCursor();
}

void TextArea::DeleteWordForward() {
  if (col_ >= lines_[row_].size()) {
    DeleteForward();
    return;
  }
  const size_t start = col_;
  WordRight();
  lines_[row_].erase(start, col_ - start);
  col_ = start;
  SnapCursor();
}

// Word moves stay within the line, except at its very start or end, where
// they step onto the neighbouring line.
void TextArea::WordLeft() {
  if (col_ == 0) {
    MoveLeft();
    return;
  }
  const std::string& line = lines_[row_];
  auto blank_before = [&](size_t at) {
    return IsBlank(line, text::ClusterStartBefore(line, at), at);
  };
  while (col_ > 0 && blank_before(col_)) col_ = text::ClusterStartBefore(line, col_);
  while (col_ > 0 && !blank_before(col_)) col_ = text::ClusterStartBefore(line, col_);
}

void TextArea::WordRight() {
  const std::string& line = lines_[row_];
  if (col_ >= line.size()) {
    MoveRight();
    return;
  }
  auto blank_at = [&](size_t at) { return IsBlank(line, at, NextBoundary(line, at)); };
  while (col_ < line.size() && blank_at(col_)) col_ = NextBoundary(line, col_);
  while (col_ < line.size() && !blank_at(col_)) col_ = NextBoundary(line, col_);
}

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

bool TextArea::HandleKey(const KeyMsg& key) {
  const std::string& k = key.name;
  bool vertical = false;
  if (k == "enter" || k == "ctrl+m" || k == "shift+enter" || k == "alt+enter" || k == "ctrl+j") {
    InsertNewline();
  } else if (k == "backspace" || k == "ctrl+h") {
    DeleteBackward();
  } else if (k == "delete" || k == "ctrl+d") {
    DeleteForward();
  } else if (k == "left" || k == "ctrl+b") {
    MoveLeft();
  } else if (k == "right" || k == "ctrl+f") {
    MoveRight();
  } else if (k == "alt+left" || k == "alt+b") {
    WordLeft();
  } else if (k == "alt+right" || k == "alt+f") {
    WordRight();
  } else if (k == "up" || k == "ctrl+p") {
    MoveVertically(-1);
    vertical = true;
  } else if (k == "down" || k == "ctrl+n") {
    MoveVertically(1);
    vertical = true;
  } else if (k == "home" || k == "ctrl+a") {
    col_ = 0;
  } else if (k == "end" || k == "ctrl+e") {
    col_ = lines_[row_].size();
  } else if (k == "ctrl+home" || k == "alt+<") {
    row_ = 0;
    col_ = 0;
  } else if (k == "ctrl+end" || k == "alt+>") {
    row_ = static_cast<int>(lines_.size()) - 1;
    col_ = lines_[row_].size();
  } else if (k == "ctrl+k") {
    lines_[row_].resize(col_);
  } else if (k == "ctrl+u") {
    lines_[row_].erase(0, col_);
    col_ = 0;
  } else if (k == "ctrl+w" || k == "alt+backspace") {
    DeleteWordBackward();
  } else if (k == "alt+d" || k == "alt+delete") {
    DeleteWordForward();
  } else if (!key.text.empty()) {
    InsertText(key.text);
  } else {
    return false;
  }
  if (!vertical) goal_cells_.reset();
  return true;
}

Cmd TextArea::Update(const Msg& msg) {
  if (auto* blink = std::any_cast<CursorBlinkMsg>(&msg)) {
    if (!focused_ || blink->id != id_ || blink->tag != blink_tag_) return {};
    cursor_on_ = !cursor_on_;
    ++blink_tag_;
    return Blink();
  }
  if (!focused_) return {};
  if (auto* key = std::any_cast<KeyMsg>(&msg)) {
    if (!HandleKey(*key)) return {};
  } else if (auto* paste = std::any_cast<PasteMsg>(&msg)) {
    InsertText(paste->text);
  } else {
    return {};
  }
  KeepCursorVisible();
  return RestartBlink();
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
