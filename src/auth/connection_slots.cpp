// Reading and answering one callback connection, and the bounded set of
// them.
#include "auth/connection_slots.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "auth/callback_policy.hpp"

namespace vantler::auth {

namespace {

// Each connection moves from reading its head, through counting off the body, to sending an answer
// and then lingering half-closed. Receive and Send each do one step without blocking and return
// false when the connection should be closed.
constexpr auto kLinger = std::chrono::milliseconds(500);

}  // namespace

bool CallbackConnection::sent_nothing() const {
  if (head_.fed() > 0) return false;
  int waiting = 0;
  // If the ioctl fails, the connection counts as silent and may be evicted early.
  return ::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting == 0;
}

bool CallbackConnection::Receive() {
  char buffer[4096];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got == 0) return false;
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  // Once an answer is set, further bytes are read and dropped.
  if (!closing_ && answer_.empty()) TakeBytes(std::string_view(buffer, static_cast<size_t>(got)));
  return true;
}

void CallbackConnection::TakeBytes(std::string_view bytes) {
  if (head_read_) {
    body_left_ -= std::min(body_left_, bytes.size());
    return;
  }
  const HeadState state = head_.Feed(bytes);
  if (state == HeadState::kIncomplete) return;
  if (state != HeadState::kComplete) {
    answer_ = Serialize(RefuseHead(state));
    return;
  }
  const BodyLength body = ExpectedBody(head());
  if (body.refusal) {
    answer_ = Serialize(*body.refusal);
    return;
  }
  // Feeding may have brought body bytes along with the head. With a size of 10 and 4 bytes already
  // here, 6 remain; the min keeps surplus bytes from wrapping the unsigned difference.
  const size_t received_body = head_.fed() - head_.consumed();
  body_left_ = body.size - std::min(body.size, received_body);
  head_read_ = true;
}

bool CallbackConnection::Send() {
  while (written_ < answer_.size()) {
    const ssize_t sent =
        ::send(fd_, answer_.data() + written_, answer_.size() - written_, MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EINTR;
    written_ += static_cast<size_t>(sent);
  }
  ::shutdown(fd_, SHUT_WR);
  // This makes answering() false, so the loop polls for input again.
  closing_ = true;
  CutDeadline(Clock::now() + kLinger);
  return true;
}

void ConnectionSlots::Admit(int fd, Clock::time_point deadline) {
  if (connections_.size() >= capacity_) {
    const auto idle = std::find_if(connections_.begin(), connections_.end(),
                                   [](const CallbackConnection& c) { return c.sent_nothing(); });
    // The list is in arrival order, so the first silent match, or else begin(), is the oldest.
    Close(idle != connections_.end() ? idle : connections_.begin());
  }
  connections_.emplace_back(fd, deadline);
}

std::list<CallbackConnection>::iterator ConnectionSlots::Close(
    std::list<CallbackConnection>::iterator it) {
  ::close(it->fd());
  return connections_.erase(it);
}

}  // namespace vantler::auth
