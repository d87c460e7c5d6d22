// Scrolling viewport (see viewport.hpp).
#include "tui/components/viewport.hpp"

#include <algorithm>

#include "text/width.hpp"

namespace vantler::tui {

// Shows a window of lines, starting at a vertical offset, over content that is either split into
// its own list or read through a source pointer, which must stay valid while it is set. Setting
// one kind of content drops the other. Update turns keys and wheel presses into scrolling, and
// View cuts and pads the visible lines to the width.
Viewport::Viewport(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {}

void Viewport::SetHeight(int lines) {
  height_ = std::max(lines, 0);
  // A taller window lowers the largest offset: with 100 lines at offset 90, going from height 10
  // to 20 moves the offset to 80.
  SetYOffset(y_offset_);
}

void Viewport::SetContent(std::string_view content) {
  source_ = nullptr;
  lines_.clear();
  size_t start = 0;
  // Runs once more after the last line break, so "a\n" gives two lines, the second one empty, and
  // empty content gives one empty line.
  while (true) {
    size_t end = content.find('\n', start);
    lines_.emplace_back(content.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (y_offset_ > static_cast<int>(lines_.size()) - 1) GotoBottom();
}

void Viewport::AppendContent(std::string_view more) {
  if (lines_.empty() || source_ != nullptr) {
    SetContent(more);
    return;
  }
  size_t end = more.find('\n');
  // The first piece continues the last line: "ab" followed by "c\nd" becomes "abc" and "d".
  lines_.back().append(more.substr(0, end));
  while (end != std::string_view::npos) {
    const size_t start = end + 1;
    end = more.find('\n', start);
    lines_.emplace_back(more.substr(start, end == std::string_view::npos ? end : end - start));
  }
}

void Viewport::SetLines(ViewportLines* source) {
  source_ = source;
  lines_.clear();
  // clear() alone keeps the capacity; this asks for the memory to be given back.
  lines_.shrink_to_fit();
}

int Viewport::TotalLineCount() const {
  return source_ != nullptr ? source_->LineCount() : static_cast<int>(lines_.size());
}

int Viewport::MaxYOffset() const { return std::max(0, TotalLineCount() - height_); }

void Viewport::SetYOffset(int offset) { y_offset_ = std::clamp(offset, 0, MaxYOffset()); }

Cmd Viewport::Update(const Msg& msg) {
  if (auto* key = std::any_cast<KeyMsg>(&msg)) {
    const std::string& k = key->name;
    if (k == "pgdown" || k == "space" || k == "f") {
      PageDown();
    } else if (k == "pgup" || k == "b") {
      PageUp();
    } else if (k == "d" || k == "ctrl+d") {
      HalfPageDown();
    } else if (k == "u" || k == "ctrl+u") {
      HalfPageUp();
    } else if (k == "down" || k == "j") {
      LineDown(1);
    } else if (k == "up" || k == "k") {
      LineUp(1);
    }
  } else if (auto* mouse = std::any_cast<MouseMsg>(&msg)) {
    if (wheel_enabled_ && mouse->action == MouseAction::kPress) {
      if (mouse->button == MouseButton::kWheelDown) LineDown(wheel_delta_);
      if (mouse->button == MouseButton::kWheelUp) LineUp(wheel_delta_);
    }
  }
  return {};
}

std::string Viewport::View() const {
  std::string out;
  const int total = TotalLineCount();
  for (int i = 0; i < height_; ++i) {
    if (i > 0) out += '\n';
    int index = y_offset_ + i;
    std::string_view line;
    // Rows past the content keep an empty line, which the padding below fills.
    if (index < total) line = source_ != nullptr ? source_->Line(index) : lines_[index];
    if (width_ <= 0) {
      out += line;
      continue;
    }
    int cells = 0;
    std::string_view cut = text::CutToWidth(line, width_, &cells);
    out += cut;
    // Close the line's styles so the padding stays plain.
    if (cut.find('\x1b') != std::string_view::npos) out += "\x1b[0m";
    out.append(static_cast<size_t>(std::max(0, width_ - cells)), ' ');
  }
  return out;
}

}  // namespace vantler::tui
