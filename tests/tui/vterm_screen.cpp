// libvterm behind VtermScreen.
#include "vterm_screen.hpp"

#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace vantler::testing {
namespace {

// Feeds terminal output into libvterm and reads the resulting screen back cell by cell. Bytes
// enter through Feed, which hands them to the parser in pieces and after each piece moves the
// emulator's answers into replies_. Title, alternate screen, cursor visibility, bells and scrolled
// lines arrive through callbacks while the parser runs. The cell readers all go through GetCell,
// so a column in the right half of a wide character is treated alike in each of them. DecMode
// writes its query without Feed and reads the answer itself, so it saves pending replies first.
VTermScreenCell RawCell(VTermScreen* screen, int row, int col) {
  VTermScreenCell cell{};
  VTermPos pos{row, col};
  vterm_screen_get_cell(screen, pos, &cell);
  return cell;
}

// The right half of a wide character has the attributes of its left half.
VTermScreenCell GetCell(VTermScreen* screen, int row, int col) {
  // With a wide character at column 4, a request for column 5 finds width 2 on its left and
  // returns that cell's colours and attributes, with chars[0] set to -1 and width 0. Column 0 has
  // no left neighbour.
  if (col > 0) {
    const VTermScreenCell left = RawCell(screen, row, col - 1);
    if (left.width == 2) {
      VTermScreenCell cell = left;
      cell.chars[0] = static_cast<uint32_t>(-1);
      cell.width = 0;
      return cell;
    }
  }
  return RawCell(screen, row, col);
}

void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

int VtermScreen::OnTermProp(int prop, const void* value, void* user) {
  auto* self = static_cast<VtermScreen*>(user);
  const auto* v = static_cast<const VTermValue*>(value);
  if (prop == VTERM_PROP_TITLE || prop == VTERM_PROP_ICONNAME) {
    self->title_ = v->string ? v->string : "";
  } else if (prop == VTERM_PROP_ALTSCREEN) {
    self->alt_screen_ = v->boolean != 0;
  } else if (prop == VTERM_PROP_CURSORVISIBLE) {
    self->cursor_visible_ = v->boolean != 0;
  }
  // libvterm stores a property only if the callback accepts it with a non-zero result, so
  // properties not tracked here are accepted too.
  return 1;
}

VtermScreen::VtermScreen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer and does not copy the table. All instances share it;
  // the user pointer tells them apart.
  static const VTermScreenCallbacks callbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = [](VTermProp prop, VTermValue* value,
                        void* user) { return OnTermProp(prop, value, user); },
      .bell =
          [](void* user) {
            ++static_cast<VtermScreen*>(user)->bells_;
            return 1;
          },
      .resize = nullptr,
      .sb_pushline =
          [](int, const VTermScreenCell*, void* user) {
            ++static_cast<VtermScreen*>(user)->scrolled_;
            return 1;
          },
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // Without this call libvterm refuses the switch to the alternate screen, and alt_screen_ would
  // stay false.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view bytes) {
  // libvterm keeps only a short buffer of answers (its answers to queries
  // beyond it were lost): feed a little at a time and take them as they come.
  // Pieces end between characters: libvterm does not join a character's
  // bytes across writes.
  constexpr size_t kPiece = 16;
  for (size_t at = 0; at < bytes.size();) {
    // A three-byte character that starts at byte 15 has its other bytes at 16 and 17, so the first
    // piece grows from 16 to 18 bytes.
    size_t end = std::min(at + kPiece, bytes.size());
    while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) ++end;
    vterm_input_write(vt_, bytes.data() + at, end - at);
    CollectReplies();
    at = end;
  }
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::Resize(int rows, int cols) {
  // The resize callback is null, so the size is recorded here; RowText takes its last column from
  // cols_.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::FeedLines(std::string_view text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  Feed(converted);
}

std::string VtermScreen::CellText(int row, int col) const {
  const VTermScreenCell cell = GetCell(screen_, row, col);
  std::string out;
  // Combining marks share the cell of their base character: "e" with U+0301 comes out as three
  // bytes.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    if (cell.chars[i] == static_cast<uint32_t>(-1)) break;
    AppendUTF8(out, cell.chars[i]);
  }
  return out;
}

int VtermScreen::CellWidth(int row, int col) const { return GetCell(screen_, row, col).width; }

std::optional<tui::Color> VtermScreen::Fg(int row, int col) const {
  VTermScreenCell cell = GetCell(screen_, row, col);
  // Tested before the conversion, which clears the flag that marks a default colour.
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return std::nullopt;
  vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
  return tui::Color{cell.fg.rgb.red, cell.fg.rgb.green, cell.fg.rgb.blue};
}

std::optional<tui::Color> VtermScreen::Bg(int row, int col) const {
  VTermScreenCell cell = GetCell(screen_, row, col);
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return std::nullopt;
  vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
  return tui::Color{cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue};
}

bool VtermScreen::Bold(int row, int col) const { return GetCell(screen_, row, col).attrs.bold; }

std::string VtermScreen::RowText(int row) const {
  std::string out;
  for (int col = 0; col < cols_; ++col) {
    const VTermScreenCell cell = GetCell(screen_, row, col);
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;
    const std::string text = CellText(row, col);
    out += text.empty() ? " " : text;
    // A wide character at column 4 adds 1 here and the loop adds 1 more, so column 6 comes next.
    col += cell.width > 1 ? cell.width - 1 : 0;
  }
  const size_t end = out.find_last_not_of(' ');
  out.resize(end == std::string::npos ? 0 : end + 1);
  return out;
}

void VtermScreen::CollectReplies() {
  char buf[256];
  while (size_t n = vterm_output_read(vt_, buf, sizeof buf)) replies_.append(buf, n);
}

std::string VtermScreen::TakeReplies() {
  CollectReplies();
  return std::exchange(replies_, {});
}

int VtermScreen::DecMode(int mode) {
  // Older replies move to replies_ first, so that the next read starts with the answer to this
  // query.
  CollectReplies();
  const std::string query = "\x1b[?" + std::to_string(mode) + "$p";
  vterm_input_write(vt_, query.data(), query.size());
  char buf[64];
  const std::string reply(buf, vterm_output_read(vt_, buf, sizeof buf));
  // CSI ? mode ; value $ y
  const std::string head = "\x1b[?" + std::to_string(mode) + ";";
  // For mode 25 the reply "\x1b[?25;1$y" leaves "1" between head and "$y". A reply of another form
  // gives -1.
  if (!reply.starts_with(head) || !reply.ends_with("$y")) return -1;
  int value = -1;
  std::from_chars(reply.data() + head.size(), reply.data() + reply.size() - 2, value);
  return value;
}

int VtermScreen::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int VtermScreen::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

}  // namespace vantler::testing
