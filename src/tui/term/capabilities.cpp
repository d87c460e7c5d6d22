// The questions to the terminal and what its answers mean (see
// capabilities.hpp).
#include "tui/term/capabilities.hpp"

#include <algorithm>
#include <utility>

#include "text/utf8.hpp"
#include "tui/term/terminal.hpp"

namespace vantler::tui::term {
namespace {

// One sample per class, in this order (the skin-tone and ZWJ samples are
// read against the emoji sample's width).
enum Sample : size_t { kCjk, kAmbiguous, kEmoji, kVs16, kMark, kSkinTone, kZwj, kFlag, kSamples };

// The samples after the ambiguous one, whose text the program chooses.
constexpr std::string_view kCjkSample = "中";
constexpr std::string_view kFixedSamples[] = {
    "💰",                                           // wide since Unicode 9
    "\u2764\uFE0F",                                // text-default + VS16
    "e\u0301",                                     // combining mark
    "\U0001F44D\U0001F3FD",                        // emoji + skin tone
    "\U0001F468\u200D\U0001F469\u200D\U0001F467",  // ZWJ sequence of three
    "\U0001F1E8\U0001F1F3",                        // regional-indicator flag
};
// Three emoji of at most two cells and two joiners of at most one.
constexpr int kZwjMostCells = 3 * 2 + 2;

// The cells a terminal can move the cursor for each sample, at least and
// at most.
struct Range {
  int low, high;
};
constexpr Range kRanges[kSamples] = {
    {1, 2}, {0, 0}, {1, 2}, {1, 2}, {1, 2}, {1, 4}, {1, kZwjMostCells}, {1, 4}};

// The samples' row on a screen of the program's own.
constexpr int kSampleRow = 2;

constexpr std::string_view kAskCursor = "\x1b[6n";
constexpr std::string_view kClearRow = "\r\x1b[K";
constexpr std::string_view kToSampleRow = "\x1b[2H";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kAskDeviceAttributes = "\x1b[c";
// Erases the samples' row and resets colours (a terminal that misreads a
// question as a colour change is set right before the first frame).
constexpr std::string_view kEraseSamples = "\r\x1b[2K\x1b[0m";

}  // namespace

std::vector<std::string> ProbeSamples(const ProbeOptions& options) {
  std::vector<std::string> samples = {std::string(kCjkSample), options.ambiguous_sample};
  samples.insert(samples.end(), std::begin(kFixedSamples), std::end(kFixedSamples));
  return samples;
}

ProbeRound::ProbeRound(ProbeOptions options) : options_(std::move(options)), measured_(kSamples) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(options_.ambiguous_sample.data());
  const size_t size = options_.ambiguous_sample.size();
  for (size_t i = 0; i < size;) {
    char32_t cp = 0xFFFD;
    i += static_cast<size_t>(std::max(text::DecodeUTF8(bytes + i, size - i, &cp), 1));
    if (text::IsAmbiguous(cp)) {
      ++ambiguous_count_;
    } else {
      other_cells_ += text::CodePointWidth(cp);
    }
  }
}

std::string ProbeRound::Questions() const {
  std::string out(kQueryGraphemeClusters);
  if (options_.own_screen) out += kToSampleRow;
  // Each sample on a cleared row: a terminal may draw one differently over
  // the half of a wide character left by the sample before.
  for (const std::string& sample : ProbeSamples(options_)) {
    out += kClearRow;
    out += sample;
    out += kAskCursor;
  }
  out += kEraseSamples;
  if (options_.own_screen) out += kHome;
  out += kAskDeviceAttributes;
  return out;
}

void ProbeRound::Begin(Clock::time_point now) {
  open_ = true;
  deadline_ = now + kPatience;
}

void ProbeRound::SawProgress(Clock::time_point now) {
  if (open_) deadline_ = std::max(deadline_, now + kPatience);
}

bool ProbeRound::Expire(Clock::time_point now) {
  if (!open_ || now < deadline_) return false;
  End();
  return true;
}

bool ProbeRound::TakeCursorReport(const CursorPositionMsg& report, Clock::time_point now) {
  if (!open_ || next_sample_ >= kSamples) return false;
  // Every sample starts at the first column.
  const int cells = report.column - 1;
  Range range = kRanges[next_sample_];
  if (next_sample_ == kAmbiguous) {
    range = {other_cells_ + ambiguous_count_, other_cells_ + 2 * ambiguous_count_};
  }
  const bool in_range = cells >= range.low && cells <= range.high;
  // On the samples' own row a report is an answer, however odd its column;
  // elsewhere only a column the sample can reach tells it from a key.
  if (options_.own_screen ? report.row != kSampleRow : !in_range) return false;
  measured_[next_sample_++] = in_range ? std::optional<int>(cells) : std::nullopt;
  SawProgress(now);
  return true;
}

void ProbeRound::TakeModeReport(const ModeReportMsg& report, Clock::time_point now) {
  if (!open_) return;
  if (report.dec && report.mode == 2027 && (report.value == 1 || report.value == 2)) {
    caps_.grapheme_clusters = true;
  }
  SawProgress(now);
}

void ProbeRound::TakeDeviceAttributes() {
  if (open_) End();
}

void ProbeRound::End() {
  open_ = false;
  caps_.complete = true;
  caps_.widths =
      WidthsFromSamples(measured_, caps_.grapheme_clusters, ambiguous_count_, other_cells_);
}

text::Widths WidthsFromSamples(const std::vector<std::optional<int>>& cells, bool grapheme_clusters,
                               int ambiguous_count, int other_cells) {
  text::Widths w;
  auto answer = [&](Sample sample, int low, int high) -> std::optional<int> {
    if (sample >= cells.size() || !cells[sample]) return std::nullopt;
    const int value = *cells[sample];
    if (value < low || value > high) return std::nullopt;
    return value;
  };
  if (auto v = answer(kCjk, 1, 2)) w.cjk = *v;
  if (ambiguous_count > 0) {
    if (auto v =
            answer(kAmbiguous, other_cells + ambiguous_count, other_cells + 2 * ambiguous_count)) {
      w.ambiguous = (*v - other_cells) * 2 > ambiguous_count * 3 ? 2 : 1;
    }
  }
  if (auto v = answer(kEmoji, 1, 2)) w.emoji = *v;
  if (auto v = answer(kMark, 1, 2)) w.mark = *v - 1;
  if (grapheme_clusters) return w;
  if (auto v = answer(kVs16, 1, 2)) w.vs16 = *v;
  if (auto v = answer(kSkinTone, w.emoji, w.emoji + 2)) w.modifier = *v - w.emoji;
  // Wider than one emoji: drawn part by part, each of the two joiners
  // taking what is left over the three parts.
  if (auto v = answer(kZwj, 1, kZwjMostCells)) {
    w.joined = *v <= w.emoji;
    if (!w.joined) w.joiner = std::clamp((*v - 3 * w.emoji) / 2, 0, 1);
  }
  if (auto v = answer(kFlag, 1, 4)) w.flag = *v;
  return w;
}

}  // namespace vantler::tui::term
