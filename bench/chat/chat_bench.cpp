// Costs of the chat screen on its event thread, with the 5,000-entry transcript:
//   - appending one entry to a 5,000-entry transcript (render it, hand it to
//     the viewport, scroll to the bottom);
//   - a width change followed by an append (the whole transcript rendered
//     again at the new width);
//   - composing the frame (View) at 100x40 with 5,000 entries;
//   - the repaint once the terminal has answered with other widths than the
//     table's: the transcript of 1,000 entries laid out again by them, and
//     the whole frame drawn (one frame);
//   - resident memory of a process holding the chat screen with 1,000 and
//     with 5,000 entries (measured in a child process of this benchmark,
//     started as `bench_chat --rss N`).
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/fs.hpp"
#include "corpus.hpp"
#include "report.hpp"
#include "session/session.hpp"
#include "text/width.hpp"
#include "tui/components/viewport.hpp"
#include "tui/runtime/renderer.hpp"
#include "ui/app.hpp"
#include "ui/render.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vantler::bench::ReportAtMost;
using vantler::bench::ReportInfo;
using vantler::bench::ReportTimeAtMost;
using vantler::ui::Message;

constexpr const char* kBench = "chat";

std::vector<Message> LoadTranscript() {
  std::vector<Message> entries;
  for (auto& entry : vantler::bench::LoadTranscript(5000)) {
    entries.push_back({std::move(entry.role), std::move(entry.content), nullptr});
  }
  return entries;
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void MeasureAppends(const std::vector<Message>& corpus) {
  std::vector<Message> messages(corpus.begin(), corpus.end());
  vantler::ui::TranscriptRenderer renderer;
  vantler::tui::Viewport viewport(96, 31);
  renderer.Update(messages, 96, viewport);

  std::vector<double> appends;
  for (int i = 0; i < 300; ++i) {
    messages.push_back(corpus[static_cast<size_t>(i) % corpus.size()]);
    const auto start = Clock::now();
    renderer.Update(messages, 96, viewport);
    appends.push_back(Millis(Clock::now() - start));
  }
  ReportTimeAtMost(kBench, "append 1 entry to 5000 (median)", Median(appends), 1.0, "ms");
  ReportInfo(kBench, "append 1 entry to 5000 (p95)", Percentile(appends, 0.95), "ms");

  std::vector<double> resized;
  for (int i = 0; i < 7; ++i) {
    messages.resize(corpus.size());
    messages.push_back(corpus[static_cast<size_t>(i)]);
    const int width = i % 2 == 0 ? 95 : 96;
    const auto start = Clock::now();
    renderer.Update(messages, width, viewport);
    resized.push_back(Millis(Clock::now() - start));
  }
  ReportTimeAtMost(kBench, "width change + append, 5000 entries", Median(resized), 32.9, "ms");
  ReportInfo(kBench, "viewport lines, 5000 entries", viewport.TotalLineCount(), "lines");
}

// A chat screen holding `count` entries of the corpus, fed as a user would
// feed them: typed texts sent with enter, replies and failures as results.
std::unique_ptr<vantler::ui::App> FilledApp(const vantler::config::Config& cfg,
                                            const std::vector<Message>& corpus, size_t count) {
  auto app = vantler::ui::NewApp(cfg);
  app->Update(vantler::tui::WindowSizeMsg{100, 40});
  for (size_t i = 0; app->messages().size() < count; ++i) {
    const Message& entry = corpus[i % corpus.size()];
    if (entry.Role == "user" && !app->loading()) {
      app->Update(vantler::tui::PasteMsg{entry.Content.str()});
      app->Update(vantler::tui::KeyMsg{"enter", ""});
      // The key's own line break stays in the input; clear it as a user would.
      app->Update(vantler::tui::KeyMsg{"backspace", ""});
    } else if (entry.Role == "assistant") {
      app->Update(vantler::ui::llmResponseMsg{entry.Content, nullptr});
    } else {
      app->Update(vantler::ui::errMsg{vantler::core::Error(entry.Content.str())});
    }
  }
  app->session()->WaitForSaves(std::chrono::seconds(60));
  return app;
}

vantler::config::Config BenchConfig() {
  auto cfg = vantler::config::DefaultConfig();
  // Nothing listens there; no command is run by this benchmark.
  cfg.Auth.BaseURL = "http://127.0.0.1:9";
  return cfg;
}

void MeasureFrame(const std::vector<Message>& corpus) {
  const auto cfg = BenchConfig();
  auto app = FilledApp(cfg, corpus, corpus.size());
  std::vector<double> frames;
  size_t bytes = 0;
  for (int i = 0; i < 300; ++i) {
    const auto start = Clock::now();
    const std::string frame = app->View();
    frames.push_back(Millis(Clock::now() - start));
    bytes = frame.size();
  }
  // At 10 frames a second, 1 ms a frame is 1 % of a core.
  ReportTimeAtMost(kBench, "frame View() 100x40, 5000 entries", Median(frames), 1.0, "ms");
  ReportInfo(kBench, "frame size", static_cast<double>(bytes), "bytes");
}

void MeasureRepaintAfterAnswers(const std::vector<Message>& corpus) {
  const auto cfg = BenchConfig();
  auto app = FilledApp(cfg, corpus, 1000);
  vantler::tui::detail::Renderer renderer(/*alt_screen=*/true);
  renderer.Resize(100, 40);
  std::string bytes;
  renderer.Render(app->View(), bytes);
  // Each round the terminal's answers change the widths (as xterm.js's do,
  // then back), and the runtime draws the one whole frame they call for.
  const vantler::text::Widths answered{.vs16 = 1, .modifier = 2, .joined = false};
  std::vector<double> repaints;
  for (int i = 0; i < 21; ++i) {
    vantler::text::SetWidths(i % 2 == 0 ? answered : vantler::text::Widths{});
    const auto start = Clock::now();
    bytes.clear();
    renderer.Repaint();
    renderer.Render(app->View(), bytes);
    repaints.push_back(Millis(Clock::now() - start));
  }
  vantler::text::SetWidths({});
  ReportTimeAtMost(kBench, "repaint after the terminal's widths, 1000 entries", Median(repaints),
                   5.0, "ms");
}

long StatusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
  }
  return -1;
}

// Child mode: hold a chat screen with `count` entries and print VmRSS in kB.
// The corpus and the heap left over from reading it are dropped first: the
// chat program never holds them.
int PrintResidentSize(size_t count) {
  const auto cfg = BenchConfig();
  std::unique_ptr<vantler::ui::App> app;
  {
    const auto corpus = LoadTranscript();
    app = FilledApp(cfg, corpus, count);
  }
  ::malloc_trim(0);
  (void)app->View();
  std::printf("%ld\n", StatusField("VmRSS:"));
  return 0;
}

void MeasureResidentSize(const char* self, size_t count, double target_mib) {
  const std::string command = std::string("'") + self + "' --rss " + std::to_string(count);
  FILE* pipe = ::popen(command.c_str(), "r");
  long rss = -1;
  if (pipe == nullptr || std::fscanf(pipe, "%ld", &rss) != 1) {
    std::fprintf(stderr, "resident size child failed\n");
  }
  if (pipe) ::pclose(pipe);
  const std::string label = "resident memory, " + std::to_string(count) + " entries";
  ReportAtMost(kBench, label, static_cast<double>(rss) / 1024, target_mib, "MiB");
}

}  // namespace

int main(int argc, char** argv) {
  // Sessions write under HOME: keep them in a folder of the benchmark's own.
  char home[] = "/tmp/vantler-bench-chat.XXXXXX";
  if (::mkdtemp(home) == nullptr) return 1;
  ::setenv("HOME", home, 1);
  int status = 0;
  if (argc == 3 && std::string(argv[1]) == "--rss") {
    status = PrintResidentSize(std::stoul(argv[2]));
  } else {
    const vantler::bench::LoadWatch load(kBench);
    const auto corpus = LoadTranscript();
    MeasureAppends(corpus);
    MeasureFrame(corpus);
    MeasureRepaintAfterAnswers(corpus);
    MeasureResidentSize(argv[0], 1000, 20);
    MeasureResidentSize(argv[0], 5000, 60);
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
