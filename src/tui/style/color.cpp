// Colour reduction to the terminal's profile, the SGR parameters of
// colours, and the profile of an environment.
#include <algorithm>
#include <array>
#include <string_view>

#include "text/ascii.hpp"
#include "tui/style/sgr.hpp"
#include "tui/style/style.hpp"

namespace vantler::tui {
namespace detail {
namespace {

int Sq(int v) { return v * v; }
int Distance(Color a, int r, int g, int b) { return Sq(a.r - r) + Sq(a.g - g) + Sq(a.b - b); }

// Nearest colour of the xterm 256-colour palette: the 6x6x6 cube or the
// 24-step grey ramp.
int Nearest256(Color c) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  auto cube_index = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  const int ri = cube_index(c.r), gi = cube_index(c.g), bi = cube_index(c.b);
  const int cube_dist = Distance(c, kLevels[ri], kLevels[gi], kLevels[bi]);
  const int average = (c.r + c.g + c.b) / 3;
  const int grey = average > 238 ? 23 : std::max(0, (average - 3) / 10);
  const int level = 8 + 10 * grey;
  if (Distance(c, level, level, level) < cube_dist) return 232 + grey;
  return 16 + 36 * ri + 6 * gi + bi;
}

// Nearest of the 16 basic colours (xterm's default values).
int Nearest16(Color c) {
  static constexpr std::array<std::array<int, 3>, 16> kBasic = {{
      {0, 0, 0},
      {205, 0, 0},
      {0, 205, 0},
      {205, 205, 0},
      {0, 0, 238},
      {205, 0, 205},
      {0, 205, 205},
      {229, 229, 229},
      {127, 127, 127},
      {255, 0, 0},
      {0, 255, 0},
      {255, 255, 0},
      {92, 92, 255},
      {255, 0, 255},
      {0, 255, 255},
      {255, 255, 255},
  }};
  int best = 0, best_dist = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    const int d = Distance(c, kBasic[i][0], kBasic[i][1], kBasic[i][2]);
    if (d < best_dist) best = i, best_dist = d;
  }
  return best;
}

}  // namespace

// Appends the SGR parameters of a colour ("38;2;r;g;b", "48;5;n", "91"...).
void AddColor(Small& params, ColorProfile profile, Color c, bool background) {
  if (profile == ColorProfile::kNoColor) return;
  if (!params.empty()) params.Add(";");
  switch (profile) {
    case ColorProfile::kTrueColor:
      params.Add(background ? "48;2;" : "38;2;");
      params.AddInt(c.r);
      params.Add(";");
      params.AddInt(c.g);
      params.Add(";");
      params.AddInt(c.b);
      break;
    case ColorProfile::kAnsi256:
      params.Add(background ? "48;5;" : "38;5;");
      params.AddInt(Nearest256(c));
      break;
    case ColorProfile::kAnsi16: {
      const int i = Nearest16(c);
      params.AddInt((i < 8 ? 30 + i : 90 + i - 8) + (background ? 10 : 0));
      break;
    }
    case ColorProfile::kNoColor:
      break;
  }
}

Small Sequence(std::string_view params) {
  Small s;
  if (params.empty()) return s;
  s.Add("\x1b[");
  s.Add(params);
  s.Add("m");
  return s;
}

// Position just past the last parameter of an SGR that resets all
// attributes (an empty or zero parameter), or npos. Colour arguments
// (38;5;n, 38;2;r;g;b) are skipped so that a zero component is no reset.
size_t AfterLastReset(std::string_view params) {
  size_t result = std::string_view::npos;
  size_t i = 0;
  int skip = 0;
  int colour_intro = 0;  // 1 after 38/48/58, waiting for 5 or 2
  while (true) {
    const size_t end = std::min(params.find(';', i), params.size());
    const std::string_view p = params.substr(i, end - i);
    if (skip > 0) {
      --skip;
    } else if (colour_intro) {
      colour_intro = 0;
      skip = p == "5" ? 1 : p == "2" ? 3 : 0;
    } else if (p.find_first_not_of('0') == std::string_view::npos) {
      result = end;
    } else if (p == "38" || p == "48" || p == "58") {
      colour_intro = 1;
    }
    if (end >= params.size()) break;
    i = end + 1;
  }
  return result;
}

}  // namespace detail

Color Color::Hex(std::string_view hex) {
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  const auto digit = text::HexDigitValue;
  int v[6];
  if (hex.size() == 3) {
    for (int i = 0; i < 3; ++i) v[2 * i] = v[2 * i + 1] = digit(hex[i]);
  } else if (hex.size() == 6) {
    for (int i = 0; i < 6; ++i) v[i] = digit(hex[i]);
  } else {
    return {};
  }
  for (int d : v) {
    if (d < 0) return {};
  }
  return {static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
          static_cast<uint8_t>(v[4] * 16 + v[5])};
}

ColorProfile DetectColorProfile(const char* no_color, const char* colorterm, const char* term) {
  const std::string_view nc = no_color ? no_color : "";
  const std::string_view ct = colorterm ? colorterm : "";
  const std::string_view t = term ? term : "";
  if (!nc.empty() || t == "dumb") return ColorProfile::kNoColor;
  if (ct == "truecolor" || ct == "24bit") return ColorProfile::kTrueColor;
  if (t.empty()) return ColorProfile::kNoColor;
  if (t.find("256color") != std::string_view::npos) return ColorProfile::kAnsi256;
  return ColorProfile::kAnsi16;
}

}  // namespace vantler::tui
