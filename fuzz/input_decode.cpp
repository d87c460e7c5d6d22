// Fuzz target for the terminal input decoder: any bytes, fed in two reads,
// must decode to events with progress on every step (no hang, no read past
// the end), and the events must be safe to hand to a text area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tui/components/textarea.hpp"
#include "tui/input/decode.hpp"

namespace {

void DecodeInto(std::string& pending, bool flush, vantler::tui::TextArea& area) {
  while (!pending.empty()) {
    vantler::tui::Decoded d = vantler::tui::Decode(pending, flush);
    if (d.consumed == 0) return;
    if (d.consumed > pending.size()) std::abort();
    std::visit(
        [&](auto&& event) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(event)>, std::monostate>) {
            area.Update(vantler::tui::Msg(event));
          }
        },
        d.event);
    pending.erase(0, d.consumed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  vantler::tui::TextArea area;
  area.SetWidth(20);
  area.SetHeight(3);
  area.Focus();
  std::string pending(bytes.substr(0, cut));
  DecodeInto(pending, false, area);
  pending += bytes.substr(cut);
  DecodeInto(pending, false, area);
  DecodeInto(pending, true, area);
  // Only an unfinished paste may stay undecoded.
  if (!pending.empty() && !pending.starts_with("\x1b[200~")) std::abort();
  // The value never holds a control character other than line breaks.
  for (unsigned char c : area.Value()) {
    if ((c < 0x20 && c != '\n') || c == 0x7f) std::abort();
  }
  (void)area.View();
  return 0;
}
