// The chat program on a pseudo-terminal of its own, as the chat benchmarks
// drive it: its output is drained all the time, drawn into a terminal
// emulator (libvterm) for the screen, and watched for a few texts at once.
// A failed exchange shows as a system entry; its label is looked for in
// every byte the program writes, so one failure anywhere is never missed,
// however the transcript scrolls.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "fakes/keyring.hpp"

namespace vantler::testing {
class VtermScreen;
}

namespace vantler::bench {

class PtyChat {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `argv` (argv[0] looked up on PATH) in `workdir` on a pty of
  // 100x40; VANTLER_BENCH_SCREEN_LOG=FILE keeps its output.
  PtyChat(const std::string& workdir, std::vector<std::string> argv);
  ~PtyChat();
  PtyChat(const PtyChat&) = delete;
  PtyChat& operator=(const PtyChat&) = delete;

  // The started process's id, and the youngest process below it (the chat
  // itself when it runs under a wrapper).
  pid_t pid() const { return pid_; }
  pid_t YoungestPid() const;

  // Watches for `texts` from now on; each is seen at most once.
  void Watch(std::vector<std::string> texts);
  // The time text `i` was seen; nullopt when it was not seen within `limit`
  // or a failure showed first.
  std::optional<Clock::time_point> WaitSeen(size_t i, std::chrono::milliseconds limit);
  // Whether `text` shows on the screen within `limit`, for what may have
  // been drawn before a watch could be set (the first frames).
  bool WaitOnScreen(const std::string& text, std::chrono::milliseconds limit);
  // Whether a system entry (a failed exchange) was ever drawn.
  bool Failed() const { return failed_; }
  // The emulator's screen, one line per row.
  std::string Screen();

  void Write(const std::string& bytes);
  // Ends the program with ctrl+c and waits for it.
  void Quit();

 private:
  struct Marker {
    std::string text;
    Clock::time_point at;
    bool seen = false;
  };
  void Drain();

  int master_ = -1;
  pid_t pid_ = -1;
  std::mutex mu_;
  std::condition_variable seen_;
  std::vector<Marker> markers_;
  std::unique_ptr<testing::VtermScreen> screen_;
  std::FILE* log_ = nullptr;
  std::string window_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// The whole of a file (empty when it cannot be read).
std::string ReadFile(const std::string& path);

// The label line of a system entry: the chat adds one only for a failure.
inline constexpr const char* kFailureLabel = "ℹ system";

}  // namespace vantler::bench

namespace vantler::bench {

// What a chat benchmark runs the chat against: a private bus with a
// gnome-keyring holding a token, and the gateway stand-in answering with
// `replies` in turn (its own texts when empty). HOME points into the keyring's
// folder, with a configuration that names the stand-in.
struct ChatRig {
  std::unique_ptr<testing::PrivateKeyring> keyring;
  std::unique_ptr<testing::TempDir> work;
  std::unique_ptr<e2e::Child> standin;
  std::string record;  // the stand-in's record of requests, one line each

  // nullptr and a message on standard error on failure.
  static std::unique_ptr<ChatRig> Start(const std::vector<std::string>& replies);
  // The keyring daemon's pid, from its pid file (-1 when unknown).
  pid_t KeyringPid() const;
};

// The chat's screen and the keyring's log, for a benchmark that stops.
void PrintFailure(const std::string& what, PtyChat& chat, const ChatRig& rig);

}  // namespace vantler::bench
