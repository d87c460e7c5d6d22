// Styling: a style is a value (every setter returns a changed copy) that
// renders text with SGR escapes: bold, 24-bit foreground and background
// reduced to the terminal's colour profile, padding, and a fixed width with
// word wrapping. Control characters and escape sequences other than SGR in
// the text are shown in a visible form, never passed to the terminal.
//
// Rendering runs in a fixed order: tabs become four blanks and CR LF a line
// feed; control characters are made visible; the text is wrapped at the
// width minus the horizontal padding; padding is added; every line is filled
// to the block's width; colours are applied. Every line starts its own SGR
// and ends with a reset, so any line can be drawn alone; a line with nothing
// to colour has no escapes at all.
//
// Padding and fill carry the background only: the foreground and bold apply
// to the text. SGR sequences already in the text are kept and count no
// width; after a reset among them the style's own attributes continue.
// With ColorProfile::kNoColor colours are dropped and bold stays. A wide
// character on a line narrower than two cells is drawn anyway (the line is
// then one cell wider than the width).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantler::tui {

enum class ColorProfile { kTrueColor, kAnsi256, kAnsi16, kNoColor };

// 24-bit colour, e.g. Color::Hex("#10B981") ("#RGB" too; anything else is black).
struct Color {
  uint8_t r = 0, g = 0, b = 0;
  static Color Hex(std::string_view hex);
  bool operator==(const Color&) const = default;
};

// The profile for an environment, from the values of NO_COLOR, COLORTERM
// and TERM (null when unset): none when NO_COLOR is non-empty or TERM is
// "dumb"; 24-bit when COLORTERM is truecolor or 24bit; otherwise none when
// TERM is unset or empty, 256 colours when it names a 256-colour terminal,
// and 16 colours for any other terminal.
ColorProfile DetectColorProfile(const char* no_color, const char* colorterm, const char* term);

class Style;

namespace detail {
// One output line of laid-out text: text[begin, end) of `cells` cells.
struct LaidLine {
  size_t begin, end;
  int cells;
};

// Renders as Style::Render does, but always through the general line writer
// (the one for text that holds SGR) instead of the fast one; the two must
// give the same bytes, which the style fuzz target checks.
std::string RenderThroughGeneralWriter(const Style& style, std::string_view text);
}  // namespace detail

// Buffers that rendering reuses from call to call, owned by the caller (a
// renderer keeps one for all its entries): no rendering state is hidden in
// the styles or in the thread. One scratch serves one rendering at a time.
class RenderScratch {
 private:
  friend class Style;
  std::string visible_, head_, blanks_;
  std::vector<detail::LaidLine> lines_;
  std::vector<int> widths_;
};

class Style {
 public:
  Style() = default;
  explicit Style(ColorProfile profile) : profile_(profile) {}
  bool operator==(const Style&) const = default;

  Style Bold(bool on = true) const;
  Style Foreground(Color color) const;
  Style Background(Color color) const;
  // Blank lines above and below, blank columns left and right.
  Style Padding(int vertical, int horizontal) const;
  // Fixed width of the whole block, padding included: the text is wrapped at
  // blanks to the width minus the padding (longer words are broken, never
  // inside a wide character; the text's own line breaks stay; blanks at a
  // break are dropped) and every line is filled to the width. <= 0 means
  // none: lines are not wrapped and are filled to the widest one. Padding
  // gives way when the width leaves less than one cell for the text.
  Style Width(int columns) const;
  // With a width: while the terminal has not told how wide it draws each
  // class of character (text::WidthsKnown), lines are wrapped so that they
  // fit even with every character at its widest, so that nothing can end up
  // past the right edge; lines are still filled by the widths in use.
  Style KeepRoom(bool on = true) const;
  Style Profile(ColorProfile profile) const;

  std::string Render(std::string_view text) const;
  // Appends the rendering to `out` (lets callers reuse one buffer).
  void RenderTo(std::string& out, std::string_view text) const;
  // The same with the caller's scratch buffers (no allocation once warm).
  void RenderTo(std::string& out, std::string_view text, RenderScratch& scratch) const;

 private:
  friend std::string detail::RenderThroughGeneralWriter(const Style& style, std::string_view text);
  void RenderTo(std::string& out, std::string_view text, RenderScratch& scratch,
                bool fast_writer) const;
  // Recomputes the SGR parameters after a change of colour, bold or profile.
  void UpdateCodes();
  // The SGR sequences that set bold and the foreground, and the background.
  std::string_view fg_open() const { return {fg_open_.data(), fg_open_len_}; }
  std::string_view bg_open() const { return {bg_open_.data(), bg_open_len_}; }

  ColorProfile profile_ = ColorProfile::kTrueColor;
  bool bold_ = false;
  std::optional<Color> fg_, bg_;
  int pad_v_ = 0, pad_h_ = 0;
  int width_ = 0;
  bool keep_room_ = false;
  // Kept so that rendering does not format them each time.
  std::array<char, 32> fg_open_{}, bg_open_{};
  uint8_t fg_open_len_ = 0, bg_open_len_ = 0;
};

// Stacks blocks top to bottom, left-aligned; shorter lines are padded with
// blanks to the widest line.
std::string JoinVertical(std::initializer_list<std::string_view> blocks);
std::string JoinVertical(std::span<const std::string_view> blocks);
// JoinVertical appending to `out`.
void JoinVerticalTo(std::string& out, std::span<const std::string_view> blocks);
// Places blocks side by side, top-aligned; each block is filled with blanks
// to its own width and height.
std::string JoinHorizontal(std::initializer_list<std::string_view> blocks);
std::string JoinHorizontal(std::span<const std::string_view> blocks);

// Display width in terminal cells of styled text: escape sequences count 0,
// wide characters 2, a grapheme cluster once; the widest line of several.
int Width(std::string_view styled);

}  // namespace vantler::tui
