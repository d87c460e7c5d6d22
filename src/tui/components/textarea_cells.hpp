// Cells of grapheme clusters as the text area shows them, shared by its
// editing (cursor steps) and its row layout (textarea.cpp, textarea_rows.cpp).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "text/width.hpp"

namespace vantler::tui::detail {

// Carrier of a cluster that has no width of its own (a lone combining mark).
constexpr std::string_view kDottedCircle = "\u25CC";

// Cells of a cluster as the text area shows it: one of no width of its own
// is drawn on a dotted circle, and takes that pair's cells.
inline int ShownCells(std::string_view cluster, int width) {
  if (width > 0) return width;
  std::string carried(kDottedCircle);
  carried += cluster;
  return std::max(text::Width(carried), 1);
}

// End of the cluster that starts at line[pos], and its cells as shown.
inline size_t ClusterEnd(std::string_view line, size_t pos, int* cells) {
  const size_t length = text::ClusterAt(line, pos, cells);
  *cells = ShownCells(line.substr(pos, length), *cells);
  return pos + length;
}

inline int ClusterCells(std::string_view line, size_t pos) {
  int cells;
  ClusterEnd(line, pos, &cells);
  return cells;
}

inline size_t NextBoundary(std::string_view line, size_t pos) {
  int cells;
  return ClusterEnd(line, pos, &cells);
}

}  // namespace vantler::tui::detail
