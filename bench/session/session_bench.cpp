// Session costs on the chat's thread and in the background: AddMessage on a
// session that already holds 1,000 realistic messages (the call itself, and
// the save it starts), AsAPIMessages on that session with a project memory
// file, and the number of file writes that a burst of 100 messages costs.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/fs.hpp"
#include "corpus.hpp"
#include "report.hpp"
#include "session/session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vantler::bench::ReportAtMost;
using vantler::bench::ReportInfo;
using vantler::bench::ReportTimeAtMost;
using vantler::session::Session;

constexpr const char* kBench = "session";
// Upper bound for each wait on the background saves. In main a wait that fails ends the benchmark;
// inside the measurements it only prints to stderr, and the figures are still reported.
constexpr auto kSaveLimit = std::chrono::seconds(30);

using Entry = vantler::bench::TranscriptEntry;

std::vector<Entry> LoadTranscript() { return vantler::bench::LoadTranscript(1000); }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down with no
// interpolation: for 200 samples, 0.5 gives 99.5 and picks index 99, and 0.99 gives 197.01 and
// picks index 197. `values` must hold at least one sample, since size() - 1 wraps round at zero.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// One message at a time, as in a chat: the call, then the save it started.
void MeasureSingleMessages(Session& session, const std::vector<Entry>& corpus) {
  std::vector<double> call_us, save_us;
  for (int i = 0; i < 200; ++i) {
    const Entry& entry = corpus[static_cast<size_t>(i) % corpus.size()];
    // Copied before the clock starts, so the timed call takes its strings by move and the copying
    // stays out of the figure.
    std::string role = entry.role, content = entry.content;
    const auto start = Clock::now();
    session.AddMessage(std::move(role), std::move(content));
    const auto returned = Clock::now();
    // Waiting in each round keeps one message's save from running into the next timed call.
    if (!session.WaitForSaves(kSaveLimit)) std::fprintf(stderr, "save did not finish\n");
    call_us.push_back(Micros(returned - start));
    // Counted from before the call, so it includes AddMessage itself; the division turns
    // microseconds into milliseconds.
    save_us.push_back(Micros(Clock::now() - start) / 1000.0);
  }
  ReportTimeAtMost(kBench, "AddMessage, 1000 messages held (median)", Percentile(call_us, 0.5), 5,
                   "us");
  ReportInfo(kBench, "AddMessage, 1000 messages held (p99)", Percentile(call_us, 0.99), "us");
  ReportInfo(kBench, "background save of 1000+ messages (median)", Percentile(save_us, 0.5), "ms");
}

void MeasureAsAPIMessages(const Session& session) {
  std::vector<double> us;
  size_t count = 0;
  for (int i = 0; i < 100; ++i) {
    const auto start = Clock::now();
    // Summing the sizes puts each result to use, and the total is checked after the loop.
    count += session.AsAPIMessages().size();
    us.push_back(Micros(Clock::now() - start));
  }
  // The 1200 are main's 1,000 messages plus the 200 that MeasureSingleMessages adds, so the label
  // depends on that order of calls.
  ReportInfo(kBench, "AsAPIMessages, 1200 messages + memory (median)", Percentile(us, 0.5), "us");
  if (count == 0) std::fprintf(stderr, "no messages\n");
}

// 100 messages as fast as they come; the saves coalesce.
void MeasureBurst(Session& session, const std::vector<Entry>& corpus) {
  // The counter runs on from earlier saves, so only the difference belongs to the burst. Those
  // saves must have finished by now.
  const uint64_t writes_before = session.WritesDone();
  std::vector<double> call_us;
  // Indexes without wrapping round, so the corpus needs at least 100 entries.
  for (size_t i = 0; i < 100; ++i) {
    const Entry& entry = corpus[i];
    std::string role = entry.role, content = entry.content;
    const auto start = Clock::now();
    session.AddMessage(std::move(role), std::move(content));
    call_us.push_back(Micros(Clock::now() - start));
  }
  // Writes still pending would be missing from the count read next.
  if (!session.WaitForSaves(kSaveLimit)) std::fprintf(stderr, "burst saves did not finish\n");
  const double writes = static_cast<double>(session.WritesDone() - writes_before);
  ReportAtMost(kBench, "file writes for a burst of 100 messages", writes, 5, "writes");
  ReportTimeAtMost(kBench, "AddMessage during the burst (median)", Percentile(call_us, 0.5), 5,
                   "us");
}

}  // namespace

int main() {
  const vantler::bench::LoadWatch load(kBench);
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/vantler-bench-session-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  ::setenv("HOME", root.c_str(), 1);
  // chdir leaves PWD unchanged, so the variable is set separately to agree with the new directory.
  if (::chdir(root.c_str()) != 0) return 1;
  ::setenv("PWD", root.c_str(), 1);
  std::string memory;
  for (int i = 0; i < 40; ++i)
    memory += "- 项目约定 " + std::to_string(i) + ": keep functions short.\n";
  (void)vantler::core::WriteFile(root + "/VANTLER.md", memory, 0644);

  const std::vector<Entry> corpus = LoadTranscript();
  vantler::config::Config cfg;
  cfg.Defaults.Model = vantler::config::kDefaultModel;
  auto session = Session::New(cfg);
  for (const Entry& entry : corpus) session->AddMessage(entry.role, entry.content);
  // Lets the saves of the untimed fill finish, so they don't weigh on the first measurement.
  if (!session->WaitForSaves(kSaveLimit)) return 1;

  MeasureSingleMessages(*session, corpus);
  MeasureAsAPIMessages(*session);
  MeasureBurst(*session, corpus);

  std::filesystem::remove_all(root);
  return 0;
}
