// The chat program as a process, on a pseudo-terminal of 100x40, against the
// local gateway stand-in and a private keyring holding a token:
//   - time from start to the first full frame (the input's placeholder drawn),
//     beside the floor of the same run: a plain C++ hello-world started on
//     the same kind of pseudo-terminal until its output shows;
//   - resident memory right after the first full frame, and with 1,000
//     transcript entries;
//   - CPU time over 10 s of an idle chat (spinner running) holding a
//     1,000-entry transcript (500 pasted texts of the reference transcript and
//     their replies).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "fakes/keyring.hpp"
#include "report.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantler::bench::ReportAtMost;
using vantler::bench::ReportInfo;

constexpr const char* kBench = "chat_process";
// The input placeholder but its first character, which the cursor covers.
constexpr const char* kPlaceholder = "入消息...";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A program on a pseudo-terminal; its output is drained continuously and the
// first time `marker` shows up is kept, with the program's resident size at
// that moment.
class PtyChat {
 public:
  PtyChat(const std::string& workdir, std::string marker,
          std::string program = std::string(VANTLER_BINARY_DIR) + "/vantler")
      : marker_(std::move(marker)) {
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = 100;
    started_ = Clock::now();
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(workdir.c_str()) != 0) ::_exit(127);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("COLORTERM", "truecolor", 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    reader_ = std::thread([this] { Drain(); });
  }

  ~PtyChat() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(master_);
  }

  pid_t pid() const { return pid_; }
  // VmRSS in KiB when the marker was seen (-1 before).
  long resident_at_marker() const { return resident_at_marker_; }

  // Milliseconds from the start until the marker was seen; -1 after `limit`.
  double WaitForMarker(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (seen_) return std::chrono::duration<double, std::milli>(seen_at_ - started_).count();
      std::this_thread::sleep_for(200us);
    }
    return -1;
  }

  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Waits for a program that ends by itself.
  void Wait() {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Ends the chat with ctrl+c and waits for the process.
  void Quit() {
    Write("\x03");
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void Drain() {
    char buffer[65536];
    std::string tail;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      if (seen_) continue;
      const auto now = Clock::now();
      tail.append(buffer, static_cast<size_t>(n));
      if (tail.find(marker_) != std::string::npos) {
        seen_at_ = now;
        resident_at_marker_ = ResidentKiB(pid_);
        seen_ = true;
      } else if (tail.size() > marker_.size()) {
        tail.erase(0, tail.size() - marker_.size());
      }
    }
  }

  std::string marker_;
  int master_ = -1;
  pid_t pid_ = -1;
  Clock::time_point started_;
  Clock::time_point seen_at_;
  long resident_at_marker_ = -1;
  std::atomic<bool> seen_{false};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int CountLines(const std::string& path, const std::string& needle) {
  const std::string text = ReadFile(path);
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) {
      stime = std::stoul(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<std::string> UserTexts(size_t count) {
  for (const std::string& dir : {std::string(VANTLER_SOURCE_DIR) + "/../shared/perf/corpus",
                                 std::string("/work/shared/perf/corpus")}) {
    const std::string text = ReadFile(dir + "/transcript-1000.json");
    if (text.empty()) continue;
    std::vector<std::string> out;
    for (const auto& item : nlohmann::json::parse(text)) {
      if (item.at("role") == "user" && out.size() < count) out.push_back(item.at("content"));
    }
    return out;
  }
  return std::vector<std::string>(count, "a message of the benchmark");
}

}  // namespace

int main() {
  std::string error;
  auto keyring = vantler::testing::PrivateKeyring::Start(
      vantler::testing::PrivateKeyring::Provider::kGnomeKeyring, &error);
  if (!keyring) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  vantler::e2e::Run(
      {"secret-tool", "store", "--label=vantler", "service", "vantler-cli", "username", "default"},
      "tok-bench");
  vantler::testing::TempDir work;
  const std::string record = work.path() + "/record.jsonl";
  auto standin =
      vantler::e2e::Child::Start({std::string(VANTLER_BINARY_DIR) + "/vantler-gateway-standin",
                                  "--port", "0", "--record", record},
                                 work.path() + "/port");
  std::string port;
  vantler::e2e::WaitFor([&] {
    port = ReadFile(work.path() + "/port");
    return port.find('\n') != std::string::npos;
  });
  if (port.empty()) return 1;
  port.pop_back();
  const std::string home = keyring->home();
  std::filesystem::create_directories(home + "/.vantler");
  std::ofstream(home + "/.vantler/config.yaml")
      << "auth:\n    base_url: http://127.0.0.1:" << port << "\n";

  // Start-up: rounds of the floor then the chat, so that load on the machine
  // weighs on both alike; the medians count. A round takes some 30 ms; 31 of
  // them keep the median steady to a few per cent.
  constexpr int kStartRounds = 31;
  std::vector<double> floors, starts, residents;
  const std::string hello = std::string(VANTLER_BINARY_DIR) + "/startup_hello";
  for (int i = 0; i < kStartRounds; ++i) {
    PtyChat trivial(work.path(), "hello", hello);
    floors.push_back(trivial.WaitForMarker(10s));
    trivial.Wait();
    PtyChat chat(work.path(), kPlaceholder);
    const double ms = chat.WaitForMarker(10s);
    if (ms < 0 || floors.back() < 0) {
      std::fprintf(stderr, "no output within 10 s\n");
      return 1;
    }
    residents.push_back(static_cast<double>(chat.resident_at_marker()) / 1024);
    chat.Quit();
    starts.push_back(ms);
  }
  const double floor_ms = Median(floors);
  const double start_ms = Median(starts);
  ReportInfo(kBench, "floor: hello-world on a pty to its output (median)", floor_ms, "ms");
  ReportInfo(kBench, "start to first full frame (median)", start_ms, "ms");
  ReportAtMost(kBench, "start to first full frame / floor", start_ms / floor_ms, 2, "x");
  ReportAtMost(kBench, "resident memory right after the first frame (median)", Median(residents), 8,
               "MiB");
  // Idle with 1,000 entries: 500 pasted texts and their replies.
  PtyChat chat(work.path(), kPlaceholder);
  chat.WaitForMarker(10s);
  const auto texts = UserTexts(500);
  const std::string balance = "/api/v1/account/balance";
  for (size_t i = 0; i < texts.size(); ++i) {
    chat.Write("\x1b[200~" + texts[i] + "\x1b[201~\r");
    // The balance request that follows each reply shows the reply was taken.
    const int wanted = static_cast<int>(i) + 2;
    if (!vantler::e2e::WaitFor([&] { return CountLines(record, balance) >= wanted; }, 10s)) {
      std::fprintf(stderr, "exchange %zu did not complete\n", i);
      return 1;
    }
  }
  std::this_thread::sleep_for(1s);
  ReportAtMost(kBench, "resident memory, 1000 entries",
               static_cast<double>(ResidentKiB(chat.pid())) / 1024, 20, "MiB");
  const double before = CpuSeconds(chat.pid());
  std::this_thread::sleep_for(10s);
  const double used = CpuSeconds(chat.pid()) - before;
  ReportAtMost(kBench, "idle CPU, spinner + 1000 entries (10 s)", used / 10 * 100, 1,
               "% of a core");
  chat.Quit();
  return 0;
}
