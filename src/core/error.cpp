#include "core/error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vantler::core {

Error::Error(std::string text, ErrorKind kind, int errno_value)
    : text_(std::move(text)), kind_(kind), errno_(errno_value) {}

Error Error::Wrap(std::string_view prefix, Error cause) {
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

Error SystemError(std::string_view op, std::string_view path, int errno_value) {
  std::string reason = std::strerror(errno_value);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string text;
  text.reserve(op.size() + path.size() + reason.size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(reason);
  const ErrorKind kind = errno_value == ENOENT ? ErrorKind::kNotFound : ErrorKind::kSystem;
  return Error(std::move(text), kind, errno_value);
}

}  // namespace vantler::core
