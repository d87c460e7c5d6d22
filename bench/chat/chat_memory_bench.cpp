// The chat program's memory through a long conversation, as users run it:
// the real binary on a pseudo-terminal of 100x40 against the local gateway
// stand-in and a private keyring holding a token. Every exchange goes the
// whole way: a text of the transcript (bench/corpus) pasted and sent with Enter,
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
// An exchange that fails (the chat adds a system entry, "❌ 错误:...") fails the
// benchmark at once, with the screen and the keyring's log: no exchange is
// sent again, and a figure is only ever taken on a conversation that went
// through whole.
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

#include "chat/pty_chat.hpp"
#include "corpus.hpp"
#include "report.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantler::bench::PtyChat;
using vantler::bench::ReportAtMost;
using vantler::bench::ReportInfo;
using vantler::bench::ReportTimeAtMost;

constexpr const char* kBench = "chat_memory";
constexpr size_t kLastEntries = 5000;
constexpr size_t kGrowthExchanges = 500;

// The transcript's entries, in order.
std::vector<std::string> Corpus() {
  std::vector<std::string> out;
  for (auto& entry : vantler::bench::LoadTranscript(static_cast<int>(kLastEntries))) {
    out.push_back(std::move(entry.content));
  }
  return out;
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

std::vector<std::string> ChatCommand() {
  std::vector<std::string> argv;
  if (const char* wrapper = std::getenv("VANTLER_BENCH_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(std::string(VANTLER_BINARY_DIR) + "/vantler");
  return argv;
}

}  // namespace

int main() {
  const vantler::bench::LoadWatch load(kBench);
  const std::vector<std::string> corpus = Corpus();
  size_t last = kLastEntries;
  if (const char* entries = std::getenv("VANTLER_BENCH_ENTRIES")) {
    last = std::clamp<size_t>(std::strtoul(entries, nullptr, 10), 2, kLastEntries);
  }
  std::vector<std::string> replies;
  for (size_t i = 1; i < corpus.size(); i += 2) replies.push_back(corpus[i]);
  const auto rig = vantler::bench::ChatRig::Start(replies);
  if (!rig) return 1;

  PtyChat chat(rig->work->path(), ChatCommand());
  // Under a wrapper, the chat is the wrapper's youngest descendant.
  const bool wrapped = std::getenv("VANTLER_BENCH_WRAPPER") != nullptr;
  const auto chat_pid = [&] { return wrapped ? chat.YoungestPid() : chat.pid(); };
  if (!chat.WaitOnScreen(BalanceMarker(0), 20s)) {
    vantler::bench::PrintFailure("no balance on screen within 20 s", chat, *rig);
    return 1;
  }
  std::this_thread::sleep_for(1s);
  ReportMemory("after start, balance shown", MemoryOf(chat_pid()), 0, 0);

  std::vector<double> latencies;
  Memory before_growth;
  size_t growth_text = 0;
  const size_t growth_from = kLastEntries - 2 * kGrowthExchanges;
  for (size_t entries = 2; entries <= last; entries += 2) {
    const size_t n = entries / 2 - 1;
    chat.Watch({ReplyMarker(n), BalanceMarker(n + 1)});
    chat.Write("\x1b[200~" + corpus[2 * n] + "\x1b[201~\r");
    const auto sent = Clock::now();
    const auto replied = chat.WaitSeen(0, 30s);
    // The next text is only pasted once the balance that follows the reply
    // is shown: never while a reply is loading.
    if (!replied || !chat.WaitSeen(1, 30s)) {
      const char* missing = chat.Failed() ? "failed"
                            : replied     ? "balance not on screen"
                                          : "reply not on screen";
      vantler::bench::PrintFailure("exchange " + std::to_string(n) + ": " + missing, chat, *rig);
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
    const Memory now = MemoryOf(chat_pid());
    if (entries == 100) ReportMemory("100 entries", now, 0, 0);
    if (entries == 1000) {
      ReportMemory("1000 entries", now, 16, 8);
      ReportTimeAtMost(kBench, "Enter to reply on screen, 800-1000 entries (p95)",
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
  if (chat.Failed()) {
    vantler::bench::PrintFailure("an exchange failed", chat, *rig);
    return 1;
  }
  chat.Quit();
  return 0;
}
