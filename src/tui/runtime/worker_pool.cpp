// Growing pool of detached worker threads (see worker_pool.hpp).
#include "tui/runtime/worker_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vantler::tui::detail {

// Submit queues a task under the mutex, then either notifies a waiting worker or starts a thread;
// WorkerLoop takes tasks from the front and runs them with the mutex released. The thread and idle
// counts and the stop flag change only while it is held.
struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  size_t max_threads = 0;
  size_t threads = 0;
  size_t idle = 0;
  bool stopped = false;
};

namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(5);

void WorkerLoop(std::shared_ptr<WorkerPool::State> state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    ++state->idle;
    bool woke = state->wake.wait_for(lock, kIdleLifetime,
                                     [&] { return state->stopped || !state->tasks.empty(); });
    --state->idle;
    // `woke` is the predicate's result, so false means the idle time ran out with no task queued.
    if (!woke || state->stopped) break;
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // release what the task captured outside the lock
    lock.lock();
  }
  --state->threads;
}

}  // namespace

WorkerPool::WorkerPool(size_t max_threads) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads;
}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped) return;
  state_->tasks.push_back(std::move(task));
  // A notified worker counts as idle until it retakes the mutex, hence the comparison with the
  // queue length: with one idle worker, a second quick task starts a thread.
  if (state_->idle >= state_->tasks.size() || state_->threads >= state_->max_threads) {
    state_->wake.notify_one();
    return;
  }
  ++state_->threads;
  std::thread(WorkerLoop, state_).detach();
}

void WorkerPool::Shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    // Swapped out so that the tasks' captures are destroyed after the mutex is released.
    dropped.swap(state_->tasks);
  }
  state_->wake.notify_all();
}

}  // namespace vantler::tui::detail
