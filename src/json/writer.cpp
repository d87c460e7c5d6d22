// The JSON writer: string escaping and the compact or indented layout.
#include "json/writer.hpp"

#include <array>
#include <charconv>

#include "text/utf8.hpp"

namespace vantler::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each ASCII byte: 0 = copy as is, 1 = needs an escape.
constexpr std::array<uint8_t, 128> MakeAsciiTable() {
  // Indexed by bytes below 0x80. The first 32 are control characters; 0x7F stays 0 and is copied
  // as it is.
  std::array<uint8_t, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = table['\\'] = table['<'] = table['>'] = table['&'] = 1;
  return table;
}
constexpr std::array<uint8_t, 128> kAsciiNeedsEscape = MakeAsciiTable();

void AppendUnicodeEscape(std::string& out, unsigned code) {
  const char escape[6] = {'\\',
                          'u',
                          kHex[(code >> 12) & 0xF],
                          kHex[(code >> 8) & 0xF],
                          kHex[(code >> 4) & 0xF],
                          kHex[code & 0xF]};
  out.append(escape, 6);
}

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      AppendUnicodeEscape(out, c);
      return;
  }
}

}  // namespace

size_t ValidUtf8Length(std::string_view s, size_t i) {
  char32_t cp = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data()) + i;
  return static_cast<size_t>(text::DecodeUTF8(bytes, s.size() - i, &cp));
}

// Copies plain text in runs: run_start marks the first byte not yet written, and flush appends up
// to an offset. Each escape must flush, write, then set run_start past the source bytes it
// replaces, or text would be lost or doubled.
void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  size_t run_start = 0;  // start of the bytes not yet copied
  size_t i = 0;
  const auto flush = [&](size_t end) { out.append(text.data() + run_start, end - run_start); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (kAsciiNeedsEscape[c] != 0) {
        flush(i);
        AppendAsciiEscape(out, c);
        run_start = i + 1;
      }
      ++i;
      continue;
    }
    const size_t len = ValidUtf8Length(text, i);
    if (len == 0) {
      flush(i);
      out.append("\\ufffd");
      // Moves on by one byte, so decoding resumes at the very next one and a valid character there
      // is kept.
      run_start = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. Masking the lowest bit matches both, and
    // subtracting 0xA8 adds 0 or 1 to 0x2028.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      AppendUnicodeEscape(out, 0x2028u + (static_cast<unsigned char>(text[i + 2]) - 0xA8u));
      run_start = i + 3;
    }
    i += len;
  }
  flush(text.size());
  out.push_back('"');
}

void Writer::NewLine(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

// A value right after a key adds nothing, since Key has already placed the comma and line break.
// At the top level nothing is added either.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_members) out_.push_back(',');
  level.has_members = true;
  if (indent_ > 0) NewLine(levels_.size());
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_.push_back(':');
  if (indent_ > 0) out_.push_back(' ');
  after_key_ = true;
}

void Writer::Open(char bracket) {
  // Runs before the push, so that the comma and indent belong to the enclosing level.
  BeforeValue();
  out_.push_back(bracket);
  levels_.push_back(Level{});
}

// Needs a matching Open, as levels_ must not be empty. The level is popped first so that the
// bracket lines up with its parent; an empty container stays on one line as {} or [].
void Writer::Close(char bracket) {
  const bool had_members = levels_.back().has_members;
  levels_.pop_back();
  if (indent_ > 0 && had_members) NewLine(levels_.size());
  out_.push_back(bracket);
}

void Writer::String(std::string_view value) {
  BeforeValue();
  AppendJsonString(out_, value);
}

void Writer::Int(int64_t value) {
  BeforeValue();
  // The longest value, -9223372036854775808, takes 20 characters, and to_chars adds no terminator.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_.append(value ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
}

}  // namespace vantler::json
