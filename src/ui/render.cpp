// Header, transcript entries, rules, and the transcript kept in the viewport.
#include "ui/render.hpp"

#include <algorithm>
#include <optional>

#include "text/visible.hpp"
#include "text/width.hpp"
#include "ui/palette.hpp"

namespace vantler::ui {
namespace {

constexpr size_t kScratchKeep = 64 * 1024;

struct RoleLook {
  std::string_view label;
  std::optional<tui::Color> background;
};

RoleLook LookOf(std::string_view role) {
  if (role == "user") return {"🧑 你", palette::kUserBg};
  if (role == "system") return {"ℹ system", palette::kSystemBg};
  if (role == "assistant") return {"🤖 Claude", palette::kAssistantBg};
  return {"", std::nullopt};
}

// Outside text with control characters shown, never acted on.
std::string Visible(std::string_view text) {
  std::string out;
  text::AppendVisible(out, text);
  return out;
}

// Appends the entry's label line, a line feed and its body to `out`.
// `content` must already be safe to draw.
void AppendMessage(std::string& out, std::string_view role, std::string_view content, int width,
                   tui::ColorProfile profile, tui::RenderScratch& scratch) {
  const RoleLook look = LookOf(role);
  palette::BoldFg(profile, palette::kGreen).RenderTo(out, look.label, scratch);
  out.push_back('\n');
  // Every character of an entry stays on screen, whatever the terminal's widths.
  tui::Style body = palette::Fg(profile, palette::kBodyText).Padding(0, 1).Width(width).KeepRoom();
  if (look.background) body = body.Background(*look.background);
  body.RenderTo(out, content, scratch);
}

}  // namespace

std::string renderHeader(tui::ColorProfile profile) {
  const std::string title = palette::BoldFg(profile, palette::kGreen).Render("⚡ vantler");
  const std::string subtitle = palette::Fg(profile, palette::kGrey).Render("· 智能 AI 编码助手");
  return tui::Style(profile).Padding(0, 1).Render(title + " " + subtitle);
}

std::string renderMessage(std::string_view role, std::string_view content,
                          const std::shared_ptr<const client::RouteTrace>& /*trace*/, int width,
                          tui::ColorProfile profile) {
  std::string out;
  tui::RenderScratch scratch;
  if (text::IsVisible(content)) {
    AppendMessage(out, role, content, width, profile, scratch);
  } else {
    AppendMessage(out, role, Visible(content), width, profile, scratch);
  }
  return out;
}

std::string divider(int width, tui::ColorProfile profile) {
  // As many "─" as fill `width` cells as the terminal draws them (two
  // cells each where it draws them wide, then a blank for an odd cell).
  const int cells = std::max(1, text::Width("─"));
  std::string rule;
  rule.reserve(width > 0 ? static_cast<size_t>(width) * 3 : 0);
  int used = 0;
  for (; used + cells <= width; used += cells) rule += "─";
  if (used < width) rule.append(static_cast<size_t>(width - used), ' ');
  return palette::Fg(profile, palette::kUserBg).Render(rule);
}

void TranscriptRenderer::AppendEntry(std::string& out, const Message& message, size_t index,
                                     int width) {
  if (index >= needs_visible_.size()) {
    needs_visible_.push_back(text::IsVisible(message.Content) ? 0 : 1);
  }
  if (needs_visible_[index]) {
    AppendMessage(out, message.Role, Visible(message.Content), width, profile_, render_scratch_);
  } else {
    AppendMessage(out, message.Role, message.Content, width, profile_, render_scratch_);
  }
}

std::string TranscriptRenderer::RenderAll(const std::vector<Message>& messages, int width) {
  std::string out;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out.push_back('\n');
    AppendEntry(out, messages[i], i, width);
  }
  return out;
}

bool TranscriptRenderer::Stale() const {
  return rendered_ > 0 && generation_ != text::WidthsGeneration();
}

void TranscriptRenderer::Update(const std::vector<Message>& messages, int width,
                                tui::Viewport& viewport) {
  size_t first = rendered_;
  const uint64_t generation = text::WidthsGeneration();
  if (width != width_ || rendered_ > messages.size() || rendered_ == 0 ||
      generation != generation_) {
    // Everything again, entry by entry: no copy of the whole text is built.
    viewport.SetContent("");
    first = 0;
  }
  for (size_t i = first; i < messages.size(); ++i) {
    scratch_.clear();
    if (i > 0) scratch_.push_back('\n');
    AppendEntry(scratch_, messages[i], i, width);
    viewport.AppendContent(scratch_);
  }
  // One long reply must not keep its buffer for the rest of the run.
  if (scratch_.capacity() > kScratchKeep) std::string().swap(scratch_);
  width_ = width;
  generation_ = generation;
  rendered_ = messages.size();
  viewport.GotoBottom();
}

}  // namespace vantler::ui
