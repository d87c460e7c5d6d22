// The bounded request-head reader of the login callback server.
#include "auth/request_head.hpp"

#include "text/ascii.hpp"

namespace vantler::auth {

namespace {

// A "token" character of the HTTP grammar (method and field names).
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool HasControl(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for controls below 0x20;
    // the cast keeps UTF-8 text acceptable.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return true;
  }
  return false;
}

// "METHOD SP target SP HTTP/1.x"
bool ReadRequestLine(std::string_view line, RequestHead& head) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(' ', first + 1);
  // Exactly two blanks are allowed, so a doubled blank, as in "GET  /callback HTTP/1.1", is
  // refused as a third one.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!IsToken(method) || target.empty() || target.front() != '/' || HasControl(target)) {
    return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  head.method = method;
  head.target = target;
  head.version = version;
  return true;
}

bool ReadField(std::string_view line, RequestHead& head) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  // The name is not trimmed, so "Host : x" and a continuation line starting with a blank both fail
  // here; an empty value is accepted.
  if (!IsToken(name) || HasControl(value)) return false;
  head.fields.emplace_back(name, value);
  return true;
}

}  // namespace

// The views point into `fields`, so they are valid only while this head lives and its fields stay
// unchanged.
std::vector<std::string_view> RequestHead::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [field, value] : fields) {
    if (text::EqualsNoCase(field, name)) values.emplace_back(value);
  }
  return values;
}

HeadState HeadReader::Feed(std::string_view bytes) {
  while (parse_.state == HeadState::kIncomplete && !bytes.empty()) {
    const size_t end = bytes.find('\n');
    const size_t line_limit = first_line_ ? limits_.request_line : limits_.header_line;
    if (end == std::string_view::npos) {
      // An unfinished line: too large once it cannot end within its limit.
      line_.append(bytes);
      fed_ += bytes.size();
      // The extra byte leaves room for a CR whose LF has not arrived: with a limit of 8192, 8193
      // held bytes may still end in time, 8194 cannot.
      if (line_.size() > line_limit + 1 || fed_ > limits_.head) parse_.state = HeadState::kTooLarge;
      return parse_.state;
    }
    line_.append(bytes.substr(0, end));
    fed_ += end + 1;
    // Counted before the CR is dropped, plus one for the LF: "Host: a\r\n" adds 9 bytes.
    head_bytes_ += line_.size() + 1;
    bytes.remove_prefix(end + 1);
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > line_limit || head_bytes_ > limits_.head) {
      parse_.state = HeadState::kTooLarge;
    } else {
      TakeLine(line);
    }
    // `line` is a view of this buffer, so it may be cleared only after TakeLine has copied what it
    // needs.
    line_.clear();
  }
  // Bytes left after a final state are counted but not read, which makes fed() - consumed() the
  // size of the body part received so far.
  fed_ += bytes.size();
  return parse_.state;
}

void HeadReader::TakeLine(std::string_view line) {
  if (first_line_) {
    first_line_ = false;
    // An empty first line also lands here and is malformed, not the end of a head.
    if (!ReadRequestLine(line, parse_.head)) parse_.state = HeadState::kMalformed;
  } else if (line.empty()) {
    parse_.state = HeadState::kComplete;
    parse_.consumed = head_bytes_;
  } else if (parse_.head.fields.size() >= limits_.fields) {
    // The empty line is tested before the count, so a head with exactly 64 fields can still
    // complete; the 65th field ends it.
    parse_.state = HeadState::kTooLarge;
  } else if (!ReadField(line, parse_.head)) {
    parse_.state = HeadState::kMalformed;
  }
  if (parse_.state == HeadState::kMalformed) parse_.head = {};
}

HeadParse ParseRequestHead(std::string_view received, const HeadLimits& limits) {
  HeadReader reader(limits);
  reader.Feed(received);
  // The reader is local and result() returns a reference into it, so the parse is moved out. Input
  // without an empty line comes back as kIncomplete unless a limit or a malformed line ended it
  // earlier.
  return std::move(reader.result());
}

}  // namespace vantler::auth
