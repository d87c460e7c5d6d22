// UTF-8, decoded and encoded in one place for the whole program. The one
// rule for bytes that are not valid UTF-8 (overlong forms, surrogates,
// values above U+10FFFF, stray continuation bytes, a character cut short):
// each such byte stands alone, as U+FFFD where a character is shown, as one
// character where characters are counted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantler::text {

// Decodes the UTF-8 code point at p (avail > 0 bytes). Returns its length in
// bytes, or 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
inline int DecodeUTF8(const unsigned char* p, size_t avail, char32_t* cp) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (!cont(1)) return 0;
    *cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    if (!cont(1) || !cont(2)) return 0;
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) return 0;
    *cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) return 0;
    *cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
          (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// As DecodeUTF8, for bytes that may still be arriving: -1 when the bytes
// are a valid start of a character whose rest is not there yet.
inline int DecodeUTF8Partial(const unsigned char* p, size_t avail, char32_t* cp) {
  const int length = DecodeUTF8(p, avail, cp);
  if (length > 0) return length;
  const unsigned char c = p[0];
  const size_t want = c >= 0xC2 && c < 0xE0   ? 2
                      : c >= 0xE0 && c < 0xF0 ? 3
                      : c >= 0xF0 && c < 0xF5 ? 4
                                              : 0;
  if (want == 0 || avail >= want) return 0;
  for (size_t i = 1; i < avail; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  if (avail >= 2) {
    const unsigned char second = p[1];
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) ||
        (c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90)) {
      return 0;
    }
  }
  return -1;
}

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value
// above U+10FFFF).
inline void AppendUTF8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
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

// Characters in `s`, each byte that is not valid UTF-8 counting as one.
inline size_t CountCharacters(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    char32_t cp;
    const int length = DecodeUTF8(p + i, s.size() - i, &cp);
    i += length > 0 ? static_cast<size_t>(length) : 1;
  }
  return count;
}

}  // namespace vantler::text
