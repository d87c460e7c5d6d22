// A terminal screen for tests: bytes go into libvterm, a real terminal
// emulator, and the resulting cells are read back (text, colours, bold),
// with the modes the bytes left on and what the terminal answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tui/style/style.hpp"

struct VTerm;
struct VTermScreen;

namespace vantler::testing {

class VtermScreen {
 public:
  VtermScreen(int rows, int cols);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Feeds output bytes as a terminal would receive them. A lone "\n" moves
  // down only (no carriage return), as on a raw terminal; FeedLines turns
  // each "\n" into "\r\n" to draw a multi-line text from the cursor's column 0.
  void Feed(std::string_view bytes);
  void FeedLines(std::string_view text);

  // A new size, as a terminal window that is resized.
  void Resize(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // The characters of a cell as UTF-8: "" for an empty cell and for the
  // right half of a wide character.
  std::string CellText(int row, int col) const;
  int CellWidth(int row, int col) const;
  // Colours of a cell; nullopt for the terminal's default colour.
  std::optional<tui::Color> Fg(int row, int col) const;
  std::optional<tui::Color> Bg(int row, int col) const;
  bool Bold(int row, int col) const;
  // The row's characters, empty cells as blanks, trailing blanks removed.
  std::string RowText(int row) const;

  int cursor_row() const;
  int cursor_col() const;

  // Whether a DEC private mode is on, as the terminal itself answers a mode
  // query (DECRQM): 1 set, 2 reset, 0 a mode it does not know.
  int DecMode(int mode);
  // What the terminal sent back so far (answers to queries), then cleared.
  std::string TakeReplies();

  // What the output asked of the terminal besides drawing.
  const std::string& title() const { return title_; }
  int bells() const { return bells_; }
  int scrolled_lines() const { return scrolled_; }
  bool alt_screen() const { return alt_screen_; }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  static int OnTermProp(int prop, const void* value, void* user);
  void CollectReplies();

  VTerm* vt_;
  VTermScreen* screen_;
  int rows_, cols_;
  std::string title_;
  int bells_ = 0;
  int scrolled_ = 0;
  bool alt_screen_ = false;
  bool cursor_visible_ = true;
  std::string replies_;
};

}  // namespace vantler::testing
