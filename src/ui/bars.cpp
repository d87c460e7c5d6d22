// Status bar and trace bar rendering.
#include "ui/bars.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "text/visible.hpp"
#include "text/width.hpp"
#include "ui/palette.hpp"

namespace vantler::ui {
namespace {

// Draws the two bars as styled strings from whatever account, trace and configuration the bar
// objects currently hold. Each View falls back to a dim placeholder until its record has been set,
// and otherwise joins separately coloured pieces and wraps them in one outer style. Free text from
// the plan, model, tier and actual model goes through Inline first, so it can't break the line.
constexpr int kQuotaCells = 12;
constexpr std::string_view kSeparator = " │ ";

// Outside text (plan, model, trace values) with control characters shown and
// no line break: each bar is one line.
std::string Inline(std::string_view text) {
  text::VisibleOptions options;
  options.keep_newline = false;
  std::string out;
  text::AppendVisible(out, text, options);
  return out;
}

// Both limits are exclusive: 90 of 100 is still amber and 70 of 100 still green. Usage above the
// total stays red.
tui::Color QuotaColor(double ratio) {
  if (ratio > 0.9) return palette::kRed;
  if (ratio > 0.7) return palette::kAmber;
  return palette::kGreen;
}

// Converts before dividing, since integer division would give 0 for any usage below the total.
// Callers must make sure `total` is not zero.
double QuotaRatio(int64_t used, int64_t total) {
  return static_cast<double>(used) / static_cast<double>(total);
}

struct StrategyLook {
  std::string_view icon;
  std::string_view name;
  tui::Color color;
};

// An unrecognised strategy is shown as "smart". The views point at string literals, so the result
// may outlive `strategy`.
StrategyLook LookOfStrategy(std::string_view strategy) {
  if (strategy == "pure") return {"🔒", "pure", palette::kDimGrey};
  if (strategy == "arbitrage") return {"⚡", "arbitrage", palette::kAmber};
  return {"🟢", "smart", palette::kGreen};
}

tui::Color TierColor(std::string_view tier) {
  if (tier == "L2") return palette::kCyan;
  if (tier == "L3") return palette::kPurple;
  return palette::kGreen;
}

// The quota bar: `filled` of its twelve cells "█", the rest "░", each
// counted as the terminal draws it (two cells a character where it draws
// them wide, with a blank for an odd cell left over).
std::string QuotaBar(int filled) {
  // The minimum of 1 guarantees that both loops below advance. With both glyphs two cells wide and
  // `filled` 5, the first loop stops at 4 cells (two "█") and the second adds four "░" to reach
  // 12.
  const int full_cells = std::max(1, text::Width("█"));
  const int empty_cells = std::max(1, text::Width("░"));
  std::string bar;
  int cells = 0;
  for (; cells + full_cells <= filled; cells += full_cells) bar += "█";
  for (; cells + empty_cells <= kQuotaCells; cells += empty_cells) bar += "░";
  bar.append(static_cast<size_t>(kQuotaCells - cells), ' ');
  return bar;
}

}  // namespace

int QuotaFilledCells(int64_t used, int64_t total) {
  const double filled = static_cast<double>(kQuotaCells) * QuotaRatio(used, total);
  // Clamping comes before the cast because converting an out-of-range double to int is undefined.
  // The cast drops the fraction: 45 of 100 gives 5.4, so 5 cells.
  return static_cast<int>(std::clamp(filled, 0.0, static_cast<double>(kQuotaCells)));
}

std::string StatusBar::LeftPart(const client::AccountInfo& info) const {
  const double balance = static_cast<double>(info.BalanceCents) / 100;
  std::string left =
      palette::BoldFg(profile_, palette::kGreen).Render(fmt::format("💰 ¥{:.2f}", balance));
  const tui::Style grey = palette::Fg(profile_, palette::kGrey);
  // Without a plan or a positive total only the balance is shown; this also keeps the divisions
  // below from dividing by zero.
  if (info.Plan.empty() || info.QuotaTotal <= 0) return left + grey.Render("");

  const double ratio = QuotaRatio(info.QuotaUsed, info.QuotaTotal);
  const int filled = QuotaFilledCells(info.QuotaUsed, info.QuotaTotal);
  const std::string bar = QuotaBar(filled);
  const std::string rendered_bar = palette::Fg(profile_, QuotaColor(ratio)).Render(bar);
  left += grey.Render(fmt::format(" │ 📦 {} [{}] {}/{}", Inline(info.Plan), rendered_bar,
                                  info.QuotaUsed, info.QuotaTotal));
  return left;
}

std::string StatusBar::RightPart() const {
  std::string items = "🤖 " + Inline(cfg_->Defaults.Model);
  if (cfg_->Routing.PureMode) {
    items += kSeparator;
    items += "🔒 pure";
  }
  items += kSeparator;
  items += kDomainLabel;
  return palette::Fg(profile_, palette::kGrey).Render(items);
}

std::string StatusBar::View(int width) const {
  if (!account_) {
    return palette::Fg(profile_, palette::kDimGrey).Padding(0, 1).Render("Loading account info…");
  }
  const std::string left = LeftPart(*account_);
  const std::string right = RightPart();
  // The 2 is the padding column on each side: at width 80, with parts of 40 and 30, the gap is 8.
  int gap = width - tui::Width(left) - tui::Width(right) - 2;
  // A negative gap would become a huge size_t in the string constructor below.
  if (gap < 0) gap = 1;
  return tui::Style(profile_)
      .Padding(0, 1)
      .Background(palette::kStatusBg)
      .Width(width)
      .Render(left + std::string(static_cast<size_t>(gap), ' ') + right);
}

std::string TraceBar::View(int /*width*/) const {
  if (!trace_) {
    return palette::Fg(profile_, palette::kDarkGrey)
        .Padding(0, 1)
        .Render("/// 等待第一次调用,路由 trace 将显示在这里");
  }
  const client::RouteTrace& t = *trace_;
  const StrategyLook strategy = LookOfStrategy(t.Strategy);
  const tui::Style grey = palette::Fg(profile_, palette::kGrey);
  const std::string segments[] = {
      std::string(strategy.icon) + " " +
          palette::BoldFg(profile_, strategy.color).Render(strategy.name),
      palette::BoldFg(profile_, TierColor(t.Tier)).Render(Inline(t.Tier)),
      grey.Render("→ " + Inline(t.ActualModel)),
      palette::Fg(profile_, palette::kGreen)
          .Render(fmt::format("💰 ¥{:.4f}", static_cast<double>(t.CostCents) / 10000)),
      grey.Render(fmt::format("⏱ {}ms", t.LatencyMs)),
  };
  std::string line;
  for (const std::string& segment : segments) {
    // The first segment always contains an icon, so every later one gets a separator before it.
    if (!line.empty()) line += " · ";
    line += segment;
  }
  return grey.Padding(0, 1).Render(line);
}

}  // namespace vantler::ui
