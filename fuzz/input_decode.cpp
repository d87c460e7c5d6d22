// Fuzz target for the terminal input decoder. The first byte picks where the
// input is cut into reads, the second the paste limit of an input stream.
// Whatever the cuts, the decoder must give the same events with the same byte
// counts as for one read, with progress on every step (no hang, no read past
// the end); the input stream fed the same reads must give the same events,
// a paste that stays open across reads handed on in pieces no longer than
// its limit. The events must be safe to hand to a text area.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "tui/components/textarea.hpp"
#include "tui/input/decode.hpp"
#include "tui/input/stream.hpp"

namespace {

namespace tui = vantler::tui;

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

using vantler::fuzz::Check;

struct Step {
  size_t consumed;
  tui::InputEvent event;
  bool operator==(const Step&) const = default;
};

// Up to 64 read lengths that add up to `size`, drawn from `seed`.
std::vector<size_t> Reads(size_t size, uint8_t seed) {
  std::vector<size_t> cuts{0, size};
  uint32_t state = seed * 2654435761u + 1;
  for (int i = 0; i < seed % 64 && size > 0; ++i) {
    state = state * 1664525u + 1013904223u;
    cuts.push_back((state >> 8) % size);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<size_t> reads;
  for (size_t i = 1; i < cuts.size(); ++i) reads.push_back(cuts[i] - cuts[i - 1]);
  return reads;
}

// Decodes what `pending` holds and removes it, as a reader does after a read.
void DecodePending(std::string& pending, bool flush, std::vector<Step>& steps) {
  size_t offset = 0;
  while (offset < pending.size()) {
    tui::Decoded d = tui::Decode(std::string_view(pending).substr(offset), flush);
    if (d.consumed == 0) break;
    Check(d.consumed <= pending.size() - offset);
    offset += d.consumed;
    steps.push_back({d.consumed, std::move(d.event)});
  }
  pending.erase(0, offset);
}

struct Decoding {
  std::vector<Step> fed;      // the steps while reads arrived
  std::vector<Step> flushed;  // the steps of the flush after the last read
  std::string left;           // what even the flush left undecoded
};

Decoding DecodeInReads(std::string_view bytes, const std::vector<size_t>& reads) {
  Decoding d;
  size_t at = 0;
  for (size_t length : reads) {
    d.left.append(bytes.substr(at, length));
    at += length;
    DecodePending(d.left, false, d.fed);
  }
  DecodePending(d.left, true, d.flushed);
  return d;
}

std::vector<tui::InputEvent> EventsOf(const Decoding& d) {
  std::vector<tui::InputEvent> events;
  for (const auto* steps : {&d.fed, &d.flushed}) {
    for (const Step& step : *steps) {
      if (!std::holds_alternative<std::monostate>(step.event)) events.push_back(step.event);
    }
  }
  return events;
}

// The text of a paste still open in `left`, as the stream hands it on when
// the paste times out: without a cut-off start of the end marker.
std::string OpenPasteText(std::string_view left) {
  std::string_view text = left.substr(kPasteStart.size());
  for (size_t n = std::min(text.size(), kPasteEnd.size() - 1); n > 0; --n) {
    if (kPasteEnd.starts_with(text.substr(text.size() - n))) {
      text.remove_suffix(n);
      break;
    }
  }
  return std::string(text);
}

// Takes the stream's pieces of the paste `whole` from `events` at `at`: they
// must join to it, each piece handed on while the paste was open no longer
// than the limit, none cut between CR and LF.
void MatchPieces(const std::vector<tui::InputEvent>& events, size_t& at, const std::string& whole,
                 size_t limit) {
  std::string joined;
  do {
    Check(at < events.size());
    const auto* piece = std::get_if<tui::PasteMsg>(&events[at++]);
    Check(piece != nullptr);
    if (!joined.empty()) Check(!(joined.back() == '\r' && piece->text.starts_with('\n')));
    joined += piece->text;
    Check(joined.size() == whole.size() || piece->text.size() <= limit);
  } while (joined.size() < whole.size());
  Check(joined == whole);
}

// The input stream, fed the same reads at one instant, then left silent.
void CheckStream(std::string_view bytes, const std::vector<size_t>& reads, size_t paste_limit,
                 const Decoding& whole) {
  tui::InputStream::Options options;
  options.paste_limit = paste_limit;
  tui::InputStream stream(options);
  const auto start = tui::InputStream::Clock::time_point{} + std::chrono::hours(1);
  std::vector<tui::InputEvent> events;
  size_t at = 0;
  for (size_t length : reads) {
    stream.Feed(bytes.substr(at, length), start, events);
    at += length;
  }
  stream.Expire(start + options.esc_timeout, events);
  stream.Expire(start + options.paste_timeout, events);
  Check(!stream.Deadline());

  std::vector<tui::InputEvent> expected = EventsOf(whole);
  if (!whole.left.empty()) expected.push_back(tui::PasteMsg{OpenPasteText(whole.left)});
  size_t next = 0;
  for (const tui::InputEvent& event : expected) {
    if (const auto* paste = std::get_if<tui::PasteMsg>(&event)) {
      MatchPieces(events, next, paste->text, paste_limit);
    } else {
      Check(next < events.size() && events[next++] == event);
    }
  }
  Check(next == events.size());
}

void TypeInto(tui::TextArea& area, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    std::visit(
        [&](auto&& event) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(event)>, std::monostate>) {
            area.Update(tui::Msg(event));
          }
        },
        step.event);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::vector<size_t> reads = Reads(bytes.size(), data[0]);
  const Decoding whole = DecodeInReads(bytes, {bytes.size()});
  const Decoding split = DecodeInReads(bytes, reads);
  Check(split.fed == whole.fed && split.flushed == whole.flushed && split.left == whole.left);
  // Only an unfinished paste may stay undecoded.
  Check(whole.left.empty() || whole.left.starts_with(kPasteStart));
  CheckStream(bytes, reads, 16 + data[1] % 64, whole);

  tui::TextArea area;
  area.SetCharLimit(256);  // each key lays the whole value out again
  area.SetWidth(20);
  area.SetHeight(3);
  area.Focus();
  TypeInto(area, whole.fed);
  TypeInto(area, whole.flushed);
  // The value never holds a control character other than line breaks.
  for (unsigned char c : area.Value()) Check(!((c < 0x20 && c != '\n') || c == 0x7f));
  (void)area.View();
  return 0;
}
