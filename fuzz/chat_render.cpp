// Fuzz target for the chat screen's rendering of outside text: transcript
// entries, the status bar (plan, model) and the trace bar (header values)
// built from arbitrary bytes must reach the terminal with no control
// character or escape sequence other than line feeds and SGR, as valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_safe.hpp"
#include "text/width.hpp"
#include "ui/bars.hpp"
#include "ui/render.hpp"

namespace {

using vantler::fuzz::Check;
using vantler::fuzz::CheckTerminalSafe;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int width = data[0] % 40 - 4;
  const int64_t used = static_cast<int8_t>(data[1]);
  const int64_t total = static_cast<int8_t>(data[2]);
  const auto f = Fields(std::string_view(reinterpret_cast<const char*>(data + 3), size - 3), 6);

  CheckTerminalSafe(vantler::ui::renderMessage(f[0], f[1], nullptr, width));

  vantler::config::Config cfg;
  cfg.Defaults.Model = f[2];
  cfg.Routing.PureMode = (data[1] & 1) != 0;
  vantler::ui::StatusBar status(cfg);
  auto info = std::make_shared<vantler::client::AccountInfo>();
  info->Plan = f[3];
  info->QuotaUsed = used;
  info->QuotaTotal = total;
  info->BalanceCents = used * total;
  status.SetAccount(info);
  const std::string bar = status.View(width + 4);
  CheckTerminalSafe(bar);

  vantler::ui::TraceBar trace;
  trace.SetTrace(std::make_shared<vantler::client::RouteTrace>(
      vantler::client::RouteTrace{f[4], f[5], f[1], used, total}));
  const std::string line = trace.View(width);
  CheckTerminalSafe(line);
  Check(line.find('\n') == std::string::npos);
  return 0;
}
