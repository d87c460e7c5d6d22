// Shared check of the fuzz targets that render outside text: the output may
// hold line feeds, SGR sequences and printable UTF-8, nothing else that a
// terminal would act on.
#pragma once

#include <cstddef>
#include <string_view>

#include "check.hpp"
#include "text/width.hpp"

namespace vantler::fuzz {

inline void CheckTerminalSafe(std::string_view out) {
  for (size_t i = 0; i < out.size();) {
    const unsigned char c = out[i];
    if (c == 0x1b) {
      const size_t len = text::EscapeLength(out, i);
      Check(text::IsSGR(out.substr(i, len)));
      i += len;
    } else if (c < 0x80) {
      Check(c == '\n' || (c >= 0x20 && c != 0x7F));
      ++i;
    } else {
      char32_t cp;
      const int len = text::DecodeUTF8(reinterpret_cast<const unsigned char*>(out.data()) + i,
                                       out.size() - i, &cp);
      Check(len > 0 && cp >= 0xA0);
      i += static_cast<size_t>(len);
    }
  }
}

}  // namespace vantler::fuzz
