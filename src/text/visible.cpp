// Control characters and escape sequences shown as text.
#include "text/visible.hpp"

#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"
#include "text/width.hpp"

namespace vantler::text {
namespace {

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::string_view kEscPicture = "\u241B";

// Length of what may stay as it is at s[i], or 0 when it must be rewritten.
size_t KeptLength(std::string_view s, size_t i, const VisibleOptions& options) {
  const unsigned char c = s[i];
  if (c >= 0x20 && c < 0x7F) return 1;
  if (c == '\n') return options.keep_newline ? 1 : 0;
  if (c == 0x1b) {
    if (!options.keep_sgr) return 0;
    const size_t len = EscapeLength(s, i);
    return IsSGR(s.substr(i, len)) ? len : 0;
  }
  if (c < 0x80) return 0;
  char32_t cp;
  const int len = DecodeUTF8(Bytes(s) + i, s.size() - i, &cp);
  return (len == 0 || cp < 0xA0) ? 0 : len;
}

}  // namespace

namespace {

// True when none of the 8 bytes is a control, DEL or non-ASCII.
bool PlainAscii8(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const uint64_t below_space = (v - kOnes * 0x20) & ~v & kHigh;
  const uint64_t del = v ^ (kOnes * 0x7F);
  const uint64_t is_del = (del - kOnes) & ~del & kHigh;
  return ((v & kHigh) | below_space | is_del) == 0;
}

}  // namespace

bool IsVisible(std::string_view text, const VisibleOptions& options) {
  const unsigned char* p = Bytes(text);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n && PlainAscii8(p + i)) i += 8;
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    // Three-byte sequences without special cases (most of CJK).
    if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    const size_t kept = KeptLength(text, i, options);
    if (kept == 0) return false;
    i += kept;
  }
  return true;
}

void AppendVisible(std::string& out, std::string_view text, const VisibleOptions& options) {
  const unsigned char* p = Bytes(text);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n) {
      const size_t kept = KeptLength(text, run, options);
      if (kept == 0) break;
      run += kept;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c == '\r' && i + 1 < n && p[i + 1] == '\n' && options.keep_newline) {
      ++i;  // CR LF: the LF is kept on the next round
    } else if (c == '\t' && options.tab_blanks >= 0) {
      out.append(static_cast<size_t>(options.tab_blanks), ' ');
      ++i;
    } else if (c == 0x1b) {
      out += kEscPicture;
      ++i;
    } else if (c < 0x20) {
      AppendUTF8(out, 0x2400 + c);
      ++i;
    } else if (c == 0x7F) {
      AppendUTF8(out, 0x2421);
      ++i;
    } else {
      char32_t cp;
      const int len = DecodeUTF8(p + i, n - i, &cp);
      if (len == 0) {
        out += "\uFFFD";
        ++i;
      } else {  // C1 control
        out += kEscPicture;
        out += static_cast<char>(cp - 0x40);
        i += len;
      }
    }
  }
}

}  // namespace vantler::text
