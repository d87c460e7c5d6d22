// The shared immutable text (see shared_text.hpp).
#include "core/shared_text.hpp"

#include <ostream>

namespace vantler::core {

const std::string& SharedText::Empty() {
  static const std::string empty;
  return empty;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

}  // namespace vantler::core
