// JSON writer for the exact wire and file forms: keys in the order the caller
// writes them, strings escaped as the gateway and the session files expect
// (`<`, `>`, `&`, U+2028 and U+2029 as \u escapes, control characters as
// \b \f \n \r \t or \u00xx, each byte of invalid UTF-8 as \ufffd), either
// compact or indented by a fixed number of spaces a level with one blank
// after each colon and no trailing line feed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantler::json {

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or
// 0 when the byte does not start one. Overlong forms, surrogates and code
// points above U+10FFFF are invalid.
size_t ValidUtf8Length(std::string_view s, size_t i);

// Appends `text` as a quoted JSON string with the escaping above.
void AppendJsonString(std::string& out, std::string_view text);

class Writer {
 public:
  // Appends to `out`. `indent` 0 writes the compact form.
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // Writes the key of the next member of the current object.
  void Key(std::string_view key);

  void String(std::string_view value);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();

 private:
  struct Level {
    bool has_members = false;
  };

  void BeforeValue();
  void NewLine(size_t depth);
  void Open(char bracket);
  void Close(char bracket);

  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace vantler::json
