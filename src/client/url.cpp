// Request URL checks: scheme, authority (user info, host, port), percent
// escapes of host, path and fragment, in the order and with the texts of
// the common URL parsers.
#include "client/url.hpp"

#include <optional>

#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace vantler::client::detail {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using text::HexDigitValue;
using text::IsAsciiDigit;
bool IsHex(char c) { return HexDigitValue(c) >= 0; }

// An empty scheme means that none was found; rest is then the whole URL, otherwise what follows
// the first colon. Both are views into the caller's text.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

std::optional<SchemeSplit> SplitScheme(std::string_view url, std::string& error) {
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (IsAlpha(c)) continue;
    if (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, url};
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        error = "missing protocol scheme";
        return std::nullopt;
      }
      return SchemeSplit{url.substr(0, i), url.substr(i + 1)};
    }
    return SchemeSplit{{}, url};
  }
  return SchemeSplit{{}, url};
}

std::string EscapeError(std::string_view s, size_t i) {
  return "invalid URL escape " + text::QuoteLiteral(s.substr(i, 3));
}

bool IsOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Characters that may stand unescaped in a host name.
bool AllowedInHost(char c) {
  // Colon and square brackets belong here because ParseAuthority checks the host together with its
  // port and IPv6 brackets.
  return IsAlpha(c) || IsAsciiDigit(c) || IsOneOf(c, "-_.~!$&'()*+,;=:[]<>\"");
}

// Checks the percent escapes of a component (and, for a host, its
// characters). Returns an error text or "".
std::string CheckEscapes(std::string_view s, bool is_host) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return EscapeError(s, i);
      // In a host only bytes above 0x7F may be escaped, and %25 (a zone's "%").
      if (is_host && HexDigitValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        // "%41" ends here: its first digit, 4, is below 8, so the byte is under 0x80.
        return EscapeError(s, i);
      }
      i += 2;
      continue;
    }
    // Raw bytes from 0x80 up pass, so a UTF-8 host name is accepted unescaped; WireURL is what
    // escapes them.
    if (is_host && static_cast<unsigned char>(c) < 0x80 && !AllowedInHost(c)) {
      return "invalid character " + text::QuoteLiteral(s.substr(i, 1)) + " in host name";
    }
  }
  return {};
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    // '@' may occur because ParseAuthority splits at the last one; '%' is let through here and its
    // digits are left to CheckEscapes.
    if (!IsAlpha(c) && !IsAsciiDigit(c) && !IsOneOf(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

// Host (with port) of an authority; fills `parsed` or returns an error text.
std::string ParseAuthority(std::string_view authority, RequestURL& parsed) {
  // The order of the checks decides which error is reported when several apply: port, then host
  // characters, then user info.
  const size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view hostname = host;
  std::string_view port;
  if (host.starts_with("[")) {
    // "[::1]:8080" gives hostname "::1" and port "8080"; the port is sought only after the closing
    // bracket, so the address's own colons do not count.
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return "invalid port " + text::QuoteLiteral(colon_port) + " after host";
    }
    hostname = host.substr(1, close - 1);
    port = colon_port.empty() ? colon_port : colon_port.substr(1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return "invalid port " + text::QuoteLiteral(colon_port) + " after host";
    }
    hostname = host.substr(0, colon);
    port = colon_port.substr(1);
  }
  if (std::string error = CheckEscapes(host, /*is_host=*/true); !error.empty()) return error;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo)) return "net/url: invalid userinfo";
    if (std::string error = CheckEscapes(userinfo, false); !error.empty()) return error;
    // An empty password counts too: "user:@h" sets the flag, and RedactURL goes by it.
    parsed.has_password = userinfo.find(':') != std::string_view::npos;
  }
  parsed.host = host;
  parsed.hostname = hostname;
  parsed.port = port;
  return {};
}

std::string ParseWithoutFragment(std::string_view url, RequestURL& parsed) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "net/url: invalid control character in URL";
    }
  }
  std::string error;
  const auto split = SplitScheme(url, error);
  if (!split) return error;
  parsed.scheme = text::AsciiLower(split->scheme);
  std::string_view rest = split->rest;
  // Both branches drop everything from the first '?', so the escapes of a query are not checked.
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (const size_t query = rest.find('?'); query != std::string_view::npos) {
    rest = rest.substr(0, query);
  }
  if (!rest.starts_with('/')) {
    // Returns before any authority is read, so "localhost:8080/x" passes with scheme "localhost"
    // and no host filled in.
    if (!parsed.scheme.empty()) return {};  // opaque: "mailto:x"
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return "first path segment in URL cannot contain colon";
    }
  }
  if ((!parsed.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    // Cleared first, so that "//h" with no further slash leaves an empty path to check.
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (std::string failure = ParseAuthority(authority, parsed); !failure.empty()) return failure;
  }
  return CheckEscapes(rest, /*is_host=*/false);
}

}  // namespace

core::Result<RequestURL> ParseRequestURL(std::string_view url) {
  const size_t hash = url.find('#');
  const std::string_view without_fragment = url.substr(0, hash);
  RequestURL parsed;
  // The part before '#' is checked first, and its errors quote the URL without the fragment; a
  // fragment error quotes all of it.
  if (std::string error = ParseWithoutFragment(without_fragment, parsed); !error.empty()) {
    return core::Fail("parse " + text::QuoteLiteral(without_fragment) + ": " + error);
  }
  if (hash != std::string_view::npos) {
    if (std::string error = CheckEscapes(url.substr(hash + 1), false); !error.empty()) {
      return core::Fail("parse " + text::QuoteLiteral(url) + ": " + error);
    }
  }
  return parsed;
}

std::string RedactURL(std::string_view url, const RequestURL& parsed) {
  std::string out(url);
  if (const size_t colon = out.find(':'); !parsed.scheme.empty() && colon != std::string::npos) {
    out.replace(0, colon, parsed.scheme);
  }
  if (!parsed.has_password) return out;
  const size_t start = out.find("//");
  const size_t at = out.find('@', start);
  const size_t colon = out.find(':', start + 2);
  if (start != std::string::npos && at != std::string::npos && colon < at) {
    out.replace(colon + 1, at - colon - 1, "***");
  }
  return out;
}

std::string WireURL(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  url = url.substr(0, url.find('#'));
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // '%' is copied as it is, so "%20" is not escaped twice. Byte 0xC3 becomes "%C3": its high
    // four bits give index 12, its low four index 3.
    if (byte == ' ' || byte >= 0x80) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vantler::client::detail
