// The libcurl side of an exchange. Every call takes a (multi, easy) handle
// pair from a pool, runs the transfer on the multi handle in short polls so
// that a cancelled Context ends it within kPollInterval, and puts the pair
// back (the multi handle keeps the connection cache). Options are set afresh
// for each call; nothing of one call leaks into the next.
#include "client/http.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "client/url.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/trim.hpp"

namespace vantler::client::detail {

namespace {

constexpr int kPollIntervalMs = 20;
// Limits only the idle pairs, not the calls in flight: Take makes a new pair whenever none is
// idle. With eight already waiting, a ninth that comes back is destroyed together with its
// connections.
constexpr size_t kMaxIdleHandles = 8;
// A long because curl_easy_setopt is variadic and reads this option's argument as a long; an int
// here could be misread.
constexpr long kMaxRedirects = 10;
// Reply and error bodies beyond this are refused, not held in memory.
constexpr size_t kMaxBodyBytes = size_t{64} << 20;

// A plain copyable pair that frees nothing itself. Whoever took it from the pool must give it back
// or clean it up, and either pointer may be null when libcurl could not create that handle.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// Keeps idle pairs for reuse. The mutex guards only the vector; handles are created and destroyed
// outside it, so a slow cleanup does not hold up other calls.
class HandlePool {
 public:
  Handles Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        // The pair returned last goes out first, as its cached connections are the likeliest to be
        // still open.
        const Handles handles = idle_.back();
        idle_.pop_back();
        return handles;
      }
    }
    return Handles{curl_multi_init(), curl_easy_init()};
  }

  void Give(Handles handles) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handles);
        return;
      }
    }
    // Reached only when the idle list is full. The easy handle must already be off the multi
    // handle, which Run sees to before it returns.
    curl_easy_cleanup(handles.easy);
    curl_multi_cleanup(handles.multi);
  }

 private:
  std::mutex mutex_;
  std::vector<Handles> idle_;
};

// PooledHandles reaches the pool only through here, so curl_global_init has run once, whichever
// thread comes first, before a handle is made.
HandlePool& Pool() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // Never destroyed: calls may still run on abandoned threads at exit.
  static auto* pool = new HandlePool;
  return *pool;
}

// Returns the pair to the pool on every way out.
class PooledHandles {
 public:
  PooledHandles() : handles_(Pool().Take()) {}
  ~PooledHandles() {
    if (handles_.easy != nullptr && handles_.multi != nullptr) {
      Pool().Give(handles_);
    } else {
      // An incomplete pair is freed instead of pooled, so idle_ holds only pairs with both handles
      // and Take can hand them out unchecked.
      if (handles_.easy != nullptr) curl_easy_cleanup(handles_.easy);
      if (handles_.multi != nullptr) curl_multi_cleanup(handles_.multi);
    }
  }
  PooledHandles(const PooledHandles&) = delete;
  PooledHandles& operator=(const PooledHandles&) = delete;

  bool ok() const { return handles_.easy != nullptr && handles_.multi != nullptr; }
  CURL* easy() const { return handles_.easy; }
  CURLM* multi() const { return handles_.multi; }

 private:
  Handles handles_;
};

// Owns the list given to CURLOPT_HTTPHEADER. libcurl keeps the pointer without copying the list,
// so this object must outlive the transfer.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  bool Append(const std::string& line) {
    // A failed append returns null and leaves the old list intact. Assigning the result straight
    // to list_ would lose that list. The text itself is copied, so `line` may be a temporary.
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What the two callbacks record and Perform reads once Run is over. libcurl reports a stop asked
// for by a callback as a plain write error; closed_unread and body_too_large tell which stop it
// was. headers_done decides whether a failure belongs to the connection or to the body.
struct Transfer {
  const HttpRequest* request;
  CURL* easy;
  HttpReply reply;
  bool headers_done = false;
  bool closed_unread = false;
  bool body_too_large = false;
};

// Blanks before a header's name or value; blanks and the line end after.
std::string_view TrimBlanks(std::string_view s) {
  return text::TrimEnd(text::TrimStart(s, " \t"), " \t\r\n");
}

// libcurl calls this once for each header line, including the status line and the blank line that
// closes a block. The data has no terminating NUL, hence the views with a length. Returning
// anything but `total` aborts the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t total = size * count;
  const std::string_view line = TrimBlanks(std::string_view(data, total));
  // A status line starts the reply afresh, so after a 302 followed by a 200 only the headers of
  // the 200 remain.
  if (std::string_view(data, total).starts_with("HTTP/")) {  // a new response (redirect, 1xx)
    transfer->reply.headers.clear();
    transfer->reply.body.clear();
    transfer->headers_done = false;
    return total;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx block also ends in a blank line, but the real reply is still to come, so it
    // must not set headers_done. A redirect does set it, until the next status line clears it
    // again.
    if (status >= 200) {
      transfer->headers_done = true;
      transfer->reply.status = status;
      // Other statuses read on, so an error reply still delivers its body. The 0 returned here
      // makes libcurl end with CURLE_WRITE_ERROR, which Perform accepts as success when
      // closed_unread is set.
      if (status == 200 && transfer->request->close_ok_reply_unread) {
        transfer->closed_unread = true;
        return 0;  // ends the transfer before any of the body is read
      }
    }
    return total;
  }
  // Only the first colon separates, so "X-Time: 10:30" gives "X-Time" and "10:30". A line without
  // a colon is skipped but still counts as consumed.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  transfer->reply.headers.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                                       std::string(TrimBlanks(line.substr(colon + 1))));
  return total;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // The bytes arrive already unpacked from gzip, so the limit holds for the size in memory, not
  // the size on the wire. A body of exactly 67108864 bytes still passes. The check precedes the
  // append, so the string never grows past the limit.
  if (transfer->reply.body.size() + size * count > kMaxBodyBytes) {
    transfer->body_too_large = true;
    return 0;  // ends the transfer
  }
  transfer->reply.body.append(data, size * count);
  return size * count;
}

bool ValidHeaderValue(std::string_view value) {
  for (const char c : value) {
    // As a signed char, bytes from 0x80 up would be negative and fail the comparison below;
    // unsigned, they pass. CR and LF are refused because they would end the header line early and
    // start another.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// Hosts that are never reached through a proxy, added to the user's list.
std::string NoProxyList() {
  const char* user = std::getenv("no_proxy");
  if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
  std::string list = user != nullptr ? user : "";
  // libcurl takes "*" as "no proxy for any host" only when it stands alone, so nothing may be
  // appended to it.
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

const std::string& DefaultUserAgent() {
  static const std::string agent =
      std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  return agent;
}

std::string CurlText(CURLcode code, const char* error_buffer) {
  // The buffer holds the detail of this very transfer. Perform zeroes it beforehand, so an empty
  // first byte means libcurl wrote nothing and the general text for the code has to do.
  return core::LowerFirstLetter(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
}

// The cause of a failure before the reply's headers were in.
core::Error ConnectFailure(CURLcode code, CURL* easy, const RequestURL& url,
                           const char* error_buffer) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return core::Error(
          "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
          core::ErrorKind::kTimeout);
    case CURLE_COULDNT_RESOLVE_HOST:
      return core::Error("dial tcp: lookup " + url.hostname + ": no such host");
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      char* ip = nullptr;
      long port = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
      // Without a system error there is no reason to name after "connect:", so libcurl's own text
      // is used below the switch.
      if (os_errno == 0) break;
      std::string address = ip != nullptr && *ip != '\0' ? ip : url.hostname;
      // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port
      // 8080 reads "[::1]:8080".
      if (address.find(':') != std::string::npos) address = "[" + address + "]";
      // The port libcurl used comes first, then the one written in the URL, then the default of
      // the scheme.
      std::string port_text = port != 0 ? std::to_string(port) : url.port;
      if (port_text.empty()) port_text = url.scheme == "https" ? "443" : "80";
      return core::Error("dial tcp " + address + ":" + port_text +
                             ": connect: " + core::SystemReason(static_cast<int>(os_errno)),
                         core::ErrorKind::kSystem, static_cast<int>(os_errno));
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return core::Error("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    case CURLE_GOT_NOTHING:
      return core::Error("EOF");
    default:
      break;
  }
  return core::Error(CurlText(code, error_buffer));
}

// The cause of a failure while the body was being read.
core::Error BodyFailure(CURLcode code, const char* error_buffer) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return core::Error(
          "context deadline exceeded (Client.Timeout or context cancellation while reading body)",
          core::ErrorKind::kTimeout);
    // A body shorter than announced and a connection that broke while receiving both mean that the
    // reply was cut short.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
      return core::Error("unexpected EOF");
    case CURLE_BAD_CONTENT_ENCODING:
      return core::Error("gzip: invalid header");
    default:
      return core::Error(CurlText(code, error_buffer));
  }
}

bool SetOptions(CURL* easy, const HttpRequest& request, const std::string& wire_url, bool https,
                const std::string& no_proxy, std::chrono::milliseconds timeout,
                const HeaderList& headers, Transfer& transfer, char* error_buffer) {
  bool ok = true;
  // After the first failure the remaining options are skipped and `ok` stays false. The value goes
  // through a variadic call without conversion, so each argument must already have the type
  // libcurl expects: 1L, not 1, and curl_off_t for the _LARGE options.
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, wire_url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves https for plain http, where the conversation
  // would be resent in clear text.
  set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &transfer);
  // libcurl does not copy POSTFIELDS, so the body's bytes must live until the transfer is over.
  // The explicit size is needed because a string_view need not end in a NUL.
  if (request.body) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (request.send_default_user_agent) set(CURLOPT_USERAGENT, DefaultUserAgent().c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  return ok;
}

bool BuildHeaders(const HttpRequest& request, HeaderList& list) {
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    const std::string_view trimmed = TrimBlanks(value);
    // "Name;" is how libcurl sends a header with an empty value.
    const std::string line = trimmed.empty() ? name + ";" : name + ": " + std::string(trimmed);
    if (!list.Append(line)) return false;
    has_accept = has_accept || name == "Accept";
  }
  // libcurl would add "Accept: */*" and, for a body, "Expect: 100-continue".
  if (!has_accept && !list.Append("Accept:")) return false;
  // A name with a colon and no value removes the header, unlike the "Name;" form above. Without
  // "Expect:" libcurl could hold a body back while it waits for a 100 reply.
  return list.Append("Expect:");
}

// Runs the transfer until it ends or the context is cancelled. Returns
// nullopt on cancellation.
std::optional<CURLcode> Run(CURLM* multi, CURL* easy, const Context& context) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  // Stands unless a completion message replaces it, so a failing multi handle comes out as an
  // error and nullopt is left to mean cancellation alone.
  std::optional<CURLcode> result = CURLE_FAILED_INIT;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    // Only one easy handle is attached, so zero running means this transfer has ended; its result
    // code waits in the message queue.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    // Looked at only while the transfer is still running: one that finished in the same round
    // keeps its result even if the context was cancelled meanwhile.
    if (context.cancelled()) {
      result = std::nullopt;
      break;
    }
    // Returns early on socket activity and otherwise after 20 ms, so cancellation is noticed even
    // when the server stays silent.
    curl_multi_poll(multi, nullptr, 0, kPollIntervalMs, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace

// Checks the request before taking any handle, then sets up, runs and sorts the outcome. A failure
// before the final headers gives a failed Result. One during the body gives a successful Result
// with body_error set, so callers must look at that field too. An oversized body or a failed
// redirect fails the call even though headers had arrived.
core::Result<HttpReply> Perform(const Context& context, const HttpRequest& request,
                                std::chrono::milliseconds timeout) {
  auto url = ParseRequestURL(request.url);
  if (!url) return core::Fail(url.error());
  // Turns "POST" into "Post" for the error prefix. The method must not be empty, as substr(1)
  // would then throw.
  const std::string operation =
      std::string(request.method.substr(0, 1)) + text::AsciiLower(request.method.substr(1));
  const std::string prefix = operation + " " + text::QuoteLiteral(RedactURL(request.url, *url));
  const auto fail = [&](core::Error cause) {
    return core::Fail(core::Error::Wrap(prefix, std::move(cause)));
  };

  for (const auto& [name, value] : request.headers) {
    if (!ValidHeaderValue(value)) {
      return fail(
          core::Error("net/http: invalid header field value for " + text::QuoteLiteral(name)));
    }
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return fail(core::Error("unsupported protocol scheme " + text::QuoteLiteral(url->scheme)));
  }
  if (url->host.empty()) return fail(core::Error("http: no Host in request URL"));
  if (context.cancelled()) {
    return fail(core::Error("context canceled", core::ErrorKind::kCancelled));
  }

  PooledHandles handles;
  HeaderList headers;
  if (!handles.ok() || !BuildHeaders(request, headers)) {
    return fail(core::Error("cannot allocate an HTTP handle"));
  }
  // Puts a reused handle back to default options but keeps its live connections. SetOptions sets
  // some options only conditionally, so without this an earlier call's user agent would carry
  // over.
  curl_easy_reset(handles.easy());
  Transfer transfer{&request, handles.easy(), {}, false, false};
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string wire_url = WireURL(request.url);
  const std::string no_proxy = NoProxyList();
  if (!SetOptions(handles.easy(), request, wire_url, url->scheme == "https", no_proxy, timeout,
                  headers, transfer, error_buffer)) {
    return fail(core::Error("cannot set up the HTTP handle"));
  }

  const std::optional<CURLcode> result = Run(handles.multi(), handles.easy(), context);
  std::optional<core::Error> cause;
  // Must come before the general sorting below, which would see a write error after the headers
  // and return the truncated body with a body_error. The flag comes from the count in OnBody, the
  // code from libcurl's own size limit.
  if (transfer.body_too_large || result == CURLE_FILESIZE_EXCEEDED) {
    curl_easy_reset(handles.easy());
    return fail(core::Error("reply body larger than the limit of 64 MB"));
  }
  if (result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_UNSUPPORTED_PROTOCOL) {
    // The last redirect's headers are in, but it is the redirect that failed.
    const bool to_http = result == CURLE_UNSUPPORTED_PROTOCOL && url->scheme == "https";
    // ConnectFailure reads details from the handle and the buffer, so the cause is built before
    // the reset.
    core::Error redirect = to_http ? core::Error("refused a redirect from https to http")
                                   : ConnectFailure(*result, handles.easy(), *url, error_buffer);
    curl_easy_reset(handles.easy());
    return fail(std::move(redirect));
  }
  // Cancellation while the body is arriving also ends up in body_error, beside the bytes received
  // so far.
  if (!result) {
    cause = core::Error("context canceled", core::ErrorKind::kCancelled);
  } else if (*result != CURLE_OK && !(transfer.closed_unread && *result == CURLE_WRITE_ERROR)) {
    cause = transfer.headers_done ? BodyFailure(*result, error_buffer)
                                  : ConnectFailure(*result, handles.easy(), *url, error_buffer);
  }
  // The handle must not point at this frame's buffers once it is back in the pool.
  curl_easy_reset(handles.easy());
  if (!cause) return std::move(transfer.reply);
  if (!transfer.headers_done) return fail(std::move(*cause));
  transfer.reply.body_error = std::move(cause);
  return std::move(transfer.reply);
}

}  // namespace vantler::client::detail
