// A multi-line text input. The value is a list of lines joined by "\n". The
// view shows, for each visual line, a prompt column ("┃ ") and the line
// number, soft-wraps long lines to the width, and draws the cursor in
// reverse video; control characters are never shown raw. Exactly Height()
// lines are drawn, scrolled so that the cursor stays visible.
//
// Update changes the text area in place and returns a command or none. The
// cursor blinks by commands: Blink() starts it; each accepted blink message
// schedules the next one; messages of an earlier blink cycle are ignored.
// Inserted text is cleaned: CR LF and CR become LF, a tab four blanks, other
// control characters are dropped, so the value never holds any.
//
// Editing goes by what the user sees: the cursor stands only between
// grapheme clusters (a flag, an emoji sequence joined by ZWJ, a letter with
// its combining marks), moves and deletes step over whole clusters, and rows
// are laid out with the toolkit's cell widths (text/width.hpp), so the view
// matches the styling code cell for cell. A cluster of no width (a lone
// combining mark) is shown on a dotted circle so that it has a cell.
//
// Keys: characters insert; "enter"/"ctrl+m", "shift+enter", "alt+enter" and
// "ctrl+j" a line break; "left"/"ctrl+b",
// "right"/"ctrl+f"; "alt+left"/"alt+b", "alt+right"/"alt+f" by word;
// "up"/"ctrl+p", "down"/"ctrl+n" by visual line; "home"/"ctrl+a",
// "end"/"ctrl+e"; "ctrl+home"/"alt+<", "ctrl+end"/"alt+>" to the start and
// end of the input; "backspace"/"ctrl+h", "delete"/"ctrl+d"; "ctrl+w"/
// "alt+backspace" a word back, "alt+d"/"alt+delete" a word forward; "ctrl+k"
// to the end of the line, "ctrl+u" to its start; a paste inserts its text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/runtime/msg.hpp"
#include "tui/style/style.hpp"

namespace vantler::tui {

// The cursor blink of one text area (`id`), from cycle `tag`.
struct CursorBlinkMsg {
  int id = 0;
  int tag = 0;
};

class TextArea {
 public:
  struct Styles {
    Style prompt;
    Style line_number;
    Style placeholder;
  };

  TextArea();

  // All lines joined by "\n".
  std::string Value() const;
  // Replaces the value (char limit and line limit applied), cursor at the end.
  void SetValue(std::string_view value);
  // Empty, cursor at the start.
  void Reset();
  // Inserts text at the cursor as if pasted (line breaks kept, limits applied).
  void InsertString(std::string_view text);

  void SetWidth(int columns);  // whole width: prompt and line numbers included
  int Width() const { return width_; }
  void SetHeight(int lines);
  int Height() const { return height_; }

  // Focus shows the cursor and accepts keys; it returns the blink command.
  Cmd Focus();
  void Blur();
  bool Focused() const { return focused_; }

  void SetPlaceholder(std::string text) { placeholder_ = std::move(text); }
  // Most characters in the value, line breaks included; 0 = no limit.
  void SetCharLimit(int limit) { char_limit_ = limit; }
  // Most lines in the value.
  void SetMaxHeight(int lines) { max_height_ = lines; }
  void SetShowLineNumbers(bool on) { show_line_numbers_ = on; }
  void SetPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  void SetStyles(Styles styles);
  // The colour profile of every style the text area draws with (its own and
  // those given to SetStyles).
  void SetColorProfile(ColorProfile profile);
  void SetBlinkInterval(std::chrono::milliseconds interval) { blink_interval_ = interval; }

  // Cursor position: line index and character (grapheme cluster) index in it.
  int Line() const { return row_; }
  int Column() const;
  int LineCount() const { return static_cast<int>(lines_.size()); }

  // A command that starts the blink cycle: its message arrives after the
  // blink interval, toggles the cursor and schedules the next one.
  Cmd Blink();

  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  // A piece of a line as shown on one row: bytes [start, end), whole clusters.
  struct Segment {
    int row;
    size_t start;
    size_t end;
    bool first;  // the line's first row (carries the line number)
    bool last;
  };

  bool HandleKey(const KeyMsg& key);  // true when the key was an editing key
  Cmd RestartBlink();
  void InsertText(std::string_view text);
  void InsertNewline();
  void DeleteBackward();
  void DeleteForward();
  void DeleteWordBackward();
  void DeleteWordForward();
  void WordLeft();
  void WordRight();
  void MoveLeft();
  void MoveRight();
  // Puts the cursor at the end of the cluster it stands in (after an edit
  // that joined clusters around it).
  void SnapCursor();
  void MoveVertically(int direction);
  int ValueLength() const;
  int GutterWidth() const;
  int TextWidth() const;
  std::vector<Segment> Layout() const;
  int CursorSegment(const std::vector<Segment>& segments) const;
  void KeepCursorVisible();
  std::string RenderSegment(const Segment& segment, bool with_cursor) const;
  std::string Gutter(const Segment* segment) const;

  std::vector<std::string> lines_{std::string{}};  // UTF-8, no control characters
  int row_ = 0;
  size_t col_ = 0;  // byte offset in lines_[row_], always at a cluster boundary
  int width_ = 40;
  int height_ = 6;
  int max_height_ = 99;
  int char_limit_ = 400;
  bool show_line_numbers_ = true;
  bool focused_ = false;
  std::string prompt_ = "┃ ";
  std::string placeholder_;
  Styles styles_;
  ColorProfile profile_ = ColorProfile::kTrueColor;
  int scroll_ = 0;                 // first row drawn
  std::optional<int> goal_cells_;  // cell column kept while moving up and down
  int id_;
  int blink_tag_ = 0;
  bool cursor_on_ = true;
  std::chrono::milliseconds blink_interval_{530};
};

}  // namespace vantler::tui
