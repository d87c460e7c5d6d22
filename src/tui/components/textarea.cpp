// Multi-line text input (see textarea.hpp). The value is kept as lines of
// code points; the view lays each line out in rows of at most the text
// width in cells (a line that fills its last row exactly gets an empty row
// after it, where the cursor can stand at its end).
#include "tui/components/textarea.hpp"

#include <algorithm>
#include <atomic>

#include "text/width.hpp"
#include "tui/input/utf8.hpp"

namespace vantler::tui {
namespace {

using detail::AppendUtf8;

std::atomic<int> g_next_id{1};

constexpr std::string_view kCursorOn = "\x1b[7m";
constexpr std::string_view kReset = "\x1b[0m";

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

// Code points of `text` as it may enter the value: line breaks as '\n', a
// tab as four blanks, no other control character, U+FFFD for bad bytes.
std::u32string CleanInput(std::string_view text) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    int n = text::DecodeUTF8(p + i, text.size() - i, &cp);
    if (n == 0) {
      cp = 0xfffd;
      n = 1;
    }
    i += static_cast<size_t>(n);
    if (cp == '\r') {
      if (i < text.size() && text[i] == '\n') ++i;
      out += U'\n';
    } else if (cp == '\t') {
      out += U"    ";
    } else if (cp == '\n' || !IsControl(cp)) {
      out += cp;
    }
  }
  return out;
}

int RuneWidth(char32_t cp) { return text::CodePointWidth(cp); }

bool IsSpace(char32_t cp) { return cp == U' ' || cp == 0x3000 || cp == 0xa0; }

}  // namespace

TextArea::TextArea() : id_(g_next_id.fetch_add(1)) {
  Style grey = Style().Foreground(Color::Hex("#767676"));
  styles_ = Styles{.prompt = Style(), .line_number = grey, .placeholder = grey};
}

std::string TextArea::Value() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    for (char32_t cp : lines_[i]) AppendUtf8(out, cp);
  }
  return out;
}

void TextArea::SetValue(std::string_view value) {
  Reset();
  InsertText(value);
  KeepCursorVisible();
}

void TextArea::Reset() {
  lines_.assign(1, Runes{});
  row_ = col_ = 0;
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
  int length = static_cast<int>(lines_.size()) - 1;
  for (const Runes& line : lines_) length += static_cast<int>(line.size());
  return length;
}

void TextArea::InsertText(std::string_view text) {
  std::u32string runes = CleanInput(text);
  if (char_limit_ > 0) {
    int room = std::max(0, char_limit_ - ValueLength());
    if (static_cast<int>(runes.size()) > room) runes.resize(static_cast<size_t>(room));
  }
  size_t start = 0;
  while (start <= runes.size()) {
    size_t end = runes.find(U'\n', start);
    std::u32string_view piece(runes.data() + start,
                              (end == std::u32string::npos ? runes.size() : end) - start);
    lines_[row_].insert(static_cast<size_t>(col_), piece);
    col_ += static_cast<int>(piece.size());
    if (end == std::u32string::npos) break;
    if (static_cast<int>(lines_.size()) >= max_height_) break;  // the rest is cut off
    InsertNewline();
    start = end + 1;
  }
  goal_cells_.reset();
}

void TextArea::InsertNewline() {
  if (static_cast<int>(lines_.size()) >= max_height_) return;
  if (char_limit_ > 0 && ValueLength() >= char_limit_) return;
  Runes tail = lines_[row_].substr(static_cast<size_t>(col_));
  lines_[row_].resize(static_cast<size_t>(col_));
  lines_.insert(lines_.begin() + row_ + 1, std::move(tail));
  ++row_;
  col_ = 0;
}

void TextArea::DeleteBackward() {
  if (col_ > 0) {
    lines_[row_].erase(static_cast<size_t>(col_ - 1), 1);
    --col_;
  } else if (row_ > 0) {
    col_ = static_cast<int>(lines_[row_ - 1].size());
    lines_[row_ - 1] += lines_[row_];
    lines_.erase(lines_.begin() + row_);
    --row_;
  }
}

void TextArea::DeleteForward() {
  if (col_ < static_cast<int>(lines_[row_].size())) {
    lines_[row_].erase(static_cast<size_t>(col_), 1);
  } else if (row_ + 1 < static_cast<int>(lines_.size())) {
    lines_[row_] += lines_[row_ + 1];
    lines_.erase(lines_.begin() + row_ + 1);
  }
}

void TextArea::DeleteWordBackward() {
  if (col_ == 0) {
    DeleteBackward();
    return;
  }
  int end = col_;
  WordLeft();
  lines_[row_].erase(static_cast<size_t>(col_), static_cast<size_t>(end - col_));
}

void TextArea::DeleteWordForward() {
  const Runes& line = lines_[row_];
  if (col_ >= static_cast<int>(line.size())) {
    DeleteForward();
    return;
  }
  int start = col_;
  WordRight();
  lines_[row_].erase(static_cast<size_t>(start), static_cast<size_t>(col_ - start));
  col_ = start;
}

// Word moves stay within the line, except at its very start or end, where
// they step onto the neighbouring line.
void TextArea::WordLeft() {
  if (col_ == 0) {
    if (row_ > 0) {
      --row_;
      col_ = static_cast<int>(lines_[row_].size());
    }
    return;
  }
  const Runes& line = lines_[row_];
  while (col_ > 0 && IsSpace(line[col_ - 1])) --col_;
  while (col_ > 0 && !IsSpace(line[col_ - 1])) --col_;
}

void TextArea::WordRight() {
  const Runes& line = lines_[row_];
  const int size = static_cast<int>(line.size());
  if (col_ >= size) {
    if (row_ + 1 < static_cast<int>(lines_.size())) {
      ++row_;
      col_ = 0;
    }
    return;
  }
  while (col_ < size && IsSpace(line[col_])) ++col_;
  while (col_ < size && !IsSpace(line[col_])) ++col_;
}

int TextArea::GutterWidth() const { return text::Width(prompt_) + (show_line_numbers_ ? 4 : 0); }

int TextArea::TextWidth() const { return std::max(1, width_ - GutterWidth()); }

std::vector<TextArea::Segment> TextArea::Layout() const {
  std::vector<Segment> segments;
  const int width = TextWidth();
  for (int row = 0; row < static_cast<int>(lines_.size()); ++row) {
    const Runes& line = lines_[row];
    int start = 0;
    int cells = 0;
    bool first = true;
    for (int i = 0; i < static_cast<int>(line.size()); ++i) {
      int w = RuneWidth(line[i]);
      if (cells + w > width && i > start) {
        segments.push_back({row, start, i, first, false});
        first = false;
        start = i;
        cells = 0;
      }
      cells += w;
    }
    if (cells >= width && start < static_cast<int>(line.size())) {
      // A full last row: the cursor at the line's end goes on a row of its own.
      segments.push_back({row, start, static_cast<int>(line.size()), first, false});
      first = false;
      start = static_cast<int>(line.size());
    }
    segments.push_back({row, start, static_cast<int>(line.size()), first, true});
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
    for (int i = here.start; i < col_; ++i) cells += RuneWidth(lines_[row_][i]);
    goal_cells_ = cells;
  }
  int target = index + direction;
  if (target < 0 || target >= static_cast<int>(segments.size())) return;
  const Segment& there = segments[target];
  const Runes& line = lines_[there.row];
  int col = there.start;
  int cells = 0;
  int limit = there.last ? there.end : there.end - 1;  // the end belongs to the next row
  while (col < limit && cells + RuneWidth(line[col]) <= *goal_cells_) {
    cells += RuneWidth(line[col]);
    ++col;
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
  const int line_size = static_cast<int>(lines_[row_].size());
  bool vertical = false;
  if (k == "enter" || k == "ctrl+m") {
    InsertNewline();
  } else if (k == "backspace" || k == "ctrl+h") {
    DeleteBackward();
  } else if (k == "delete" || k == "ctrl+d") {
    DeleteForward();
  } else if (k == "left" || k == "ctrl+b") {
    if (col_ > 0) {
      --col_;
    } else if (row_ > 0) {
      --row_;
      col_ = static_cast<int>(lines_[row_].size());
    }
  } else if (k == "right" || k == "ctrl+f") {
    if (col_ < line_size) {
      ++col_;
    } else if (row_ + 1 < static_cast<int>(lines_.size())) {
      ++row_;
      col_ = 0;
    }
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
    col_ = line_size;
  } else if (k == "ctrl+home" || k == "alt+<") {
    row_ = col_ = 0;
  } else if (k == "ctrl+end" || k == "alt+>") {
    row_ = static_cast<int>(lines_.size()) - 1;
    col_ = static_cast<int>(lines_[row_].size());
  } else if (k == "ctrl+k") {
    lines_[row_].resize(static_cast<size_t>(col_));
  } else if (k == "ctrl+u") {
    lines_[row_].erase(0, static_cast<size_t>(col_));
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
  const Runes& line = lines_[segment.row];
  std::string out;
  int cells = 0;
  for (int i = segment.start; i < segment.end; ++i) {
    bool cursor_here = with_cursor && i == col_;
    if (cursor_here) out += kCursorOn;
    AppendUtf8(out, line[i]);
    if (cursor_here) out += kReset;
    cells += RuneWidth(line[i]);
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
