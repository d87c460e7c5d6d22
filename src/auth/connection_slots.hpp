// The callback server's connections: each carries one request, read as its
// bytes arrive and bounded by the head's limits, a body limit and a
// deadline; their number is bounded too. When every slot is held, a
// connection that has sent nothing gives way first (the oldest of those),
// so that idle connections cannot push out a browser that has sent its
// request; only when all have sent bytes does the oldest give way.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>

#include "auth/request_head.hpp"

namespace vantler::auth {

// One accepted connection to the callback server and where its request
// stands.
class CallbackConnection {
 public:
  using Clock = std::chrono::steady_clock;

  CallbackConnection(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  int fd() const { return fd_; }
  Clock::time_point deadline() const { return deadline_; }
  void CutDeadline(Clock::time_point at) { deadline_ = std::min(deadline_, at); }

  // No byte read yet and none waiting in the socket (a connection accepted
  // in the same round as its request's bytes has not been read yet).
  bool sent_nothing() const;
  // The request is read whole (head and body) and not yet answered.
  bool ready_to_answer() const { return answer_.empty() && head_read_ && body_left_ == 0; }
  // An answer is set; only writing it out remains.
  bool answering() const { return !answer_.empty() && !closing_; }
  bool has_answer() const { return !answer_.empty(); }
  const RequestHead& head() { return head_.result().head; }

  // Reads what the socket has; false when the peer has gone. A head that
  // cannot be taken sets its refusal as the answer.
  bool Receive();
  void SetAnswer(std::string bytes) { answer_ = std::move(bytes); }
  // Writes what the socket takes; false when the peer has gone. Once the
  // answer is out the connection is half-closed and lingers briefly,
  // discarding what the client still sends, so that closing it does not
  // reset the connection before the client has read the answer.
  bool Send();

 private:
  void TakeBytes(std::string_view bytes);

  int fd_;
  Clock::time_point deadline_;
  HeadReader head_;
  bool head_read_ = false;
  size_t body_left_ = 0;
  std::string answer_;
  size_t written_ = 0;
  bool closing_ = false;  // answer written; discarding what the client still sends
};

// The open connections in order of arrival; closing one closes its socket.
class ConnectionSlots {
 public:
  using Clock = CallbackConnection::Clock;

  explicit ConnectionSlots(size_t capacity) : capacity_(capacity) {}
  ~ConnectionSlots() {
    CloseIf([](const CallbackConnection&) { return true; });
  }
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // Takes a new connection, making room as described above.
  void Admit(int fd, Clock::time_point deadline);

  std::list<CallbackConnection>::iterator begin() { return connections_.begin(); }
  std::list<CallbackConnection>::iterator end() { return connections_.end(); }
  bool empty() const { return connections_.empty(); }
  size_t size() const { return connections_.size(); }

  // Closes `it` and gives the next connection.
  std::list<CallbackConnection>::iterator Close(std::list<CallbackConnection>::iterator it);

  template <class Done>
  void CloseIf(Done done) {
    for (auto it = connections_.begin(); it != connections_.end();) {
      it = done(*it) ? Close(it) : std::next(it);
    }
  }

 private:
  size_t capacity_;
  std::list<CallbackConnection> connections_;
};

}  // namespace vantler::auth
