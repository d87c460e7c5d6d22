// The chat program as a process, on a pseudo-terminal of 100x40, against the
// local gateway stand-in and a private keyring holding a token:
//   - time from start to the first full frame (the input's placeholder drawn),
//     beside the floor of the same run;
//   - resident memory right after the first full frame, and with 1,000
//     transcript entries;
//   - CPU time over 10 s of an idle chat (spinner running) holding a
//     1,000-entry transcript (500 pasted texts of the transcript and their
//     replies, each pasted once the previous reply and the balance after it
//     are on screen; a failed exchange stops the benchmark).
//
// The floor is what any program pays that reads a token from the keyring
// before it draws: a small program (startup_dbus_floor) started on the same
// kind of pty, which connects to the same private bus, authenticates, and
// makes as many D-Bus round trips to the keyring as the chat's start does
// (kStartRoundTrips), then prints. A hello-world alone was tried first: on a
// loaded machine its time swelled 3x while the chat's swelled less, because
// the chat's start waits mostly on the bus daemon and the keyring, which
// queue behind the load as well; the ratio then moved with the machine, not
// the program. The D-Bus floor waits on the same two daemons the same number
// of times, so load weighs on both sides alike. The hello-world's time is
// still shown, for information.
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

#include "chat/pty_chat.hpp"
#include "corpus.hpp"
#include "report.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantler::bench::ReadFile;
using vantler::bench::ReportAtMost;
using vantler::bench::ReportInfo;
using vantler::bench::ReportTimeAtMost;

constexpr const char* kBench = "chat_process";
// The input placeholder but its first character, which the cursor covers.
constexpr const char* kPlaceholder = "入消息...";
// The D-Bus round trips of the chat's start up to its first frame, each a
// wait for the bus daemon or the keyring: Hello, then the token read's three
// (collection with a session; unlock with the search; unlock with the read;
// the calls of one trip go out together).
constexpr int kStartRoundTrips = 4;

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
class StartProbe {
 public:
  StartProbe(const std::string& workdir, std::string marker,
             std::vector<std::string> argv = {std::string(VANTLER_BINARY_DIR) + "/vantler"})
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
      std::vector<char*> args;
      args.reserve(argv.size() + 1);
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    reader_ = std::thread([this] { Drain(); });
  }

  ~StartProbe() {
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

// Requests for `path` in the stand-in's record (one JSON line per request).
int CountRequests(const std::string& record, const std::string& path) {
  std::istringstream lines(ReadFile(record));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_object() && request.value("path", "") == path) ++count;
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

// The first `count` user texts of the transcript.
std::vector<std::string> UserTexts(size_t count) {
  std::vector<std::string> out;
  for (auto& entry : vantler::bench::LoadTranscript(1000)) {
    if (entry.role == "user" && out.size() < count) out.push_back(std::move(entry.content));
  }
  return out;
}

}  // namespace

int main() {
  const vantler::bench::LoadWatch load(kBench);
  const auto texts = UserTexts(500);
  const auto rig = vantler::bench::ChatRig::Start({});
  if (!rig) return 1;
  const std::string workdir = rig->work->path();

  // Start-up: rounds of each floor then the chat, so that load on the
  // machine weighs on all alike; the medians count. A round takes some
  // 30 ms; 31 of them keep the median steady to a few per cent.
  constexpr int kStartRounds = 31;
  std::vector<double> hellos, floors, starts, residents;
  const std::string bin = VANTLER_BINARY_DIR;
  const std::vector<std::string> floor_argv = {bin + "/startup_dbus_floor",
                                               std::to_string(kStartRoundTrips)};
  for (int i = 0; i < kStartRounds; ++i) {
    StartProbe hello(workdir, "hello", {bin + "/startup_hello"});
    hellos.push_back(hello.WaitForMarker(10s));
    hello.Wait();
    StartProbe floor(workdir, "hello", floor_argv);
    floors.push_back(floor.WaitForMarker(10s));
    floor.Wait();
    StartProbe chat(workdir, kPlaceholder);
    const double ms = chat.WaitForMarker(10s);
    if (ms < 0 || floors.back() < 0 || hellos.back() < 0) {
      std::fprintf(stderr, "no output within 10 s\n");
      return 1;
    }
    residents.push_back(static_cast<double>(chat.resident_at_marker()) / 1024);
    chat.Quit();
    starts.push_back(ms);
  }
  const double floor_ms = Median(floors);
  const double start_ms = Median(starts);
  ReportInfo(kBench, "hello-world on a pty to its output (median)", Median(hellos), "ms");
  ReportInfo(kBench,
             "floor: pty + " + std::to_string(kStartRoundTrips) + " D-Bus round trips (median)",
             floor_ms, "ms");
  ReportInfo(kBench, "start to first full frame (median)", start_ms, "ms");
  ReportTimeAtMost(kBench, "start to first full frame / floor", start_ms / floor_ms, 2, "x");
  ReportAtMost(kBench, "resident memory right after the first frame (median)", Median(residents), 8,
               "MiB");

  // Idle with 1,000 entries: 500 pasted texts and their replies.
  const std::string balance = "/api/v1/account/balance";
  // The chats started above may have asked for the balance too.
  const int balances_before = CountRequests(rig->record, balance);
  vantler::bench::PtyChat chat(workdir, {bin + "/vantler"});
  // The balance shown after reply i (or after the start) says the reply was
  // taken and nothing is loading: only then is the next text pasted. Each
  // watch is set before the paste that leads to it; the first balance may be
  // drawn before any watch could be, so it is looked for on the screen.
  const auto balance_text = [](size_t i) { return "] " + std::to_string(30 + i) + "/100"; };
  for (size_t i = 0; i <= texts.size(); ++i) {
    const bool shown =
        i == 0 ? chat.WaitOnScreen(balance_text(0), 30s) : chat.WaitSeen(0, 30s).has_value();
    if (!shown ||
        CountRequests(rig->record, balance) != balances_before + static_cast<int>(i) + 1) {
      vantler::bench::PrintFailure(
          "exchange " + std::to_string(i) + (chat.Failed() ? " failed" : " did not complete"), chat,
          *rig);
      return 1;
    }
    if (i < texts.size()) {
      chat.Watch({balance_text(i + 1)});
      chat.Write("\x1b[200~" + texts[i] + "\x1b[201~\r");
    }
  }
  const int sent = CountRequests(rig->record, "/v1/chat/completions");
  if (sent != static_cast<int>(texts.size())) {
    std::fprintf(stderr, "%d chat requests for %zu texts\n", sent, texts.size());
    return 1;
  }
  std::this_thread::sleep_for(1s);
  ReportAtMost(kBench, "resident memory, 1000 entries",
               static_cast<double>(ResidentKiB(chat.pid())) / 1024, 20, "MiB");
  const double before = CpuSeconds(chat.pid());
  std::this_thread::sleep_for(10s);
  const double used = CpuSeconds(chat.pid()) - before;
  ReportTimeAtMost(kBench, "idle CPU, spinner + 1000 entries (10 s)", used / 10 * 100, 1,
                   "% of a core");
  if (chat.Failed()) {
    vantler::bench::PrintFailure("an exchange failed", chat, *rig);
    return 1;
  }
  chat.Quit();
  return 0;
}
