// The chat on a pseudo-terminal; see pty_chat.hpp.
#include "chat/pty_chat.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tui/vterm_screen.hpp"

namespace vantler::bench {
namespace {

constexpr int kRows = 40;
constexpr int kCols = 100;

}  // namespace

// Streams to the end instead of asking for a size, since files under /proc report a size of 0.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

PtyChat::PtyChat(const std::string& workdir, std::vector<std::string> argv)
    : screen_(std::make_unique<testing::VtermScreen>(kRows, kCols)) {
  // The pty gets the same size as the emulator; if they differed, the child's line wraps and
  // cursor moves would land in the wrong cells.
  struct winsize size = {};
  size.ws_row = kRows;
  size.ws_col = kCols;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer into argv, which the constructor owns by value, so they stay valid up to
  // execvp.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // _exit leaves the parent's copied stdio buffers and exit handlers alone in the forked child.
    if (::chdir(workdir.c_str()) != 0) ::_exit(127);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("COLORTERM", "truecolor", 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Opened before the thread starts, because Drain reads log_ without a lock on the pointer's
  // setup.
  if (const char* log = std::getenv("VANTLER_BENCH_SCREEN_LOG")) log_ = std::fopen(log, "wb");
  reader_ = std::thread([this] { Drain(); });
}

PtyChat::~PtyChat() {
  // After Quit pid_ is -1, and kill(-1) would signal all processes the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The reader runs until the child is gone, so the child cannot block on a full pty; it must be
  // joined before master_ and log_ are closed, as it uses both.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  ::close(master_);
  if (log_) std::fclose(log_);
}

pid_t PtyChat::YoungestPid() const {
  pid_t newest = pid_;
  for (;;) {
    const std::string children = ReadFile("/proc/" + std::to_string(newest) + "/task/" +
                                          std::to_string(newest) + "/children");
    // Follows the first child listed at each level: "4321 4330 " gives 4321. A process without
    // children, or one that has ended, stops the walk.
    if (children.empty()) return newest;
    newest = std::atoi(children.c_str());
  }
}

// Texts are matched against the raw output, so an escape sequence inside one prevents a match. One
// of up to 65 bytes is still found when cut between two reads, as 64 bytes are kept. Clearing
// window_ keeps earlier output from counting.
void PtyChat::Watch(std::vector<std::string> texts) {
  std::lock_guard lock(mu_);
  markers_.clear();
  for (std::string& text : texts) markers_.push_back({std::move(text), {}, false});
  window_.clear();
}

std::optional<PtyChat::Clock::time_point> PtyChat::WaitSeen(size_t i,
                                                            std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  const auto seen = [&] { return (i < markers_.size() && markers_[i].seen) || failed_; };
  if (!seen_.wait_for(lock, limit, seen) || !markers_[i].seen) return std::nullopt;
  return markers_[i].at;
}

bool PtyChat::WaitOnScreen(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The text must fit on one row, since Screen puts a newline after each. The first look comes
  // before the deadline check, so a limit of 0 still gets one.
  while (Screen().find(text) == std::string::npos) {
    if (failed_ || Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string PtyChat::Screen() {
  std::lock_guard lock(mu_);
  std::string text;
  for (int row = 0; row < screen_->rows(); ++row) text += screen_->RowText(row) + "\n";
  return text;
}

void PtyChat::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void PtyChat::Quit() {
  Write("\x03");
  ::waitpid(pid_, nullptr, 0);
  // The child is reaped, so its pid may be reused; the destructor must not signal it.
  pid_ = -1;
}

void PtyChat::Drain() {
  const std::string failure = kFailureLabel;
  char buffer[65536];
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    // The timeout lets the loop notice stop_ within about 20 ms while the child is silent.
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    // Taken before the lock, so a caller busy in Screen does not delay the recorded time.
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    const std::string_view bytes(buffer, static_cast<size_t>(n));
    screen_->Feed(bytes);
    (void)screen_->TakeReplies();  // the chat gets no answers, as before
    if (log_) std::fwrite(buffer, 1, bytes.size(), log_);
    window_.append(bytes);
    if (window_.find(failure) != std::string::npos) failed_ = true;
    for (Marker& marker : markers_) {
      if (marker.seen || marker.text.empty()) continue;
      if (window_.find(marker.text) == std::string::npos) continue;
      marker.seen = true;
      marker.at = now;
    }
    seen_.notify_all();
    // Keep only what a text cut between two reads may still need.
    if (window_.size() > 64) window_.erase(0, window_.size() - 64);
  }
}

}  // namespace vantler::bench

namespace vantler::bench {

std::unique_ptr<ChatRig> ChatRig::Start(const std::vector<std::string>& replies) {
  auto rig = std::make_unique<ChatRig>();
  std::string error;
  rig->keyring =
      testing::PrivateKeyring::Start(testing::PrivateKeyring::Provider::kGnomeKeyring, &error);
  if (!rig->keyring) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  if (e2e::Run({"secret-tool", "store", "--label=vantler", "service", "vantler-cli", "username",
                "default"},
               "tok-bench")
          .status != 0) {
    std::fprintf(stderr, "secret-tool store failed; keyring log:\n%s\n",
                 rig->keyring->log().c_str());
    return nullptr;
  }
  rig->work = std::make_unique<testing::TempDir>();
  const std::string dir = rig->work->path();
  rig->record = dir + "/record.jsonl";
  std::vector<std::string> standin = {std::string(VANTLER_BINARY_DIR) + "/vantler-gateway-standin",
                                      "--port", "0", "--record", rig->record};
  if (!replies.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& reply : replies) list.push_back(reply);
    std::ofstream(dir + "/replies.json") << list.dump();
    standin.insert(standin.end(), {"--replies", dir + "/replies.json"});
  }
  rig->standin = e2e::Child::Start(standin, dir + "/port");
  std::string port;
  if (!rig->standin || !e2e::WaitFor([&] {
        port = ReadFile(dir + "/port");
        // Waiting for the newline avoids using a half-written port number; pop_back then drops it,
        // turning "41873\n" into "41873".
        return port.find('\n') != std::string::npos;
      })) {
    std::fprintf(stderr, "the gateway stand-in did not start\n");
    return nullptr;
  }
  port.pop_back();
  const std::string home = rig->keyring->home();
  std::filesystem::create_directories(home + "/.vantler");
  std::ofstream(home + "/.vantler/config.yaml")
      << "auth:\n    base_url: http://127.0.0.1:" << port << "\n";
  return rig;
}

pid_t ChatRig::KeyringPid() const {
  const std::string text = ReadFile(keyring->dir() + "/keyring.pid");
  return text.empty() ? -1 : static_cast<pid_t>(std::atol(text.c_str()));
}

void PrintFailure(const std::string& what, PtyChat& chat, const ChatRig& rig) {
  std::fprintf(stderr, "%s\n--- the chat's screen:\n%s--- the keyring's log:\n%s\n", what.c_str(),
               chat.Screen().c_str(), rig.keyring->log().c_str());
}

}  // namespace vantler::bench
