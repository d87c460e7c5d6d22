// Line-diffing frame renderer (see renderer.hpp). On the alternate screen
// every line is placed by absolute position, so a line the terminal measures
// differently from us can only be wrong at its own tail; inline frames below
// a prompt move the cursor relative to the frame's first row (auto-wrap is
// off while the program runs, so a line never takes more than its row).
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

void MoveToRow(std::string& out, int row) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += 'H';
}

// Whether blanks drawn now differ from erased cells, following SGR sequences.
class BlankLook {
 public:
  bool visible() const { return background_ || reverse_ || underline_ || strike_ || overline_; }

  void Apply(std::string_view sgr) {
    std::string_view params = sgr.substr(2, sgr.size() - 3);
    if (params.empty()) Reset();
    int skip = 0;  // arguments of an extended colour still to pass over
    while (true) {
      const size_t end = params.find(';');
      std::string_view param = params.substr(0, end);
      if (skip > 0) {
        --skip;
      } else {
        skip = ApplyOne(param, end == std::string_view::npos ? "" : params.substr(end + 1));
      }
      if (end == std::string_view::npos) return;
      params.remove_prefix(end + 1);
    }
  }

 private:
  void Reset() { background_ = reverse_ = underline_ = strike_ = overline_ = false; }

  // Returns how many of the following ';' parameters belong to this one.
  int ApplyOne(std::string_view param, std::string_view rest) {
    const size_t colon = param.find(':');
    const std::string_view head = param.substr(0, colon);
    const bool has_sub = colon != std::string_view::npos;
    int code = 0;
    for (char c : head) code = code * 10 + (c - '0');
    if (head.size() > 3) return 0;
    switch (code) {
      case 0:
        Reset();
        return 0;
      case 4:
        underline_ = !has_sub || param.substr(colon + 1) != "0";
        return 0;
      case 21:
        underline_ = true;
        return 0;
      case 24:
        underline_ = false;
        return 0;
      case 7:
        reverse_ = true;
        return 0;
      case 27:
        reverse_ = false;
        return 0;
      case 9:
        strike_ = true;
        return 0;
      case 29:
        strike_ = false;
        return 0;
      case 53:
        overline_ = true;
        return 0;
      case 55:
        overline_ = false;
        return 0;
      case 49:
        background_ = false;
        return 0;
      case 48:
        background_ = true;
        [[fallthrough]];
      case 38:
      case 58:
        if (has_sub) return 0;
        if (rest.starts_with("5;") || rest == "5") return 2;
        if (rest.starts_with("2;") || rest == "2") return 4;
        return 0;
      default:
        if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) background_ = true;
        return 0;
    }
  }

  bool background_ = false, reverse_ = false, underline_ = false, strike_ = false,
       overline_ = false;
};

// The line without the blanks at its end that look like erased cells (a
// clear to the end of the line gives the same cells); *blanks gets how many.
std::string_view WithoutBlankTail(std::string_view line, int* blanks) {
  BlankLook look;
  size_t tail = std::string_view::npos;
  int count = 0;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '\x1b') {
      const size_t length = text::EscapeLength(line, i);
      const std::string_view sequence = line.substr(i, length);
      if (text::IsSGR(sequence)) {
        look.Apply(sequence);
      } else {
        tail = std::string_view::npos;
      }
      i += length;
      continue;
    }
    if (c == ' ' && !look.visible()) {
      if (tail == std::string_view::npos) {
        tail = i;
        count = 0;
      }
      ++count;
    } else {
      tail = std::string_view::npos;
    }
    ++i;
  }
  if (tail == std::string_view::npos) {
    *blanks = 0;
    return line;
  }
  *blanks = count;
  return line.substr(0, tail);
}

}  // namespace

void Renderer::Resize(int width, int height) {
  if (width == width_ && height == height_ && drawn_) return;
  width_ = width;
  height_ = height;
  repaint_ = true;
}

void Renderer::WriteLine(std::string_view line, std::string& out) const {
  int cells = 0;
  std::string_view cut = width_ > 0 ? text::CutToWidth(line, width_, &cells) : line;
  int blanks = 0;
  cut = WithoutBlankTail(cut, &blanks);
  cells -= blanks;
  // A line that fills the row is cleared first instead of after: erasing from
  // the last column would erase the character written there.
  const bool fills_row = width_ > 0 && cells >= width_;
  if (fills_row) out += "\x1b[2K";
  out += cut;
  out += "\x1b[0m";
  if (!fills_row) out += "\x1b[K";
}

void Renderer::Render(std::string_view view, std::string& out) {
  if (drawn_ && !repaint_ && view == last_view_) return;
  std::vector<std::string_view> lines = SplitLines(view);
  if (height_ > 0 && static_cast<int>(lines.size()) > height_) {
    lines.erase(lines.begin(), lines.end() - height_);
  }
  out += kSyncStart;
  if (alt_screen_) {
    DrawOnAltScreen(lines, out);
  } else {
    DrawInline(lines, out);
  }
  out += kSyncEnd;
  lines_.assign(lines.begin(), lines.end());
  last_view_.assign(view);
  repaint_ = false;
  drawn_ = true;
}

void Renderer::DrawOnAltScreen(const std::vector<std::string_view>& lines, std::string& out) {
  if (repaint_) {
    out += "\x1b[H\x1b[2J";
    lines_.clear();
  }
  const int old_rows = static_cast<int>(lines_.size());
  const int new_rows = static_cast<int>(lines.size());
  for (int row = 0; row < new_rows; ++row) {
    if (row < old_rows && lines_[row] == lines[row]) continue;
    MoveToRow(out, row);
    WriteLine(lines[row], out);
  }
  for (int row = new_rows; row < old_rows; ++row) {
    MoveToRow(out, row);
    out += "\x1b[2K";
  }
}

void Renderer::DrawInline(const std::vector<std::string_view>& lines, std::string& out) {
  // A repaint rewrites every row in place.
  const bool rewrite_all = repaint_;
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
        out += "\r\n";  // a new row: may scroll the frame up
      }
    }
    if (!rewrite_all && row < old_rows && lines_[row] == lines[row]) continue;
    MoveDown(out, pending_down);
    pending_down = 0;
    out += '\r';
    WriteLine(lines[row], out);
  }
  MoveDown(out, pending_down);
  if (old_rows > new_rows) {
    for (int row = new_rows; row < old_rows; ++row) out += "\x1b[B\r\x1b[2K";
    MoveUp(out, old_rows - new_rows);
  }
  cursor_row_ = new_rows - 1;
}

std::string Renderer::Finish() const {
  // An inline program leaves its last frame on screen and the cursor below it.
  if (alt_screen_ || !drawn_) return {};
  return "\r\n";
}

}  // namespace vantler::tui::detail
