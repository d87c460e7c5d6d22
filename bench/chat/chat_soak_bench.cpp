// The chat under the load our users' machines carry: 500 exchanges of the
// real program on a pseudo-terminal against the gateway stand-in and a real
// gnome-keyring on a private bus, while a fork/exec-heavy load runs beside
// it (stress-ng --fork 2 --exec 2, started and stopped by this benchmark by
// pid, and bounded by its own time-out). The texts are the first 1,000
// entries of the transcript: entry 2k pasted, entry 2k+1 the reply.
//
// Judged, whatever the load (they are counts, not timings):
//   - failed exchanges: 0. A failure (a system entry, "❌ 错误:...") stops
//     the benchmark at once with the screen and the keyring's log;
//   - the keyring's pid unchanged: the daemon that held the Secret Service
//     at the start still runs and still holds it at the end;
//   - bus connections opened by the chat: at most 2 over the whole run. The
//     bus daemon announces every new connection (NameOwnerChanged of a new
//     unique name); a dbus-monitor of ours counts them from just before the
//     chat starts until it ends, when nothing else connects to this bus.
// Shown: the time from Enter to the reply on screen (p50, p99, max).
//
// The whole soak is bounded: at most 60 s per exchange and kSoakLimit in all.
// VANTLER_SOAK_EXCHANGES=N runs N exchanges instead of 500 (a short check).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

constexpr const char* kBench = "chat_soak";
constexpr size_t kExchanges = 500;
constexpr auto kExchangeLimit = 60s;
constexpr auto kSoakLimit = 480s;
// stress-ng stops by itself after this, should the benchmark not stop it.
constexpr const char* kStressTimeout = "540s";

std::string ReplyMarker(size_t n) { return "⏱ " + std::to_string(240 + (n * 173) % 900) + "ms"; }
std::string BalanceMarker(size_t chats) { return "] " + std::to_string(30 + chats) + "/100"; }

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

std::string Which(const std::string& program) {
  const auto found = vantler::e2e::Run({"sh", "-c", "command -v " + program});
  std::string path = found.output.substr(0, found.output.find('\n'));
  return found.status == 0 ? path : "";
}

// New connections to the bus, from a dbus-monitor's output: each
// NameOwnerChanged whose name is a unique name (":1.N") and whose old owner
// is empty.
int NewConnections(const std::string& monitor_output) {
  std::istringstream lines(monitor_output);
  std::vector<std::string> strings;
  int count = 0;
  bool in_signal = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("member=NameOwnerChanged") != std::string::npos) {
      in_signal = true;
      strings.clear();
      continue;
    }
    const size_t at = line.find("string \"");
    if (!in_signal || at == std::string::npos) continue;
    const size_t from = at + 8;
    strings.push_back(line.substr(from, line.rfind('"') - from));
    if (strings.size() == 3) {
      if (strings[0].starts_with(':') && strings[1].empty() && !strings[2].empty()) ++count;
      in_signal = false;
    }
  }
  return count;
}

// A monitor of the bus daemon's NameOwnerChanged signals, ready when it
// returns: a connection made after it has started shows in its output.
std::unique_ptr<vantler::e2e::Child> StartMonitor(const std::string& output) {
  const std::string dbus_monitor = Which("dbus-monitor");
  if (dbus_monitor.empty()) return nullptr;
  auto monitor = vantler::e2e::Child::Start(
      {dbus_monitor, "--session",
       "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'"},
      output);
  // A connection of ours that the monitor must see before it counts as ready.
  const bool ready = vantler::e2e::WaitFor(
      [&] {
        vantler::e2e::Run({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "/",
                           "org.freedesktop.DBus.Peer.Ping"});
        return NewConnections(ReadFile(output)) > 0;
      },
      10s);
  return ready ? std::move(monitor) : nullptr;
}

// Whether `pid` still runs (an unreaped zombie counts as gone).
bool Alive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The pid of the Secret Service's owner on the bus, -1 when there is none.
pid_t SecretServicePid() {
  const auto owner = vantler::e2e::Run(
      {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
       "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
  const size_t at = owner.output.find("uint32 ");
  if (owner.status != 0 || at == std::string::npos) return -1;
  return static_cast<pid_t>(std::atol(owner.output.c_str() + at + 7));
}

struct Outcome {
  size_t exchanges = 0;  // completed
  bool failed = false;
  std::vector<double> latencies;  // ms, Enter to the reply on screen
};

Outcome Soak(vantler::bench::PtyChat& chat, const vantler::bench::ChatRig& rig,
             const std::vector<vantler::bench::TranscriptEntry>& corpus) {
  Outcome outcome;
  const auto deadline = Clock::now() + kSoakLimit;
  if (!chat.WaitOnScreen(BalanceMarker(0), kExchangeLimit)) {
    vantler::bench::PrintFailure("the start failed: no balance on screen", chat, rig);
    outcome.failed = true;
    return outcome;
  }
  size_t exchanges = kExchanges;
  if (const char* wanted = std::getenv("VANTLER_SOAK_EXCHANGES")) {
    exchanges = std::clamp<size_t>(std::strtoul(wanted, nullptr, 10), 1, kExchanges);
  }
  for (size_t n = 0; n < exchanges; ++n) {
    chat.Watch({ReplyMarker(n), BalanceMarker(n + 1)});
    chat.Write("\x1b[200~" + corpus[2 * n].content + "\x1b[201~\r");
    const auto sent = Clock::now();
    const auto replied = chat.WaitSeen(0, kExchangeLimit);
    if (!replied || !chat.WaitSeen(1, kExchangeLimit) || Clock::now() > deadline) {
      const std::string what = chat.Failed() ? "failed"
                               : Clock::now() > deadline
                                   ? "came after the soak's time limit"
                                   : (replied ? "balance not on screen" : "reply not on screen");
      vantler::bench::PrintFailure("exchange " + std::to_string(n) + " " + what, chat, rig);
      outcome.failed = true;
      return outcome;
    }
    outcome.latencies.push_back(std::chrono::duration<double, std::milli>(*replied - sent).count());
    outcome.exchanges = n + 1;
  }
  if (chat.Failed()) {
    vantler::bench::PrintFailure("an exchange failed", chat, rig);
    outcome.failed = true;
  }
  return outcome;
}

}  // namespace

int main() {
  const vantler::bench::LoadWatch load(kBench);
  const auto corpus = vantler::bench::LoadTranscript(static_cast<int>(2 * kExchanges));
  std::vector<std::string> replies;
  for (size_t i = 1; i < corpus.size(); i += 2) replies.push_back(corpus[i].content);
  const std::string stress_ng = Which("stress-ng");
  if (stress_ng.empty()) {
    std::fprintf(stderr, "stress-ng is not installed (scripts/install-deps)\n");
    return 1;
  }
  const auto rig = vantler::bench::ChatRig::Start(replies);
  if (!rig) return 1;
  const pid_t keyring = rig->KeyringPid();
  if (keyring <= 0 || SecretServicePid() != keyring) {
    std::fprintf(stderr, "the keyring does not hold the Secret Service at the start\n");
    return 1;
  }
  const std::string monitor_output = rig->work->path() + "/connections.txt";
  auto monitor = StartMonitor(monitor_output);
  if (!monitor) {
    std::fprintf(stderr, "dbus-monitor did not start (scripts/install-deps)\n");
    return 1;
  }
  const int before = NewConnections(ReadFile(monitor_output));

  auto stress = vantler::e2e::Child::Start(
      {stress_ng, "--fork", "2", "--exec", "2", "--timeout", kStressTimeout, "--quiet"});
  if (!stress) return 1;
  Outcome outcome;
  {
    vantler::bench::PtyChat chat(rig->work->path(), {std::string(VANTLER_BINARY_DIR) + "/vantler"});
    outcome = Soak(chat, *rig, corpus);
    stress.reset();
    if (!outcome.failed) chat.Quit();
  }
  // What the monitor saw reaches its file within moments of the chat's end.
  std::this_thread::sleep_for(500ms);
  const int opened = NewConnections(ReadFile(monitor_output)) - before;
  monitor.reset();
  const bool keyring_kept = Alive(keyring) && SecretServicePid() == keyring;

  ReportInfo(kBench, "exchanges completed", static_cast<double>(outcome.exchanges), "");
  ReportAtMost(kBench, "failed exchanges", outcome.failed ? 1 : 0, 0, "");
  ReportAtMost(kBench, "keyring restarted or gone", keyring_kept ? 0 : 1, 0, "");
  ReportAtMost(kBench, "bus connections opened by the chat", opened, 2, "");
  ReportInfo(kBench, "Enter to reply on screen, loaded (p50)", Percentile(outcome.latencies, 0.5),
             "ms");
  ReportInfo(kBench, "Enter to reply on screen, loaded (p99)", Percentile(outcome.latencies, 0.99),
             "ms");
  ReportInfo(kBench, "Enter to reply on screen, loaded (max)", Percentile(outcome.latencies, 1),
             "ms");
  if (!keyring_kept) {
    std::fprintf(stderr, "the keyring (pid %d) did not last the soak; its log:\n%s\n", keyring,
                 rig->keyring->log().c_str());
  }
  return outcome.failed || !keyring_kept ? 1 : 0;
}
