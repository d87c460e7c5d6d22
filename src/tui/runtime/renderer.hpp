// Turns successive frames into the bytes that update the screen: only lines
// that differ from the last frame are written, each at its own row, cut at
// the terminal's right edge (never inside an escape sequence or a wide
// character), ended with a style reset and a clear to the end of the row
// (blank padding at a line's end is left to that clear); a frame whose text
// did not change writes nothing; lines left over from a taller frame are
// cleared; after a resize everything is drawn again. Frames taller than the
// terminal show their last lines. Each update is wrapped in synchronized
// output (DEC mode 2026).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantler::tui::detail {

class Renderer {
 public:
  explicit Renderer(bool alt_screen) : alt_screen_(alt_screen) {}

  // The terminal's size; the next frame is drawn whole. 0 = unknown (no cut).
  void Resize(int width, int height);

  // The next frame is drawn whole (the screen was cleared or garbled).
  void Repaint() { repaint_ = true; }

  // Appends to `out` the bytes that bring the screen from the last frame to
  // `view`; appends nothing when the frame is the same.
  void Render(std::string_view view, std::string& out);

  // Bytes to write before the program gives the terminal back.
  std::string Finish() const;

 private:
  void WriteLine(std::string_view line, std::string& out) const;
  void DrawOnAltScreen(const std::vector<std::string_view>& lines, std::string& out);
  void DrawInline(const std::vector<std::string_view>& lines, std::string& out);

  bool alt_screen_;
  int width_ = 0;
  int height_ = 0;
  bool repaint_ = true;
  bool drawn_ = false;
  std::string last_view_;
  std::vector<std::string> lines_;  // what is on screen, one per row
  int cursor_row_ = 0;              // inline: row of the frame the cursor is on
};

}  // namespace vantler::tui::detail
