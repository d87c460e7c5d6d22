// Rendering of the chat screen's pieces: the one-line header, transcript
// entries as labelled coloured blocks, the horizontal rules, and the
// transcript as the viewport shows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "core/shared_text.hpp"
#include "tui/components/viewport.hpp"
#include "tui/style/style.hpp"

namespace vantler::ui {

// One transcript entry on screen (not the session's stored message). Its
// content is shared with the session, not copied.
struct Message {
  std::string Role;  // "user", "assistant" or "system"
  core::SharedText Content;
  std::shared_ptr<const client::RouteTrace> Trace;  // replies only; not drawn
};

// " ⚡ vantler · 智能 AI 编码助手 ": one line, independent of the width.
std::string renderHeader(tui::ColorProfile profile = tui::ColorProfile::kTrueColor);

// The entry's label line, a line feed, and its body: `content` on the role's
// background, padded one column left and right, wrapped and filled to exactly
// `width` columns (no wrapping when `width` <= 0). `trace` is not drawn.
std::string renderMessage(std::string_view role, std::string_view content,
                          const std::shared_ptr<const client::RouteTrace>& trace, int width,
                          tui::ColorProfile profile = tui::ColorProfile::kTrueColor);

// `width` times "─" in the rule colour.
std::string divider(int width, tui::ColorProfile profile = tui::ColorProfile::kTrueColor);

// Keeps a viewport showing the whole transcript: every entry rendered at one
// width, entries joined by a line feed. The viewport shows the same lines as
// if the whole transcript were rendered anew on every call, but only the
// entries on screen are kept rendered: of the others the renderer keeps
// their line counts, and renders them again when they are scrolled to. While
// the width stays the same, an update renders only the entries appended
// since the last one.
class TranscriptRenderer : public tui::ViewportLines {
 public:
  explicit TranscriptRenderer(tui::ColorProfile profile = tui::ColorProfile::kTrueColor)
      : profile_(profile) {}

  // Shows `messages` rendered at `width` in `viewport`, scrolled to the
  // bottom. `messages` must only have grown since the last call, and must
  // stay alive while the viewport draws from this renderer.
  void Update(const std::vector<Message>& messages, int width, tui::Viewport& viewport);

  // True when the terminal's widths changed since the last Update, or the
  // program became sure of them (text wrapped with room kept for unknown
  // widths is laid out again even when they turn out to be the table's).
  bool Stale() const;

  // The whole transcript rendered at `width`, as one text.
  std::string RenderAll(const std::vector<Message>& messages, int width);

  int LineCount() const override;
  std::string_view Line(int index) override;

 private:
  struct RenderedEntry {
    size_t entry;
    std::string text;
    std::vector<uint32_t> line_starts;
  };

  void AppendEntry(std::string& out, const Message& message, size_t index, int width);
  const RenderedEntry& Rendered(size_t entry);
  const RenderedEntry& Keep(size_t entry, std::string text);

  tui::ColorProfile profile_;
  int width_ = 0;
  uint64_t generation_ = 0;  // of the widths the entries were rendered with
  const std::vector<Message>* messages_ = nullptr;
  // Per entry at width_: the transcript line it starts on.
  std::vector<int> first_lines_;
  int line_count_ = 0;
  // Per entry: 1 when its content needs control characters made visible.
  std::vector<uint8_t> needs_visible_;
  // The entries rendered last, around what the viewport shows.
  std::vector<RenderedEntry> cache_;
  tui::RenderScratch render_scratch_;
};

}  // namespace vantler::ui
