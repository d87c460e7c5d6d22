// The chat screen's two one-line bars. The status bar shows the balance and
// plan quota on the left and the model, the pure-mode marker and the
// service's domain on the right, across the whole terminal width. The trace
// bar shows how the gateway routed the last reply.
#pragma once

#include <memory>
#include <string>

#include "client/records.hpp"
#include "config/config.hpp"
#include "tui/style/style.hpp"

namespace vantler::ui {

// The fixed label at the right end of the status bar.
inline constexpr const char* kDomainLabel = "vantler.ai";

class StatusBar {
 public:
  // `cfg` must outlive the bar.
  explicit StatusBar(const config::Config& cfg,
                     tui::ColorProfile profile = tui::ColorProfile::kTrueColor)
      : cfg_(&cfg), profile_(profile) {}

  void SetAccount(std::shared_ptr<const client::AccountInfo> info) { account_ = std::move(info); }
  const std::shared_ptr<const client::AccountInfo>& account() const { return account_; }

  // The bar for a terminal `width` columns wide (two lines when the parts do
  // not fit side by side).
  std::string View(int width) const;

 private:
  std::string LeftPart(const client::AccountInfo& info) const;
  std::string RightPart() const;

  const config::Config* cfg_;
  std::shared_ptr<const client::AccountInfo> account_;
  tui::ColorProfile profile_;
};

class TraceBar {
 public:
  explicit TraceBar(tui::ColorProfile profile = tui::ColorProfile::kTrueColor)
      : profile_(profile) {}

  void SetTrace(std::shared_ptr<const client::RouteTrace> trace) { trace_ = std::move(trace); }
  const std::shared_ptr<const client::RouteTrace>& trace() const { return trace_; }

  // The route line; `width` is taken for symmetry with the status bar and not
  // used: the line is neither widened nor cut.
  std::string View(int width) const;

 private:
  std::shared_ptr<const client::RouteTrace> trace_;
  tui::ColorProfile profile_;
};

// The quota bar's filled cells for `used` of `total` (total > 0): the whole
// part of 12 x used/total, held to 0..12 for drawing.
int QuotaFilledCells(int64_t used, int64_t total);

}  // namespace vantler::ui
