// A scrolling view of text. The view is exactly Height() lines, each cut or
// padded with blanks to Width() cells. Keys: "pgdown", "space", "f" a page
// down; "pgup", "b" a page up; "d", "ctrl+d" half a page down; "u", "ctrl+u"
// half a page up; "down", "j" a line down; "up", "k" a line up. The mouse
// wheel scrolls three lines a step. Update changes the viewport in place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/runtime/msg.hpp"

namespace vantler::tui {

// Lines that a viewport shows without keeping them: it asks for the few on
// screen as it draws, so long content can live elsewhere in another form.
class ViewportLines {
 public:
  virtual ~ViewportLines() = default;
  virtual int LineCount() const = 0;
  // Line `index`, 0 <= index < LineCount(); valid until the next call.
  virtual std::string_view Line(int index) = 0;
};

class Viewport {
 public:
  Viewport(int width = 0, int height = 0);

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int columns) { width_ = columns < 0 ? 0 : columns; }
  void SetHeight(int lines);

  // Replaces the text (lines split at "\n"); keeps the offset when possible.
  void SetContent(std::string_view content);
  // Appends to the text as SetContent(old text + more) would, splitting only
  // `more`: its first line continues the last line. Costs the size of `more`,
  // so a long transcript can grow without being split again.
  void AppendContent(std::string_view more);
  // Shows the lines of `source` instead of a text of its own, until the next
  // SetContent or AppendContent starts a text anew. `source` must outlive
  // that use.
  void SetLines(ViewportLines* source);
  int TotalLineCount() const;

  int YOffset() const { return y_offset_; }
  void SetYOffset(int offset);
  bool AtTop() const { return y_offset_ <= 0; }
  bool AtBottom() const { return y_offset_ >= MaxYOffset(); }
  void GotoTop() { SetYOffset(0); }
  void GotoBottom() { SetYOffset(MaxYOffset()); }

  void LineDown(int n) { SetYOffset(y_offset_ + n); }
  void LineUp(int n) { SetYOffset(y_offset_ - n); }
  void PageDown() { LineDown(height_); }
  void PageUp() { LineUp(height_); }
  void HalfPageDown() { LineDown(height_ / 2); }
  void HalfPageUp() { LineUp(height_ / 2); }

  void SetMouseWheelDelta(int lines) { wheel_delta_ = lines; }
  void SetMouseWheelEnabled(bool on) { wheel_enabled_ = on; }

  // Scrolls for keys and wheel turns; never returns a command.
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  int MaxYOffset() const;

  int width_;
  int height_;
  int y_offset_ = 0;
  int wheel_delta_ = 3;
  bool wheel_enabled_ = true;
  std::vector<std::string> lines_;
  ViewportLines* source_ = nullptr;
};

}  // namespace vantler::tui
