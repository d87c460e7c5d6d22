// Joining rendered blocks top to bottom and side by side.
#include <algorithm>
#include <vector>

#include "text/width.hpp"
#include "tui/style/layout.hpp"
#include "tui/style/style.hpp"

namespace vantler::tui {

using detail::ForEachLine;

namespace {

// Pads the lines of text blocks with blanks to a common width, measured in terminal cells rather
// than bytes. Vertical joining walks the lines twice, first to measure and then to write;
// horizontal joining gathers the lines of each block as a column, then writes row by row. The
// initializer-list overloads forward to the span ones.
template <typename F>
void ForEachBlockLine(std::span<const std::string_view> blocks, F&& f) {
  for (std::string_view block : blocks) ForEachLine(block, f);
}

}  // namespace

void JoinVerticalTo(std::string& out, std::span<const std::string_view> blocks) {
  if (blocks.empty()) return;
  std::vector<int> widths;
  int widest = 0;
  ForEachBlockLine(blocks, [&](std::string_view line) {
    widths.push_back(text::Width(line));
    widest = std::max(widest, widths.back());
  });
  size_t total = 0;
  for (std::string_view b : blocks) total += b.size() + 1;
  // An upper bound: the blocks' bytes, a newline for each block and `widest` blanks for each line.
  out.reserve(out.size() + total + widths.size() * static_cast<size_t>(widest));
  size_t index = 0;
  ForEachBlockLine(blocks, [&](std::string_view line) {
    // `index` runs on across blocks, so it matches the order of `widths` and also puts a newline
    // between blocks, with none at the end.
    if (index > 0) out += '\n';
    out += line;
    out.append(static_cast<size_t>(widest - widths[index]), ' ');
    ++index;
  });
}

std::string JoinVertical(std::span<const std::string_view> blocks) {
  std::string out;
  JoinVerticalTo(out, blocks);
  return out;
}

std::string JoinVertical(std::initializer_list<std::string_view> blocks) {
  return JoinVertical(std::span<const std::string_view>(blocks.begin(), blocks.size()));
}

std::string JoinHorizontal(std::span<const std::string_view> blocks) {
  struct Column {
    // Views into the caller's blocks; no text is copied until the rows are written.
    std::vector<std::string_view> lines;
    std::vector<int> widths;
    int width = 0;
  };
  std::vector<Column> columns(blocks.size());
  size_t height = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    Column& c = columns[b];
    ForEachLine(blocks[b], [&](std::string_view line) {
      c.lines.push_back(line);
      c.widths.push_back(text::Width(line));
      c.width = std::max(c.width, c.widths.back());
    });
    height = std::max(height, c.lines.size());
  }
  std::string out;
  for (size_t row = 0; row < height; ++row) {
    if (row > 0) out += '\n';
    for (const Column& c : columns) {
      int used = 0;
      if (row < c.lines.size()) {
        out += c.lines[row];
        used = c.widths[row];
      }
      // Past a shorter block's last line `used` stays 0, so a column 4 cells wide gets 4 blanks
      // and the columns to its right stay aligned.
      out.append(static_cast<size_t>(c.width - used), ' ');
    }
  }
  return out;
}

std::string JoinHorizontal(std::initializer_list<std::string_view> blocks) {
  return JoinHorizontal(std::span<const std::string_view>(blocks.begin(), blocks.size()));
}

int Width(std::string_view styled) { return text::Width(styled); }

}  // namespace vantler::tui
