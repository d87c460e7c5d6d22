// The fast line writer: laid-out lines without SGR of their own, written
// straight into the output in one pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/style/layout.hpp"

namespace vantler::tui::detail {

// Writes `lines` of `text` with padding `pad`, filled to `block_width`, with
// `pad_v` blank lines above and below.
void WriteLines(std::string& out, std::string_view text, const std::vector<LaidLine>& lines,
                std::string_view bg_open, std::string_view fg_open, std::string_view fg_off,
                int pad, int block_width, int pad_v);

}  // namespace vantler::tui::detail
