// Rewriting a file in place without a temporary file: reserve the blocks of
// the new size first (a full disk shows here, with nothing changed yet), then
// overwrite from the start and cut the file to the new length.
#include "session/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantler::session::detail {

namespace {

// File systems and files (devices) without block reservation are written
// without it.
bool ReservationUnsupported(int error) {
  return error == EOPNOTSUPP || error == ENOSYS || error == ENODEV || error == ESPIPE;
}

core::Status WriteAll(int fd, const std::string& path, std::string_view bytes) {
  off_t offset = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::SystemError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

// Reserves, writes and cuts an open file; the caller closes it.
core::Status RewriteOpenFile(int fd, const std::string& path, std::string_view bytes) {
  const auto size = static_cast<off_t>(bytes.size());
  if (size > 0 && ::fallocate(fd, 0, 0, size) != 0 && !ReservationUnsupported(errno)) {
    return core::Fail(core::SystemError("write", path, errno));
  }
  if (auto written = WriteAll(fd, path, bytes); !written) return written;
  if (::ftruncate(fd, size) != 0 && errno != EINVAL) {  // EINVAL: a device, nothing to cut
    return core::Fail(core::SystemError("truncate", path, errno));
  }
  return {};
}

}  // namespace

core::Status RewriteInPlace(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return core::Fail(core::SystemError("open", path, errno));
  core::Status status = RewriteOpenFile(fd, path, bytes);
  if (::close(fd) != 0 && status) return core::Fail(core::SystemError("close", path, errno));
  return status;
}

}  // namespace vantler::session::detail
