// Speed of the gateway wire codec beside nlohmann-json on the same data:
// writing the request of a 1,000-message conversation (short lines, long
// replies with code, Chinese text, emoji) against nlohmann's dump of the same
// document, and reading a 1 MB chat reply against nlohmann's parse of it.
// Both sides run in alternating rounds; the ratios are medians of the rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/codec.hpp"
#include "corpus.hpp"
#include "report.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vantler::client::ChatCompletionRequest;

struct Comparison {
  double ours_us;    // median time of one run of ours
  double theirs_us;  // the same for nlohmann-json
  double ratio;      // median over the rounds of ours / theirs
};

template <class Work>
double MicrosPerRun(int runs, Work& work) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) work();
  const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
  return spent.count() / runs;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times both sides in alternating rounds, so that a machine busy with other
// work slows both alike, and takes the median ratio of the rounds.
template <class Ours, class Theirs>
Comparison Compare(int rounds, int runs_per_round, Ours ours, Theirs theirs) {
  std::vector<double> ours_us, theirs_us, ratios;
  for (int r = 0; r < rounds; ++r) {
    ours_us.push_back(MicrosPerRun(runs_per_round, ours));
    theirs_us.push_back(MicrosPerRun(runs_per_round, theirs));
    ratios.push_back(ours_us.back() / theirs_us.back());
  }
  return {Median(ours_us), Median(theirs_us), Median(ratios)};
}

}  // namespace

int main() {
  const vantler::bench::LoadWatch load("json");
  const auto messages = vantler::bench::LoadTranscript(1000);

  ChatCompletionRequest request;
  request.Model = "vantler-auto";
  request.Vantler = vantler::client::VantlerOptions{.PureMode = true};
  for (const auto& message : messages) {
    request.Messages.push_back({message.role, message.content});
  }
  nlohmann::ordered_json document;
  document["model"] = request.Model;
  document["messages"] = nlohmann::ordered_json::array();
  for (const auto& message : request.Messages) {
    document["messages"].push_back({{"role", message.Role}, {"content", message.Content.str()}});
  }
  document["vantler"] = {{"pure_mode", true}};

  const Comparison write = Compare(
      21, 10, [&] { benchmark::DoNotOptimize(vantler::client::EncodeRequest(request)); },
      [&] { benchmark::DoNotOptimize(document.dump()); });

  // A 1 MB chat reply: one long assistant message made of the transcript's texts.
  std::string content;
  for (size_t i = 0; content.size() < 1'000'000; ++i) {
    content += request.Messages[i % request.Messages.size()].Content;
    content += "\n";
  }
  nlohmann::ordered_json reply = {
      {"id", "chatcmpl-bench"},
      {"object", "chat.completion"},
      {"created", 1765780000},
      {"model", "vantler-auto"},
      {"choices",
       {{{"index", 0},
         {"message", {{"role", "assistant"}, {"content", content}}},
         {"finish_reason", "stop"}}}},
      {"usage",
       {{"prompt_tokens", 182731}, {"completion_tokens", 250312}, {"total_tokens", 433043}}}};
  const std::string body = reply.dump();

  const Comparison read = Compare(
      21, 5,
      [&] {
        auto response = vantler::client::DecodeChatResponse(body);
        benchmark::DoNotOptimize(response);
      },
      [&] { benchmark::DoNotOptimize(nlohmann::json::parse(body)); });

  using vantler::bench::ReportAtMost;
  using vantler::bench::ReportInfo;
  using vantler::bench::ReportTimeAtMost;
  const double request_kib =
      static_cast<double>(vantler::client::EncodeRequest(request).size()) / 1024;
  ReportInfo("json", "request of 1,000 messages (KiB)", request_kib, "KiB");
  ReportInfo("json", "write request: ours", write.ours_us, "us");
  ReportInfo("json", "write request: nlohmann dump", write.theirs_us, "us");
  ReportTimeAtMost("json", "write ours/nlohmann", write.ratio, 1.0, "x");
  ReportInfo("json", "read 1 MB reply: ours", read.ours_us, "us");
  ReportInfo("json", "read 1 MB reply: nlohmann parse", read.theirs_us, "us");
  ReportTimeAtMost("json", "read ours/nlohmann", read.ratio, 1.2, "x");
  return 0;
}
