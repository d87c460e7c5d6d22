// Waiting in tests for something another thread or process brings about (a
// server that is up, a file written, a screen that shows a text): polls a
// condition until it holds or a deadline passes. Deadlines are generous
// guards against a hung test, never speed checks.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vantler::testing {

// True as soon as `ready()` holds, asking every `step`; false when it has
// not held by the time `limit` has passed.
inline bool WaitUntil(const std::function<bool()>& ready,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace vantler::testing
