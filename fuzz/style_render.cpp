// Fuzz target for styling outside text: any bytes, rendered at a width and
// padding taken from the first byte, must come out with no control
// character or escape sequence other than line feeds and SGR, as valid
// UTF-8, every line exactly the width (a lone wide character on a line
// narrower than two cells excepted), and the same bytes from the fast line
// writer as from the general one; widths and cuts must stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal_safe.hpp"
#include "text/visible.hpp"
#include "text/width.hpp"
#include "tui/style/style.hpp"

namespace {

using vantler::fuzz::Check;
using vantler::fuzz::CheckTerminalSafe;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int width = data[0] % 24;
  const int pad = (data[0] / 24) % 3;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  using vantler::tui::Color;
  const vantler::tui::Style style = vantler::tui::Style()
                                        .Foreground(Color::Hex("#E5E7EB"))
                                        .Background(Color::Hex("#1A2029"))
                                        .Padding(0, pad)
                                        .Width(width);
  const std::string out = style.Render(text);
  CheckTerminalSafe(out);
  // The fast writer and the general one give the same bytes.
  Check(out == vantler::tui::detail::RenderThroughGeneralWriter(style, text));
  const vantler::tui::Style plain = vantler::tui::Style().Padding(pad, pad).Width(width);
  Check(plain.Render(text) == vantler::tui::detail::RenderThroughGeneralWriter(plain, text));
  size_t start = 0;
  while (start <= out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view line(out.data() + start, end - start);
    const int cells = vantler::text::Width(line);
    if (width > 0) Check(cells == width || (width - 2 * pad < 2 && cells == width + 1));
    int cut = -1;
    vantler::text::CutToWidth(line, cells / 2, &cut);
    Check(cut >= 0 && cut <= cells / 2);
    start = end + 1;
  }
  const int raw = vantler::text::Width(text);
  int raw_cut = -1;
  Check(vantler::text::CutToWidth(text, raw / 2, &raw_cut).size() <= text.size());
  Check(raw_cut >= 0 && raw_cut <= raw / 2);
  vantler::text::GraphemeReader reader(text);
  vantler::text::Grapheme g;
  size_t walked = 0;
  while (reader.Next(g)) walked += g.bytes.size();
  Check(walked == text.size());
  std::string visible;
  vantler::text::AppendVisible(visible, text);
  CheckTerminalSafe(visible);
  return 0;
}
