// The fast line writer (see line_writer.hpp).
#include "tui/style/line_writer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tui/style/sgr.hpp"

namespace vantler::tui::detail {
namespace {

constexpr size_t kSlack = 64;  // writes of short pieces may copy this much
alignas(64) constexpr char kBlanks[kSlack * 2 + 1] =
    "                                                                "
    "                                                                ";

// A short byte string with room to be copied in one fixed-size move.
struct Chunk {
  char bytes[kSlack] = {};
  size_t size = 0;
  void Set(std::string_view a, std::string_view b = {}) {
    if (!a.empty()) std::memcpy(bytes, a.data(), a.size());
    if (!b.empty()) std::memcpy(bytes + a.size(), b.data(), b.size());
    size = a.size() + b.size();
  }
};

inline char* PutChunk(char* w, const Chunk& c) {
  std::memcpy(w, c.bytes, kSlack);
  return w + c.size;
}

inline char* PutBlanks(char* w, size_t n) {
  if (n <= kSlack) {
    std::memcpy(w, kBlanks, kSlack);
  } else {
    std::memset(w, ' ', n);
  }
  return w + n;
}

}  // namespace

// Writes laid-out lines without SGR of their own straight into `out`: the
// size is known beforehand, so the buffer grows once and every piece is a
// plain copy. Short pieces are copied kSlack bytes at a time, so the buffer
// has kSlack bytes beyond the computed size; that this size bounds what is
// written is checked line by line, before the line is written.
void WriteLines(std::string& out, std::string_view text, const std::vector<LaidLine>& lines,
                std::string_view bg_open, std::string_view fg_open, std::string_view fg_off,
                int pad, int block_width, int pad_v) {
  const bool bg = !bg_open.empty();
  Chunk head, head_blank, after_text, reset;
  head_blank.Set(bg_open);
  head.Set(bg_open, fg_open);
  after_text.Set(bg ? fg_off : (fg_open.empty() ? std::string_view() : kReset));
  reset.Set(bg ? kReset : std::string_view());
  const size_t padding = static_cast<size_t>(pad);
  const size_t blank_line = static_cast<size_t>(block_width) + (bg ? bg_open.size() + 4 : 0);
  // Most bytes of one line, its line feed included.
  auto line_bound = [&](const LaidLine& l) {
    if (l.end == l.begin) return 1 + blank_line;
    const size_t rest = static_cast<size_t>(std::max(0, block_width - 2 * pad - l.cells));
    return 1 + head.size + 2 * padding + (l.end - l.begin) + after_text.size + rest + reset.size;
  };

  size_t total = 2 * static_cast<size_t>(pad_v) * (1 + blank_line);
  for (const LaidLine& l : lines) total += line_bound(l);
  const size_t old = out.size();
  auto write = [&](char* buf, size_t) {
    char* w = buf + old;
    const char* const end = buf + old + total;
    bool first = true;
    auto check_room = [&](size_t bound) {
      if (static_cast<size_t>(end - w) < bound) std::abort();  // the size estimate is wrong
    };
    auto blank = [&] {
      check_room(1 + blank_line);
      if (!first) *w++ = '\n';
      first = false;
      if (block_width == 0) return;
      w = PutChunk(w, head_blank);
      w = PutBlanks(w, static_cast<size_t>(block_width));
      w = PutChunk(w, reset);
    };
    for (int i = 0; i < pad_v; ++i) blank();
    for (const LaidLine& l : lines) {
      if (l.end == l.begin) {
        blank();
        continue;
      }
      check_room(line_bound(l));
      if (!first) *w++ = '\n';
      first = false;
      const size_t rest = static_cast<size_t>(std::max(0, block_width - 2 * pad - l.cells));
      if (padding == 0) {
        w = PutChunk(w, head);
      } else {
        w = PutChunk(w, head_blank);
        w = PutBlanks(w, padding);
        std::memcpy(w, fg_open.data(), fg_open.size());
        w += fg_open.size();
      }
      std::memcpy(w, text.data() + l.begin, l.end - l.begin);
      w += l.end - l.begin;
      if (rest + padding > 0 || !bg) w = PutChunk(w, after_text);
      w = PutBlanks(w, rest + padding);
      w = PutChunk(w, reset);
    }
    for (int i = 0; i < pad_v; ++i) blank();
    return static_cast<size_t>(w - buf);
  };
  out.resize_and_overwrite(old + total + kSlack, write);
}

}  // namespace vantler::tui::detail
