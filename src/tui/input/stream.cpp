// Input decoding over time (see stream.hpp).
#include "tui/input/stream.hpp"

#include <algorithm>
#include <utility>

namespace vantler::tui {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

void Emit(InputEvent event, std::vector<InputEvent>& out) {
  if (!std::holds_alternative<std::monostate>(event)) out.push_back(std::move(event));
}

// Where a piece of at most `limit` bytes may end in `text`: never inside a
// UTF-8 character, between CR and LF, or in what may be the start of the end
// marker at the tail.
size_t PieceEnd(std::string_view text, size_t limit) {
  size_t end = std::min(limit, text.size() - (kPasteEnd.size() - 1));
  for (int i = 0; i < 3 && end > 1 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80; ++i) {
    --end;
  }
  if (end > 1 && text[end - 1] == '\r' && text[end] == '\n') --end;
  return end;
}

// Length of the tail of `text` that is a proper start of the end marker.
size_t PartialMarker(std::string_view text) {
  for (size_t n = std::min(text.size(), kPasteEnd.size() - 1); n > 0; --n) {
    if (kPasteEnd.starts_with(text.substr(text.size() - n))) return n;
  }
  return 0;
}

}  // namespace

InputStream::InputStream(Options options) : options_(options) {
  options_.paste_limit = std::max<size_t>(options_.paste_limit, 16);
}

void InputStream::Feed(std::string_view bytes, Clock::time_point now,
                       std::vector<InputEvent>& out) {
  last_byte_ = now;
  if (!in_paste_) {
    pending_.append(bytes);
  } else if (!FeedPaste(bytes, out)) {
    return;
  }
  DecodePending(false, out);
}

void InputStream::Expire(Clock::time_point now, std::vector<InputEvent>& out) {
  if (in_paste_) {
    if (now - last_byte_ >= options_.paste_timeout) {
      const size_t partial = PartialMarker(paste_);
      if (partial > 0) paste_.erase(paste_.size() - partial);
      EndPaste(out);
      DecodePending(false, out);
    }
    return;
  }
  if (!pending_.empty() && now - last_byte_ >= options_.esc_timeout && !HeldForReport(now)) {
    DecodePending(true, out);
  }
}

std::optional<InputStream::Clock::time_point> InputStream::Deadline() const {
  if (in_paste_) return last_byte_ + options_.paste_timeout;
  if (pending_.empty()) return std::nullopt;
  const Clock::time_point timeout = last_byte_ + options_.esc_timeout;
  if (reports_until_ && PendingReportStart()) return std::max(timeout, *reports_until_);
  return timeout;
}

bool InputStream::PendingReportStart() const {
  // ESC, or ESC [ followed by parameter and intermediate bytes only.
  if (in_paste_ || pending_.empty() || pending_[0] != '\x1b') return false;
  if (pending_.size() == 1) return true;
  if (pending_[1] != '[') return false;
  return std::all_of(pending_.begin() + 2, pending_.end(),
                     [](char c) { return c >= 0x20 && c <= 0x3F; });
}

bool InputStream::HeldForReport(Clock::time_point now) const {
  return reports_until_ && now < *reports_until_ && PendingReportStart();
}

void InputStream::DecodePending(bool flush, std::vector<InputEvent>& out) {
  size_t offset = 0;
  while (offset < pending_.size() && !in_paste_) {
    const std::string_view rest = std::string_view(pending_).substr(offset);
    if (rest.starts_with(kPasteStart)) {
      in_paste_ = true;
      paste_.clear();
      const std::string tail(rest.substr(kPasteStart.size()));
      pending_.clear();
      offset = 0;
      if (!FeedPaste(tail, out)) return;
      continue;  // the marker came: pending_ holds what followed it
    }
    Decoded d = Decode(rest, flush);
    if (d.consumed == 0) break;
    offset += d.consumed;
    Emit(std::move(d.event), out);
  }
  pending_.erase(0, offset);
}

bool InputStream::FeedPaste(std::string_view bytes, std::vector<InputEvent>& out) {
  // Only the new bytes, and the few before them that may hold the marker's
  // start, are searched.
  const size_t from = paste_.size() - std::min(paste_.size(), kPasteEnd.size() - 1);
  paste_.append(bytes);
  const size_t end = paste_.find(kPasteEnd, from);
  if (end != std::string::npos) {
    std::string after = paste_.substr(end + kPasteEnd.size());
    paste_.resize(end);
    EndPaste(out);
    pending_ = std::move(after);
    return true;
  }
  while (paste_.size() > options_.paste_limit) {
    const size_t piece = PieceEnd(paste_, options_.paste_limit);
    out.push_back(PasteMsg{paste_.substr(0, piece)});
    paste_.erase(0, piece);
    split_ = true;
  }
  return false;
}

void InputStream::EndPaste(std::vector<InputEvent>& out) {
  // An empty paste is an event; an empty rest of a paste given in pieces is not.
  if (!paste_.empty() || !split_) out.push_back(PasteMsg{std::move(paste_)});
  paste_.clear();
  in_paste_ = false;
  split_ = false;
}

}  // namespace vantler::tui
