// Header, transcript entries, rules, and the transcript kept in the viewport.
#include "ui/render.hpp"

#include <algorithm>
#include <optional>

#include "text/visible.hpp"
#include "text/width.hpp"
#include "ui/palette.hpp"

namespace vantler::ui {
namespace {

// Rendered entries kept for the viewport: more than a 60-line view shows
// (every entry takes two lines at least). A taller view renders its top
// entries again on each frame, which costs time, not memory.
constexpr size_t kCachedEntries = 32;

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
  return !first_lines_.empty() && generation_ != text::WidthsGeneration();
}

void TranscriptRenderer::Update(const std::vector<Message>& messages, int width,
                                tui::Viewport& viewport) {
  size_t first = first_lines_.size();
  const uint64_t generation = text::WidthsGeneration();
  if (width != width_ || first > messages.size() || generation != generation_) {
    first_lines_.clear();
    cache_.clear();
    line_count_ = 0;
    first = 0;
  }
  messages_ = &messages;
  width_ = width;
  generation_ = generation;
  for (size_t i = first; i < messages.size(); ++i) {
    std::string text;
    AppendEntry(text, messages[i], i, width);
    first_lines_.push_back(line_count_);
    line_count_ += 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    // Only the last entries can be on screen now.
    if (messages.size() - i <= kCachedEntries) Keep(i, std::move(text));
  }
  viewport.SetLines(this);
  viewport.GotoBottom();
}

int TranscriptRenderer::LineCount() const { return std::max(line_count_, 1); }

std::string_view TranscriptRenderer::Line(int index) {
  if (first_lines_.empty() || index < 0 || index >= line_count_) return {};
  const auto after = std::upper_bound(first_lines_.begin(), first_lines_.end(), index);
  const auto entry = static_cast<size_t>(after - first_lines_.begin() - 1);
  const RenderedEntry& rendered = Rendered(entry);
  const auto line = static_cast<size_t>(index - first_lines_[entry]);
  // Widths that changed since the last update can give an entry other lines
  // until the next one counts them again.
  if (line >= rendered.line_starts.size()) return {};
  const size_t start = rendered.line_starts[line];
  const size_t end = line + 1 < rendered.line_starts.size() ? rendered.line_starts[line + 1] - 1
                                                            : rendered.text.size();
  return std::string_view(rendered.text).substr(start, end - start);
}

const TranscriptRenderer::RenderedEntry& TranscriptRenderer::Rendered(size_t entry) {
  for (const RenderedEntry& rendered : cache_) {
    if (rendered.entry == entry) return rendered;
  }
  std::string text;
  AppendEntry(text, (*messages_)[entry], entry, width_);
  return Keep(entry, std::move(text));
}

const TranscriptRenderer::RenderedEntry& TranscriptRenderer::Keep(size_t entry, std::string text) {
  RenderedEntry rendered{entry, std::move(text), {0}};
  for (size_t at = rendered.text.find('\n'); at != std::string::npos;
       at = rendered.text.find('\n', at + 1)) {
    rendered.line_starts.push_back(static_cast<uint32_t>(at + 1));
  }
  if (cache_.size() >= kCachedEntries) {
    // What is on screen lies around the entry asked for: the one farthest
    // from it goes.
    const auto distance = [&](const RenderedEntry& r) {
      return r.entry > entry ? r.entry - entry : entry - r.entry;
    };
    cache_.erase(std::max_element(cache_.begin(), cache_.end(), [&](const auto& a, const auto& b) {
      return distance(a) < distance(b);
    }));
  }
  cache_.push_back(std::move(rendered));
  return cache_.back();
}

}  // namespace vantler::ui
