// Fuzz target for the chat screen's rendering of outside text: transcript
// entries, the status bar (plan, model) and the trace bar (header values)
// built from arbitrary bytes must reach the terminal with no control
// character or escape sequence other than line feeds and SGR, as valid UTF-8.
// A message body and the status bar fill exactly the width on every line (a
// lone wide character on a line with room for less than two cells excepted),
// and the transcript kept up to date entry by entry, through changes of
// width and of the characters' widths, and past the entries the renderer
// keeps rendered, shows the same as the transcript rendered anew.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_safe.hpp"
#include "text/width.hpp"
#include "tui/components/viewport.hpp"
#include "ui/bars.hpp"
#include "ui/render.hpp"

namespace {

using vantler::fuzz::Check;
using vantler::fuzz::CheckTerminalSafe;
namespace ui = vantler::ui;

// The input's fields, separated by NUL bytes.
std::vector<std::string> Fields(std::string_view input, size_t count) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    const size_t end = input.find('\0');
    if (end == std::string_view::npos) break;
    fields.emplace_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  fields.emplace_back(input);
  fields.resize(count);
  return fields;
}

// Every line of `block` is `width` cells wide (any width when it is 0 or
// less); with `pad` blank columns on each side.
void CheckFilled(std::string_view block, int width, int pad) {
  if (width <= 0) return;
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    const int cells = vantler::text::Width(block.substr(start, end - start));
    Check(cells == width || (width - 2 * pad < 2 && cells == width + 1));
    start = end + 1;
  }
}

int LineCount(std::string_view text) {
  int lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// The viewport's whole text, as its view shows it from the top.
std::string Shown(vantler::tui::Viewport& viewport) {
  viewport.SetHeight(viewport.TotalLineCount());
  viewport.GotoTop();
  return viewport.View();
}

// Entries appended one at a time, `contents` over and over `rounds` times,
// so that a long transcript outgrows the renderer's 32 kept entries; the
// width and the characters' widths (the table's or every class at its
// widest) taken from `widths` bit by bit; the steps compared with the whole
// transcript rendered anew.
void CheckTranscript(const std::vector<std::string>& contents, int rounds, uint8_t roles,
                     uint8_t widths, int width) {
  static constexpr std::array<const char*, 4> kRoles = {"user", "assistant", "system", "tool"};
  std::vector<ui::Message> messages;
  ui::TranscriptRenderer renderer;
  vantler::tui::Viewport kept;
  const size_t entries = contents.size() * static_cast<size_t>(rounds);
  for (size_t i = 0; i < entries; ++i) {
    messages.push_back(
        {kRoles[(roles >> (2 * i % 8)) & 3], contents[i % contents.size()], nullptr});
    const int step_width = (widths >> (i % 8)) & 1 ? width + 7 : width;
    const bool widest = ((widths >> ((i + 3) % 8)) & 1) != 0;
    vantler::text::SetWidths(widest ? vantler::text::kWidestWidths : vantler::text::Widths{});
    renderer.Update(messages, step_width, kept);
    Check(kept.AtBottom());
    // Each comparison renders the whole transcript: past the first steps,
    // one in eight is enough to keep the target quick.
    if (i >= 8 && i % 8 != 7 && i + 1 != entries) continue;
    std::string anew;
    for (const ui::Message& m : messages) {
      if (!anew.empty()) anew += '\n';
      anew += ui::renderMessage(m.Role, m.Content, nullptr, step_width);
    }
    vantler::tui::Viewport fresh;
    fresh.SetContent(anew);
    Check(kept.TotalLineCount() == LineCount(anew));
    Check(Shown(kept) == Shown(fresh));
    Check(ui::TranscriptRenderer().RenderAll(messages, step_width) == anew);
  }
  vantler::text::SetWidths({});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int width = data[0] % 40 - 4;
  const int64_t used = static_cast<int8_t>(data[1]);
  const int64_t total = static_cast<int8_t>(data[2]);
  const auto f = Fields(std::string_view(reinterpret_cast<const char*>(data + 3), size - 3), 6);

  const std::string message = ui::renderMessage(f[0], f[1], nullptr, width);
  CheckTerminalSafe(message);
  // The label line, then the body.
  const size_t label_end = message.find('\n');
  Check(label_end != std::string::npos);
  CheckFilled(std::string_view(message).substr(label_end + 1), width, 1);

  vantler::config::Config cfg;
  cfg.Defaults.Model = f[2];
  cfg.Routing.PureMode = (data[1] & 1) != 0;
  ui::StatusBar status(cfg);
  auto info = std::make_shared<vantler::client::AccountInfo>();
  info->Plan = f[3];
  info->QuotaUsed = used;
  info->QuotaTotal = total;
  info->BalanceCents = used * total;
  status.SetAccount(info);
  const std::string bar = status.View(width + 4);
  CheckTerminalSafe(bar);
  CheckFilled(bar, width + 4, 1);

  ui::TraceBar trace;
  trace.SetTrace(std::make_shared<vantler::client::RouteTrace>(
      vantler::client::RouteTrace{f[4], f[5], f[1], used, total}));
  const std::string line = trace.View(width);
  CheckTerminalSafe(line);
  Check(line.find('\n') == std::string::npos);

  // 1 to 13 rounds of four entries, from the byte that gives the width.
  const int rounds = 1 + 2 * (data[0] / 40);
  CheckTranscript({f[1], f[4], f[5], f[3]}, rounds, data[1], data[2], width);
  return 0;
}
