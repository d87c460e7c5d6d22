// An immutable text that its copies share: copying one costs a reference
// count, never the bytes. The chat screen and its session hold one text of
// each message this way instead of a copy each.
#pragma once

#include <concepts>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace vantler::core {

// Converts from and to the standard strings implicitly, so that it stands in
// for a std::string member that is only ever read.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : Empty(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }

  // Equal to anything that reads as the same text.
  template <class Text>
  requires std::convertible_to<const Text&, std::string_view>
  friend bool operator==(const SharedText& a, const Text& b) {
    return std::string_view(a.str()) == std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  static const std::string& Empty();
  std::shared_ptr<const std::string> text_;
};

}  // namespace vantler::core
