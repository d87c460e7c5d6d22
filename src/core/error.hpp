// Failures as values. An Error carries a text, a kind that callers can test
// (not found, timeout, ...) and, when it wraps another failure, that cause.
// Wrapping follows the program's convention: "<prefix>: <cause text>".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vantler::core {

enum class ErrorKind {
  kOther,
  kNotFound,       // the thing looked for does not exist (file, secret item)
  kTimeout,        // a time limit ran out
  kCancelled,      // the caller gave up
  kSystem,         // an operating-system call failed; errno() holds the code
  kBrokenInstall,  // a module of the program is missing, unreadable or of another build
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther, int errno_value = 0);

  // "<prefix>: <cause's text>", keeping the cause attached.
  static Error Wrap(std::string_view prefix, Error cause);

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  int errno_value() const { return errno_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any of its causes has the given kind.
  bool Is(ErrorKind kind) const;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kOther;
  int errno_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

inline Unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::kOther) {
  return Unexpected<Error>(Error(std::move(text), kind));
}
inline Unexpected<Error> Fail(Error error) { return Unexpected<Error>(std::move(error)); }

// `text` with a leading capital A-Z in lower case: a library's message read
// as the end of an error text ("connect: connection refused").
std::string LowerFirstLetter(std::string text);

// The C library's text for an errno value, first letter in lower case.
std::string SystemReason(int errno_value);

// An operating-system failure in the form "<op> <path>: <reason>", e.g.
// "open /home/u/.vantler/config.yaml: permission denied".
Error SystemError(std::string_view op, std::string_view path, int errno_value);

}  // namespace vantler::core
