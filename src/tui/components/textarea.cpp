// Multi-line text input (see textarea.hpp): the value, kept as lines of
// UTF-8 with the cursor as a byte offset at a grapheme cluster boundary, and
// the editing keys. The rows the view lays the lines out in are in
// textarea_rows.cpp.
#include "tui/components/textarea.hpp"

#include <algorithm>
#include <atomic>

#include "text/utf8.hpp"
#include "text/width.hpp"
#include "tui/components/textarea_cells.hpp"

namespace vantler::tui {
namespace {

using detail::NextBoundary;
using text::AppendUTF8;

// Keeps the value of a text area and turns key, paste and blink messages into changes to it.
// Typed, pasted and set text goes through one cleaning and limiting step, while moves and deletes
// shift a line index and byte offset by whole clusters. After a handled key or paste, Update
// scrolls the cursor into view and restarts the blink; the private edit helpers do neither. The
// list of lines never becomes empty, which the cursor code relies on when it indexes it.
std::atomic<int> g_next_id{1};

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
      // The decoder consumed nothing, so one byte is stepped over to keep the loop moving.
      n = 1;
    }
    i += static_cast<size_t>(n);
    if (cp == '\r') {
      // Takes the LF of a CR LF pair along, so "a\r\nb" gets one line break and not two.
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

// The longest prefix of `s` with at most `limit` code points that ends at a
// grapheme cluster boundary.
std::string_view PrefixOfCodePoints(std::string_view s, size_t limit) {
  text::GraphemeReader reader(s);
  text::Grapheme g;
  size_t end = 0, count = 0;
  while (reader.Next(g)) {
    count += text::CountCharacters(g.bytes);
    // A cluster that would pass the limit is left out whole: with room for 3, a letter followed by
    // a cluster of 3 code points keeps only the letter.
    if (count > limit) break;
    end = reader.position();
  }
  return s.substr(0, end);
}

// True when the cluster [pos, end) is one blank (word moves stop at them).
bool IsBlank(std::string_view line, size_t pos, size_t end) {
  char32_t cp = 0;
  const int length = text::DecodeUTF8(reinterpret_cast<const unsigned char*>(line.data()) + pos,
                                      line.size() - pos, &cp);
  // The decoded character must fill the whole cluster, so a space that carries a combining mark
  // counts as part of a word.
  return static_cast<size_t>(length) == end - pos && (cp == U' ' || cp == 0x3000 || cp == 0xa0);
}

}  // namespace

TextArea::TextArea() : id_(g_next_id.fetch_add(1)) {
  Style grey = Style().Foreground(Color::Hex("#767676"));
  styles_ = Styles{.prompt = Style(), .line_number = grey, .placeholder = grey};
}

void TextArea::SetStyles(Styles styles) {
  styles_ = styles;
  // The new styles come with profiles of their own, so the stored one is applied to them again.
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
  // Emptying first leaves the whole character limit to the new value.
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
  // Makes the blink message already under way stale, so the cursor stays on for a full interval
  // after the latest key or paste.
  ++blink_tag_;
  return Blink();
}

int TextArea::ValueLength() const {
  // Starts with the line breaks, one fewer than the lines: "ab" and "c" give 1 + 2 + 1 = 4.
  size_t length = lines_.size() - 1;
  for (const std::string& line : lines_) length += text::CountCharacters(line);
  return static_cast<int>(std::min<size_t>(length, INT32_MAX));
}

void TextArea::InsertText(std::string_view text) {
  std::string clean = CleanInput(text);
  std::string_view rest = clean;
  if (char_limit_ > 0) {
    // The value can already exceed a limit that was lowered later; without the max, the negative
    // room would turn into a huge unsigned number.
    const size_t room = static_cast<size_t>(std::max(0, char_limit_ - ValueLength()));
    rest = PrefixOfCodePoints(rest, room);
  }
  // Each pass inserts one line's piece and then splits at the cursor. Inserting "a\nb" between x
  // and y gives "xay", then "xa" and "y", then "xa" and "by", with the cursor after the b.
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
  // The line break itself needs one character of room. HandleKey reports the key as handled even
  // when a limit refuses the break.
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
  // Goes back to the start of the cluster before or around the cursor, then forward to its end. A
  // cursor already at a boundary returns to the same place; one inside a cluster lands behind it.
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
    // Read before the append makes the upper line longer: joining "ab" and "cd" leaves the cursor
    // at 2, between the two parts.
    col_ = lines_[row_ - 1].size();
    lines_[row_ - 1] += lines_[row_];
    lines_.erase(lines_.begin() + row_);
    --row_;
  }
  // The text on both sides of the cursor now touches and may form one cluster, for example when a
  // line starting with a combining mark is joined to a letter.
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
  // The cursor is not at the line's start here, so WordLeft stays on this line and `end` remains
  // an offset into it.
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
  // Blanks are skipped first, then the word before them: from the end of "foo bar  " the cursor
  // goes from 9 to 7 and on to 4.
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
  // Stops at the end of a word, not at the start of the next: in "foo bar" it goes from 3 over the
  // blank to 7.
  auto blank_at = [&](size_t at) { return IsBlank(line, at, NextBoundary(line, at)); };
  while (col_ < line.size() && blank_at(col_)) col_ = NextBoundary(line, col_);
  while (col_ < line.size() && !blank_at(col_)) col_ = NextBoundary(line, col_);
}

bool TextArea::HandleKey(const KeyMsg& key) {
  const std::string& k = key.name;
  // A run of up and down moves keeps its goal column, so passing a short row does not lose it;
  // other handled keys clear it below.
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
    // At the end of the line this changes nothing; unlike "delete", it does not join the next
    // line.
    lines_[row_].resize(col_);
  } else if (k == "ctrl+u") {
    lines_[row_].erase(0, col_);
    col_ = 0;
  } else if (k == "ctrl+w" || k == "alt+backspace") {
    DeleteWordBackward();
  } else if (k == "alt+d" || k == "alt+delete") {
    DeleteWordForward();
  } else if (!key.text.empty()) {
    // Bound names are tested first, so a key with both a bound name and text acts as its binding.
    InsertText(key.text);
  } else {
    return false;
  }
  if (!vertical) goal_cells_.reset();
  return true;
}

Cmd TextArea::Update(const Msg& msg) {
  if (auto* blink = std::any_cast<CursorBlinkMsg>(&msg)) {
    // Returning no command ends this chain of messages, which is how blinking stops after Blur.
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
  // Has to follow the edit, since the scroll position comes from the new layout and cursor.
  KeepCursorVisible();
  return RestartBlink();
}

}  // namespace vantler::tui
