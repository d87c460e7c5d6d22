/*
 * Builds error values and their texts: Wrap and SystemError each compose a message for the
 * constructor, and Is walks the chain of causes that Wrap links together.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstring>

namespace vantler::core {

Error::Error(std::string text, ErrorKind kind, int errno_value)
    : text_(std::move(text)), kind_(kind), errno_(errno_value) {}

Error Error::Wrap(std::string_view prefix, Error cause) {
  // The text, kind and errno are read before `cause` is moved into the chain on the next line, so
  // the two steps can't be swapped.
  Error wrapped(std::string(prefix) + ": " + cause.text(), cause.kind(), cause.errno_value());
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

std::string LowerFirstLetter(std::string text) {
  // ASCII capitals and small letters lie 32 apart: 'P' (80) becomes 'p' (112).
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string SystemReason(int errno_value) { return LowerFirstLetter(std::strerror(errno_value)); }

Error SystemError(std::string_view op, std::string_view path, int errno_value) {
  const std::string reason = SystemReason(errno_value);
  std::string text;
  text.reserve(op.size() + path.size() + reason.size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(reason);
  const ErrorKind kind = errno_value == ENOENT ? ErrorKind::kNotFound : ErrorKind::kSystem;
  return Error(std::move(text), kind, errno_value);
}

}  // namespace vantler::core
