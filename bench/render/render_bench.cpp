// Rendering speed of the styling library on the transcript corpus: every
// entry rendered as the chat screen renders it (a bold label line, then the
// body block at width 96 with padding 0/1 on the role's background), the
// whole transcript anew, against a byte copy of the same output size (the
// floor); and one frame of a 100x40 screen composed over a 5,000-entry
// transcript.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "report.hpp"
#include "tui/components/viewport.hpp"
#include "tui/style/style.hpp"

namespace {

using vantler::tui::Color;
using vantler::tui::RenderScratch;
using vantler::tui::Style;
using Clock = std::chrono::steady_clock;

using Entry = vantler::bench::TranscriptEntry;

std::vector<Entry> LoadCorpus(int n) { return vantler::bench::LoadTranscript(n); }

// The chat screen's styles for one transcript entry.
class EntryRenderer {
 public:
  EntryRenderer() {
    const Style body = Style().Foreground(Color::Hex("#E5E7EB")).Padding(0, 1);
    user_ = body.Background(Color::Hex("#1A2029"));
    assistant_ = body.Background(Color::Hex("#0D1F1A"));
    system_ = body.Background(Color::Hex("#1F1A0D"));
    other_ = body;
    label_ = Style().Bold().Foreground(Color::Hex("#10B981"));
  }

  void RenderTo(std::string& out, const Entry& e, int width, RenderScratch& scratch) const {
    const Style* body = &other_;
    std::string_view label;
    if (e.role == "user") {
      body = &user_, label = "🧑 你";
    } else if (e.role == "assistant") {
      body = &assistant_, label = "🤖 Claude";
    } else if (e.role == "system") {
      body = &system_, label = "ℹ system";
    }
    label_.RenderTo(out, label, scratch);
    out += '\n';
    body->Width(width).RenderTo(out, e.content, scratch);
  }

 private:
  Style user_, assistant_, system_, other_, label_;
};

void RenderTranscript(std::string& out, const std::vector<Entry>& entries, int width) {
  static const EntryRenderer renderer;
  static RenderScratch scratch;
  out.clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += '\n';
    renderer.RenderTo(out, entries[i], width, scratch);
  }
}

// Median of `runs` timed calls of f, in milliseconds; *fastest receives the
// fastest call.
template <typename F>
double MedianMs(int runs, F&& f, double* fastest = nullptr) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  if (fastest) *fastest = times.front();
  return times[times.size() / 2];
}

// Keeps the optimiser from dropping work whose result is unused.
volatile char g_sink;
void Use(const std::string& s) {
  if (!s.empty()) g_sink = s[s.size() / 2];
}

// A frame as the chat screen composes it: header, status bar, rules, the
// visible transcript lines, trace bar, input box and help line.
class Frame {
 public:
  Frame(const std::string& transcript, int width, int height)
      : width_(width), viewport_(width, height - 9) {
    viewport_.SetContent(transcript);
    viewport_.GotoBottom();
  }

  void ComposeTo(std::string& out) {
    const Style green = Style().Foreground(Color::Hex("#10B981"));
    const Style grey = Style().Foreground(Color::Hex("#9CA3AF"));
    header_.clear();
    title_.clear();
    green.Bold().RenderTo(title_, "⚡ vantler");
    title_ += ' ';
    grey.RenderTo(title_, "· 智能 AI 编码助手");
    Style().Padding(0, 1).RenderTo(header_, title_);

    status_.clear();
    left_.clear();
    green.Bold().RenderTo(left_, "💰 ¥123.45");
    grey.RenderTo(left_, " │ 📦 pro [\x1b[38;2;16;185;129m███░░░░░░░░░\x1b[0m] 30/100");
    right_.clear();
    grey.RenderTo(right_, "🤖 claude-sonnet-4 │ 🔒 pure │ vantler.ai");
    const int gap =
        std::max(1, width_ - vantler::tui::Width(left_) - vantler::tui::Width(right_) - 2);
    left_.append(static_cast<size_t>(gap), ' ');
    left_ += right_;
    Style().Padding(0, 1).Background(Color::Hex("#13181F")).Width(width_).RenderTo(status_, left_);

    rule_.clear();
    rules_text_.clear();
    for (int i = 0; i < width_; ++i) rules_text_ += "─";
    Style().Foreground(Color::Hex("#1A2029")).RenderTo(rule_, rules_text_);

    trace_.clear();
    segments_.clear();
    segments_ += "⚡ ";
    Style().Bold().Foreground(Color::Hex("#F59E0B")).RenderTo(segments_, "arbitrage");
    segments_ += " · ";
    Style().Bold().Foreground(Color::Hex("#A855F7")).RenderTo(segments_, "L3");
    segments_ += " · ";
    grey.RenderTo(segments_, "→ m1");
    segments_ += " · ";
    green.RenderTo(segments_, "💰 ¥12.3456");
    segments_ += " · ";
    grey.RenderTo(segments_, "⏱ 850ms");
    grey.Padding(0, 1).RenderTo(trace_, segments_);

    input_.clear();
    Style()
        .Foreground(Color::Hex("#6B7280"))
        .RenderTo(input_, "┃  1 请帮我看看这个函数\n┃  2 \n┃  3 ");
    help_.clear();
    grey.RenderTo(help_, "enter 发送 · ctrl+c 退出 · 滚轮 滚动");

    const std::string view = viewport_.View();
    const std::string_view blocks[] = {header_, status_, rule_, view, rule_, trace_, input_, help_};
    out.clear();
    vantler::tui::JoinVerticalTo(out, blocks);
  }

 private:
  int width_;
  vantler::tui::Viewport viewport_;
  std::string header_, title_, status_, left_, right_, rule_, rules_text_, trace_, segments_,
      input_, help_;
};

}  // namespace

int main() {
  const vantler::bench::LoadWatch load("render");
  using vantler::bench::ReportAtMost;
  using vantler::bench::ReportInfo;
  using vantler::bench::ReportTimeAtMost;
  struct Reference {
    int n;
    double library_ms;
  };
  const Reference references[] = {{10, 1.83}, {100, 18.2}, {1000, 239}, {5000, 988}};
  std::string out, copy;
  std::string transcript_5000;
  for (const Reference& ref : references) {
    const std::vector<Entry> entries = LoadCorpus(ref.n);
    const int runs = ref.n <= 100 ? 201 : ref.n <= 1000 ? 31 : 11;
    RenderTranscript(out, entries, 96);  // warm the buffers
    double best = 0;
    const double ours = MedianMs(
        runs,
        [&] {
          RenderTranscript(out, entries, 96);
          Use(out);
        },
        &best);
    // The floor writes the same output line by line into a reused buffer,
    // as the reference figures were measured; one memcpy of it all is shown
    // too.
    const std::string source = out;
    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t start = 0; start < source.size();) {
      const size_t nl = source.find('\n', start);
      const size_t end = nl == std::string::npos ? source.size() : nl + 1;
      lines.emplace_back(start, end - start);
      start = end;
    }
    copy.resize(source.size());
    const double floor = MedianMs(runs * 5, [&] {
      for (const auto& [start, size] : lines)
        std::memcpy(copy.data() + start, source.data() + start, size);
      Use(copy);
    });
    const double memcpy_ms = MedianMs(runs * 5, [&] {
      std::memcpy(copy.data(), source.data(), source.size());
      Use(copy);
    });
    const std::string n = "N=" + std::to_string(ref.n);
    ReportInfo("render", n + " output", static_cast<double>(out.size()) / 1e6, "MB");
    ReportTimeAtMost("render", n + " full render vs library/30", ours, ref.library_ms / 30, "ms");
    ReportInfo("render", n + " full render, fastest run", best, "ms");
    ReportInfo("render", n + " floor (line by line copy)", floor, "ms");
    if (ref.n >= 100) {
      ReportTimeAtMost("render", n + " ours/floor", ours / floor, 25, "x");
    } else {
      ReportInfo("render", n + " ours/floor", ours / floor, "x");
    }
    ReportInfo("render", n + " ours/one memcpy of the output", ours / memcpy_ms, "x");
    if (ref.n == 5000) transcript_5000 = out;
  }

  Frame frame(transcript_5000, 100, 40);
  std::string composed;
  frame.ComposeTo(composed);
  const double frame_ms = MedianMs(1001, [&] {
    frame.ComposeTo(composed);
    Use(composed);
  });
  ReportTimeAtMost("render", "compose 100x40 frame, 5000 entries", frame_ms * 1000, 100, "us");
  return 0;
}
