// The questions to the terminal and what its answers mean (see
// capabilities.hpp).
#include "tui/term/capabilities.hpp"

#include <algorithm>

#include "tui/term/terminal.hpp"

namespace vantler::tui::term {
namespace {

// One sample per class, in this order (the skin-tone and ZWJ samples are
// read against the emoji sample's width).
enum Sample : size_t { kCjk, kAmbiguous, kEmoji, kVs16, kMark, kSkinTone, kZwj, kFlag, kSamples };

constexpr std::string_view kSampleText[kSamples] = {
    "中",                                          // CJK ideograph
    "─│·█░┃",                                      // the frame's own ambiguous characters
    "💰",                                           // wide since Unicode 9
    "\u2764\uFE0F",                                // text-default + VS16
    "e\u0301",                                     // combining mark
    "\U0001F44D\U0001F3FD",                        // emoji + skin tone
    "\U0001F468\u200D\U0001F469\u200D\U0001F467",  // ZWJ sequence of three
    "\U0001F1E8\U0001F1F3",                        // regional-indicator flag
};
constexpr int kAmbiguousInSample = 5;

constexpr std::string_view kAskCursor = "\x1b[6n";
constexpr std::string_view kClearRow = "\r\x1b[K";
constexpr std::string_view kAskKeyboardFlags = "\x1b[?u";
constexpr std::string_view kAskModifyOtherKeys = "\x1b[?4m";
constexpr std::string_view kAskDeviceAttributes = "\x1b[c";
// Erases the samples' row and resets colours (a terminal that misreads a
// question as a colour change is set right before the first frame).
constexpr std::string_view kEraseSamples = "\r\x1b[2K\x1b[0m";

}  // namespace

std::vector<std::string> ProbeSamples() { return {std::begin(kSampleText), std::end(kSampleText)}; }

std::string CapabilityProbe::Questions() {
  std::string out(kQueryGraphemeClusters);
  out += kAskKeyboardFlags;
  out += kAskModifyOtherKeys;
  // Each sample on a cleared row: a terminal may draw one differently over
  // the half of a wide character left by the sample before.
  for (std::string_view sample : kSampleText) {
    out += kClearRow;
    out += sample;
    out += kAskCursor;
  }
  out += kEraseSamples;
  out += kAskDeviceAttributes;
  return out;
}

CapabilityProbe::CapabilityProbe() : measured_(kSamples) {}

void CapabilityProbe::TakeModeReport(const ModeReportMsg& report) {
  if (report.dec && report.mode == 2027 && (report.value == 1 || report.value == 2)) {
    caps_.grapheme_clusters = true;
  }
}

void CapabilityProbe::TakeKeyboardFlags(const KeyboardFlagsMsg& flags) {
  caps_.keyboard_flags = flags.flags;
}

void CapabilityProbe::TakeKeyModifierOptions(const KeyModifierOptionsMsg& options) {
  if (options.resource == 4) caps_.modify_other_keys = options.value;
}

void CapabilityProbe::TakeCursorReport(const CursorPositionMsg& report) {
  if (!ReportsDue()) return;
  // Every sample starts at the first column.
  measured_[next_sample_++] = report.column - 1;
}

void CapabilityProbe::TakeDeviceAttributes() {
  if (caps_.complete) return;
  caps_.complete = true;
  caps_.widths = WidthsFromSamples(measured_, caps_.grapheme_clusters);
}

text::Widths WidthsFromSamples(const std::vector<std::optional<int>>& cells,
                               bool grapheme_clusters) {
  text::Widths w;
  auto answer = [&](Sample sample, int low, int high) -> std::optional<int> {
    if (sample >= cells.size() || !cells[sample]) return std::nullopt;
    const int value = *cells[sample];
    if (value < low || value > high) return std::nullopt;
    return value;
  };
  if (auto v = answer(kCjk, 1, 2)) w.cjk = *v;
  if (auto v = answer(kAmbiguous, kAmbiguousInSample, 3 * kAmbiguousInSample)) {
    w.ambiguous = *v > kAmbiguousInSample * 3 / 2 ? 2 : 1;
  }
  if (auto v = answer(kEmoji, 1, 2)) w.emoji = *v;
  if (auto v = answer(kMark, 1, 2)) w.mark = *v - 1;
  if (grapheme_clusters) return w;
  if (auto v = answer(kVs16, 1, 2)) w.vs16 = *v;
  if (auto v = answer(kSkinTone, w.emoji, w.emoji + 2)) w.modifier = *v - w.emoji;
  // Anything wider than one emoji is taken as drawn part by part: counting
  // too wide only leaves a row short, counting too narrow loses its end.
  if (auto v = answer(kZwj, 1, 8)) w.joined = *v <= w.emoji;
  if (auto v = answer(kFlag, 1, 4)) w.flag = *v;
  return w;
}

}  // namespace vantler::tui::term
