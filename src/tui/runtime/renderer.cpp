// Line-diffing frame renderer (see renderer.hpp). The cursor is moved
// relative to the frame's first row so that the same code serves the
// alternate screen and inline programs.
#include "tui/runtime/renderer.hpp"

#include "text/width.hpp"

namespace vantler::tui::detail {
namespace {

constexpr std::string_view kSyncStart = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";

std::vector<std::string_view> SplitLines(std::string_view view) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = view.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(view.substr(start));
      return lines;
    }
    std::string_view line = view.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
}

void MoveDown(std::string& out, int rows) {
  if (rows == 1) out += "\x1b[B";
  if (rows > 1) out += "\x1b[" + std::to_string(rows) + "B";
}

void MoveUp(std::string& out, int rows) {
  if (rows == 1) out += "\x1b[A";
  if (rows > 1) out += "\x1b[" + std::to_string(rows) + "A";
}

}  // namespace

void Renderer::Resize(int width, int height) {
  if (width == width_ && height == height_ && drawn_) return;
  width_ = width;
  height_ = height;
  repaint_ = true;
}

void Renderer::Render(std::string_view view, std::string& out) {
  if (drawn_ && !repaint_ && view == last_view_) return;
  std::vector<std::string_view> lines = SplitLines(view);
  if (height_ > 0 && static_cast<int>(lines.size()) > height_) {
    lines.erase(lines.begin(), lines.end() - height_);
  }

  out += kSyncStart;
  // A repaint rewrites every row (inline frames in place).
  const bool rewrite_all = repaint_;
  if (repaint_ && alt_screen_) {
    out += "\x1b[H\x1b[2J";
    cursor_row_ = 0;
    lines_.clear();
  }
  out += '\r';
  MoveUp(out, cursor_row_);

  const int old_rows = static_cast<int>(lines_.size());
  const int new_rows = static_cast<int>(lines.size());
  int pending_down = 0;  // rows to move down before the next write
  for (int row = 0; row < new_rows; ++row) {
    if (row > 0) {
      if (row < old_rows) {
        ++pending_down;
      } else {
        MoveDown(out, pending_down);
        pending_down = 0;
        out += "\r\n";  // a new row: may scroll an inline frame up
      }
    }
    if (!rewrite_all && row < old_rows && lines_[row] == lines[row]) continue;
    MoveDown(out, pending_down);
    pending_down = 0;
    int cells = 0;
    std::string_view cut = width_ > 0 ? text::CutToWidth(lines[row], width_, &cells) : lines[row];
    out += '\r';
    out += cut;
    out += "\x1b[0m";
    // Erasing from the last column would erase the character written there.
    if (width_ <= 0 || cells < width_) out += "\x1b[K";
  }
  MoveDown(out, pending_down);
  int last_row = new_rows - 1;
  if (old_rows > new_rows) {
    for (int row = new_rows; row < old_rows; ++row) out += "\x1b[B\r\x1b[2K";
    MoveUp(out, old_rows - new_rows);
  }
  out += kSyncEnd;

  lines_.assign(lines.begin(), lines.end());
  cursor_row_ = last_row;
  last_view_.assign(view);
  repaint_ = false;
  drawn_ = true;
}

std::string Renderer::Finish() const {
  // An inline program leaves its last frame on screen and the cursor below it.
  if (alt_screen_ || !drawn_) return {};
  return "\r\n";
}

}  // namespace vantler::tui::detail
