// Fuzz target for the text area: the bytes are a script of editing steps
// (keys, characters made of tricky clusters, raw pastes, size changes). After
// every step the view must be exactly the area's height in lines, each
// exactly its width in cells, safe for the terminal, with the cursor on one
// whole grapheme cluster; the value must be valid UTF-8 without control
// characters other than line breaks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal_safe.hpp"
#include "text/width.hpp"
#include "tui/components/textarea.hpp"

namespace {

using vantler::fuzz::Check;
namespace text = vantler::text;
namespace tui = vantler::tui;

constexpr std::array<const char*, 28> kKeys = {
    "enter",  "shift+enter", "alt+enter", "ctrl+j", "backspace", "delete",        "left",
    "right",  "up",          "down",      "home",   "end",       "alt+left",      "alt+right",
    "ctrl+w", "alt+d",       "ctrl+k",    "ctrl+u", "ctrl+home", "ctrl+end",      "ctrl+h",
    "ctrl+d", "ctrl+b",      "ctrl+f",    "ctrl+p", "ctrl+n",    "alt+backspace", "alt+delete"};

// Pieces that build and break clusters when typed next to each other.
constexpr std::array<const char*, 20> kPieces = {
    "a",          " ",          "\u0301",     "\u200D",     "\uFE0F", "\uFE0E",    "\U0001F468",
    "\U0001F469", "\U0001F3FD", "\U0001F1E8", "\U0001F1F3", "\u2764", "\u26A0",    "你",
    "\u3000",     "\u1100",     "\u1161",     "e",          "\u0E33", "\U0001F44D"};

// The text between the view's reverse-video start and its reset.
std::string_view UnderCursor(std::string_view view) {
  const size_t start = view.find("\x1b[7m");
  if (start == std::string_view::npos) return {};
  const size_t end = view.find("\x1b[0m", start);
  Check(end != std::string_view::npos);
  return view.substr(start + 4, end - start - 4);
}

void CheckValue(std::string_view value) {
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  for (size_t i = 0; i < value.size();) {
    char32_t cp;
    const int len = text::DecodeUTF8(p + i, value.size() - i, &cp);
    Check(len > 0);
    Check(cp == '\n' || (cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0)));
    i += static_cast<size_t>(len);
  }
}

void CheckView(const tui::TextArea& area) {
  const std::string view = area.View();
  vantler::fuzz::CheckTerminalSafe(view);
  int lines = 0;
  size_t start = 0;
  while (start <= view.size()) {
    size_t end = view.find('\n', start);
    if (end == std::string::npos) end = view.size();
    Check(text::Width(std::string_view(view).substr(start, end - start)) == area.Width());
    ++lines;
    start = end + 1;
  }
  Check(lines == area.Height());
  const std::string_view cursor = UnderCursor(view);
  if (!cursor.empty() && cursor != " ") {
    // One cluster, or a lone mark on its dotted circle.
    std::string_view cluster = cursor;
    if (cluster.starts_with("\u25CC")) cluster.remove_prefix(3);
    int width;
    Check(text::ClusterAt(cluster, 0, &width) == cluster.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tui::TextArea area;
  area.SetCharLimit(size > 0 && data[0] % 2 ? 0 : 40);
  area.SetWidth(20);
  area.SetHeight(3);
  area.Focus();
  for (size_t i = 1; i < size;) {
    const uint8_t op = data[i++];
    const uint8_t arg = i < size ? data[i] : 0;
    if (op < 128) {
      const char* key = kKeys[op % kKeys.size()];
      area.Update(tui::KeyMsg{key, ""});
    } else if (op < 200) {
      const std::string piece = kPieces[op % kPieces.size()];
      area.Update(tui::KeyMsg{piece, piece});
    } else if (op < 230) {
      // A paste of the next raw bytes, whatever they are.
      const size_t length = std::min<size_t>(arg % 16, size - i);
      area.Update(tui::PasteMsg{std::string(reinterpret_cast<const char*>(data + i), length)});
      i += length;
    } else if (op < 245) {
      area.SetWidth(8 + arg % 30);  // room for the gutter and a wide character
      ++i;
    } else {
      area.SetHeight(1 + arg % 6);
      ++i;
    }
    CheckValue(area.Value());
    CheckView(area);
  }
  return 0;
}
