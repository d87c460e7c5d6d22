// The chat program's memory through a long conversation, as users run it:
// the real binary on a pseudo-terminal of 100x40 against the local gateway
// stand-in and a private keyring holding a token. Every exchange goes the
// whole way: a text of the reference transcript pasted and sent with Enter,
// the request carrying the whole history, the stand-in's reply (the next
// entry of the transcript), the reply on screen, the session file saved, and
// the balance asked for and shown again. Entry 2k is pasted, entry 2k+1 comes
// back as the reply, so 2,500 exchanges give the 5,000 entries of the
// transcript.
//
// Reported: resident (RSS), proportional (Pss) and private memory from
// /proc/PID/smaps_rollup after the start (balance shown) and at 100, 1,000
// and 5,000 entries, each read after a second of rest; the growth of private
// memory per exchange over the last 500 exchanges beside the text they added;
// and the time from Enter to the reply on screen (p95 over the exchanges from
// 800 to 1,000 entries). That time's bound is a ceiling where runs on a busy
// shared 2-core machine agree (they measured 70-100 ms there): it catches a
// cost that grows with the conversation, not a few milliseconds.
//
// VANTLER_BENCH_ENTRIES=N stops after N entries; VANTLER_BENCH_WRAPPER runs
// the program under a tool (e.g. "heaptrack -o /tmp/chat"), for profiles;
// VANTLER_BENCH_SCREEN_LOG=FILE keeps the program's output.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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

constexpr const char* kBench = "chat_memory";
constexpr size_t kLastEntries = 5000;
constexpr size_t kGrowthExchanges = 500;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reference transcript's entries, in order.
std::vector<std::string> Corpus() {
  for (const std::string& dir : {std::string(VANTLER_SOURCE_DIR) + "/../shared/perf/corpus",
                                 std::string("/work/shared/perf/corpus")}) {
    const std::string text = ReadFile(dir + "/transcript-5000.json");
    if (text.empty()) continue;
    std::vector<std::string> out;
    for (const auto& item : nlohmann::json::parse(text)) out.push_back(item.at("content"));
    return out;
  }
  return {};
}

// Private memory is reported twice: clean and dirty pages together, and the
// dirty ones alone, which carry the targets. A clean page of a library
// counts as shared while any other process maps the same library, so the
// first figure swings by megabytes with what else runs on the machine.
struct Memory {
  double rss = 0, pss = 0, priv = 0, dirty = 0;  // MiB
};

Memory MemoryOf(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string name;
  double kib = 0;
  std::string unit;
  std::string line;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    if (!(fields >> name >> kib)) continue;
    if (name == "Rss:") m.rss = kib / 1024;
    if (name == "Pss:") m.pss = kib / 1024;
    if (name == "Private_Clean:" || name == "Private_Dirty:") m.priv += kib / 1024;
    if (name == "Private_Dirty:") m.dirty = kib / 1024;
  }
  return m;
}

// What the stand-in puts on screen for its reply n (the latency of its
// trace) and for the balance asked for after it (the quota used).
std::string ReplyMarker(size_t n) { return "⏱ " + std::to_string(240 + (n * 173) % 900) + "ms"; }
std::string BalanceMarker(size_t chats) { return "] " + std::to_string(30 + chats) + "/100"; }
// The label of the entry that a failed exchange adds (the transcript's own
// texts may quote the error texts).
constexpr const char* kFailureMarker = "ℹ system";

// The program on a pseudo-terminal. Its output is drained all the time and
// watched for a few texts at once; each is seen at most once after it is set.
class PtyChat {
 public:
  explicit PtyChat(const std::string& workdir) {
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = 100;
    std::vector<std::string> argv;
    if (const char* wrapper = std::getenv("VANTLER_BENCH_WRAPPER")) {
      std::istringstream words(wrapper);
      for (std::string word; words >> word;) argv.push_back(word);
    }
    argv.push_back(std::string(VANTLER_BINARY_DIR) + "/vantler");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(workdir.c_str()) != 0) ::_exit(127);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("COLORTERM", "truecolor", 1);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (const char* log = std::getenv("VANTLER_BENCH_SCREEN_LOG")) log_ = std::fopen(log, "wb");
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
    if (log_) std::fclose(log_);
  }

  // The chat's own process: under a wrapper, the wrapper's youngest child.
  pid_t pid() const {
    if (std::getenv("VANTLER_BENCH_WRAPPER") == nullptr) return pid_;
    pid_t newest = pid_;
    for (;;) {
      const std::string children = ReadFile("/proc/" + std::to_string(newest) + "/task/" +
                                            std::to_string(newest) + "/children");
      if (children.empty()) return newest;
      newest = std::atoi(children.c_str());
    }
  }

  void Watch(std::vector<std::string> texts) {
    std::lock_guard lock(mu_);
    markers_.clear();
    for (std::string& text : texts) markers_.push_back({std::move(text), {}, false});
    window_.clear();
  }

  // The time marker `i` was seen; nullopt when it was not seen within
  // `limit`, or when marker `unless` was seen first.
  std::optional<Clock::time_point> WaitSeen(size_t i, std::chrono::milliseconds limit,
                                            size_t unless = SIZE_MAX) {
    std::unique_lock lock(mu_);
    const auto seen = [&](size_t m) { return m < markers_.size() && markers_[m].seen; };
    if (!seen_.wait_for(lock, limit, [&] { return seen(i) || seen(unless); })) return std::nullopt;
    if (!seen(i)) return std::nullopt;
    return markers_[i].at;
  }

  bool Seen(size_t i) {
    std::lock_guard lock(mu_);
    return markers_[i].seen;
  }

  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void Quit() {
    Write("\x03");
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  struct Marker {
    std::string text;
    Clock::time_point at;
    bool seen = false;
  };

  void Drain() {
    char buffer[65536];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      const auto now = Clock::now();
      std::lock_guard lock(mu_);
      window_.append(buffer, static_cast<size_t>(n));
      if (log_) std::fwrite(buffer, 1, static_cast<size_t>(n), log_);
      for (Marker& marker : markers_) {
        if (marker.seen || marker.text.empty()) continue;
        if (window_.find(marker.text) == std::string::npos) continue;
        marker.seen = true;
        marker.at = now;
        seen_.notify_all();
      }
      // Keep only what a marker cut between two reads may still need.
      if (window_.size() > 64) window_.erase(0, window_.size() - 64);
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::mutex mu_;
  std::condition_variable seen_;
  std::vector<Marker> markers_;
  std::FILE* log_ = nullptr;
  std::string window_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

void ReportMemory(const std::string& when, const Memory& m, double rss_target, double priv_target) {
  if (rss_target > 0) {
    ReportAtMost(kBench, "RSS, " + when, m.rss, rss_target, "MiB");
  } else {
    ReportInfo(kBench, "RSS, " + when, m.rss, "MiB");
  }
  ReportInfo(kBench, "Pss, " + when, m.pss, "MiB");
  ReportInfo(kBench, "private, " + when, m.priv, "MiB");
  if (priv_target > 0) {
    ReportAtMost(kBench, "private dirty, " + when, m.dirty, priv_target, "MiB");
  } else {
    ReportInfo(kBench, "private dirty, " + when, m.dirty, "MiB");
  }
}

// The chat, the stand-in and the keyring of one run.
struct Setup {
  std::unique_ptr<vantler::testing::PrivateKeyring> keyring;
  vantler::testing::TempDir work;
  std::unique_ptr<vantler::e2e::Child> standin;
};

bool StartSetup(Setup& setup, const std::vector<std::string>& corpus) {
  std::string error;
  setup.keyring = vantler::testing::PrivateKeyring::Start(
      vantler::testing::PrivateKeyring::Provider::kGnomeKeyring, &error);
  if (!setup.keyring) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  vantler::e2e::Run(
      {"secret-tool", "store", "--label=vantler", "service", "vantler-cli", "username", "default"},
      "tok-bench");
  const std::string dir = setup.work.path();
  nlohmann::json replies = nlohmann::json::array();
  for (size_t i = 1; i < corpus.size(); i += 2) replies.push_back(corpus[i]);
  std::ofstream(dir + "/replies.json") << replies.dump();
  setup.standin =
      vantler::e2e::Child::Start({std::string(VANTLER_BINARY_DIR) + "/vantler-gateway-standin",
                                  "--port", "0", "--replies", dir + "/replies.json"},
                                 dir + "/port");
  std::string port;
  vantler::e2e::WaitFor([&] {
    port = ReadFile(dir + "/port");
    return port.find('\n') != std::string::npos;
  });
  if (port.empty()) return false;
  port.pop_back();
  const std::string home = setup.keyring->home();
  std::filesystem::create_directories(home + "/.vantler");
  std::ofstream(home + "/.vantler/config.yaml")
      << "auth:\n    base_url: http://127.0.0.1:" << port << "\n";
  return true;
}

}  // namespace

int main() {
  const std::vector<std::string> corpus = Corpus();
  if (corpus.size() < kLastEntries) {
    std::fprintf(stderr, "the reference transcript is missing\n");
    return 1;
  }
  size_t last = kLastEntries;
  if (const char* entries = std::getenv("VANTLER_BENCH_ENTRIES")) {
    last = std::clamp<size_t>(std::strtoul(entries, nullptr, 10), 2, kLastEntries);
  }
  Setup setup;
  if (!StartSetup(setup, corpus)) return 1;

  PtyChat chat(setup.work.path());
  chat.Watch({BalanceMarker(0)});
  if (!chat.WaitSeen(0, 20s)) {
    std::fprintf(stderr, "no balance on screen within 20 s\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  ReportMemory("after start, balance shown", MemoryOf(chat.pid()), 0, 0);

  std::vector<double> latencies;
  Memory before_growth;
  size_t growth_text = 0;
  const size_t growth_from = kLastEntries - 2 * kGrowthExchanges;
  size_t chats = 0;
  size_t failures = 0;
  for (size_t entries = 2; entries <= last; entries += 2) {
    const size_t n = entries / 2 - 1;
    chat.Watch({ReplyMarker(chats), BalanceMarker(chats + 1), kFailureMarker});
    chat.Write("\x1b[200~" + corpus[2 * n] + "\x1b[201~\r");
    const auto sent = Clock::now();
    const auto replied = chat.WaitSeen(0, 30s, 2);
    if (chat.Seen(2)) {
      // The exchange failed before it reached the stand-in (a token read
      // that the keyring did not answer, seen under heavy load): counted,
      // and the text sent again.
      ++failures;
      entries -= 2;
      continue;
    }
    ++chats;
    if (!replied || !chat.WaitSeen(1, 30s)) {
      std::fprintf(stderr, "exchange %zu: %s not on screen; keyring log:\n%s\n", n,
                   replied ? "balance" : "reply", setup.keyring->log().c_str());
      return 1;
    }
    if (entries > 800 && entries <= 1000) {
      latencies.push_back(std::chrono::duration<double, std::milli>(*replied - sent).count());
    }
    if (entries > growth_from) growth_text += corpus[2 * n].size() + corpus[2 * n + 1].size();
    if (entries != 100 && entries != 1000 && entries != growth_from && entries != kLastEntries) {
      continue;
    }
    std::this_thread::sleep_for(1s);
    const Memory now = MemoryOf(chat.pid());
    if (entries == 100) ReportMemory("100 entries", now, 0, 0);
    if (entries == 1000) {
      ReportMemory("1000 entries", now, 16, 8);
      ReportAtMost(kBench, "Enter to reply on screen, 800-1000 entries (p95)",
                   Percentile(latencies, 0.95), 150, "ms");
    }
    if (entries == growth_from) before_growth = now;
    if (entries == kLastEntries) {
      ReportMemory("5000 entries", now, 0, 24);
      const double per_exchange =
          (now.dirty - before_growth.dirty) * 1024 * 1024 / kGrowthExchanges;
      const double text = static_cast<double>(growth_text) / kGrowthExchanges;
      ReportInfo(kBench, "text added per exchange, last 500", text / 1024, "KiB");
      ReportAtMost(kBench, "private dirty growth per exchange, last 500", per_exchange / 1024,
                   2 * text / 1024, "KiB");
    }
  }
  ReportInfo(kBench, "exchanges that failed and were sent again", static_cast<double>(failures),
             "");
  chat.Quit();
  return 0;
}
