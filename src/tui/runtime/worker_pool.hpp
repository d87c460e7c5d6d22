// Threads that run commands. A command may block (a network call, a timer),
// so a task never waits for a busy thread: when none is idle a new one is
// started, up to a bound; idle threads end after a while. Threads are
// detached and own the pool's shared state, so the pool's owner can go away
// while commands are still running.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vantler::tui::detail {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads = 64);
  ~WorkerPool();  // Shutdown()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);
  // Tasks not yet started are dropped; running ones finish on their own.
  void Shutdown();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantler::tui::detail
