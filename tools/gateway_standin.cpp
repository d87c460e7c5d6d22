// A local stand-in for the model gateway, for the end-to-end tests and the
// demo. It listens on 127.0.0.1 only and answers the three addresses that the
// client uses:
//   POST /v1/chat/completions   a short reply echoing the last user message,
//                               with the five route-trace headers; strategy,
//                               tier, model, cost and latency vary per reply
//   GET  /api/v1/account/balance  the account record
//   GET  /cli/login?callback=URL  redirects the browser to the (loopback)
//                               callback with a demo token and e-mail
// Options script failures for tests (status, body, delay, missing headers),
// replace the generated replies with texts from a file (benchmarks), and
// record every request as one JSON line to a file.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Parses the command line, opens the optional record file, loads the optional reply texts, binds a
// loopback port, prints it and then serves until the server stops. Gateway's handlers record a
// request first and answer it afterwards. The chat counter numbers the requests and so selects the
// reply, the route and the cost; the counter and the summed costs then feed the account record.
// Handlers run on the server's worker threads, so the counters are atomic and the record file has
// a mutex.
struct Options {
  int port = 0;
  int status = 200;  // of chat replies
  // Optional rather than an empty string, so that --body "" still counts as a scripted body.
  std::optional<std::string> body;
  int fail_count = -1;  // chat requests answered with `status`; -1: all
  int balance_status = 200;
  int delay_ms = 0;
  bool trace_headers = true;
  // Empty turns recording off.
  std::string record_path;
  std::string replies_path;
};

void PrintUsage() {
  std::fputs(
      "usage: vantler-gateway-standin [--port N] [--status N] [--body TEXT] [--fail-count N]\n"
      "         [--balance-status N] [--delay-ms N] [--no-trace-headers] [--record FILE]\n"
      "         [--replies FILE]\n"
      "  --port N            port on 127.0.0.1; 0 picks a free one (printed first on stdout)\n"
      "  --status N          status of chat replies (default 200)\n"
      "  --body TEXT         body of chat replies instead of the generated one\n"
      "  --fail-count N      only the first N chat requests get --status/--body\n"
      "  --balance-status N  status of the balance reply; other than 200 sends plain text\n"
      "  --delay-ms N        wait before answering a chat request\n"
      "  --no-trace-headers  leave out the route-trace headers\n"
      "  --record FILE       append every request to FILE as one JSON line\n"
      "  --replies FILE      chat reply N is text N of FILE (a JSON list of texts, cycled);\n"
      "                      the request body is then not read beyond its size\n",
      stderr);
}

// Gives nullopt for an unknown option, a missing value or a malformed number, and main then prints
// the usage. When an option is repeated, the last value wins.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value it returns, so the loop does not read that value as an option. It
    // must be called at most once per option.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto number = [&](int& out) {
      auto v = value();
      if (!v) return false;
      char* end = nullptr;
      const long n = std::strtol(v->c_str(), &end, 10);
      // The whole text has to be a number: "80x" stops at the x and an empty text converts
      // nothing, and both fail with the target left unchanged.
      if (end == v->c_str() || *end != '\0') return false;
      out = static_cast<int>(n);
      return true;
    };
    bool ok = true;
    if (arg == "--port") {
      ok = number(o.port);
    } else if (arg == "--status") {
      ok = number(o.status);
    } else if (arg == "--fail-count") {
      ok = number(o.fail_count);
    } else if (arg == "--balance-status") {
      ok = number(o.balance_status);
    } else if (arg == "--delay-ms") {
      ok = number(o.delay_ms);
    } else if (arg == "--body") {
      o.body = value();
      ok = o.body.has_value();
    } else if (arg == "--record") {
      auto v = value();
      ok = v.has_value();
      if (ok) o.record_path = *v;
    } else if (arg == "--replies") {
      auto v = value();
      ok = v.has_value();
      if (ok) o.replies_path = *v;
    } else if (arg == "--no-trace-headers") {
      o.trace_headers = false;
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return o;
}

// Appends requests as JSON lines, flushed at once so tests can read them.
class Recorder {
 public:
  explicit Recorder(const std::string& path) {
    // Append mode keeps the lines of earlier runs.
    if (!path.empty()) out_.open(path, std::ios::app | std::ios::binary);
  }
  // Having no path is fine, since recording is then not wanted; only a path that could not be
  // opened counts as a failure.
  bool ok(const std::string& path) const { return path.empty() || out_.is_open(); }

  void Record(const httplib::Request& req) {
    if (!out_.is_open()) return;
    Json headers = Json::array();
    for (const auto& [name, value] : req.headers) {
      // The library adds the peer's addresses as pseudo headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      // Pairs in a list, not an object, because a header name may occur more than once and an
      // object would keep just one of them.
      headers.push_back(Json::array({name, value}));
    }
    // The ordered JSON type writes the keys in the order given here.
    Json line = {{"method", req.method},
                 {"path", req.path},
                 {"target", req.target},
                 {"headers", headers},
                 {"body", req.body}};
    // The line is built before locking, so threads wait only for the write itself, and lines from
    // parallel requests cannot mix.
    std::lock_guard lock(mu_);
    // Line breaks inside a body are escaped, which keeps each request on one line. The replace
    // handler substitutes bytes that are not valid UTF-8, where the default would throw.
    out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out_.flush();
  }

 private:
  std::mutex mu_;
  std::ofstream out_;
};

// Points at string literals, so a copy stays valid for the whole run.
struct RouteChoice {
  const char* strategy;
  const char* tier;
  const char* model;
};

// Cycles through every strategy and tier so that the trace bar shows each
// of its colours within a few replies.
RouteChoice RouteFor(int n) {
  static const char* const kStrategies[] = {"smart", "arbitrage", "pure"};
  static const char* const kTiers[] = {"L1", "L2", "L3", "L2"};
  static const char* const kModels[] = {"vantler-lite-1", "vantler-pro-2", "vantler-max-3",
                                        "vantler-code-2"};
  // Request 5 gets strategy 5 % 3 = 2, "pure", and tier and model 5 % 4 = 1, "L2" and
  // "vantler-pro-2". Tier and model share an index and so stay paired; the full combination
  // repeats after 12 requests. n must not be negative.
  return {kStrategies[n % 3], kTiers[n % 4], kModels[n % 4]};
}

class Gateway {
 public:
  explicit Gateway(Options options) : opt_(std::move(options)), recorder_(opt_.record_path) {}

  bool RecorderOk() const { return recorder_.ok(opt_.record_path); }

  // Reads the texts of --replies; false when the file is not a list of texts.
  bool LoadReplies() {
    if (opt_.replies_path.empty()) return true;
    std::ifstream in(opt_.replies_path, std::ios::binary);
    // With exceptions off, a file that is missing or malformed gives a discarded value, which the
    // array test below rejects.
    Json list = Json::parse(in, nullptr, false);
    // An empty list is refused because Chat takes the request number modulo the list's size.
    if (!list.is_array() || list.empty()) return false;
    for (const auto& text : list) {
      if (!text.is_string()) return false;
      replies_.push_back(text.get<std::string>());
    }
    return true;
  }

  // The handlers keep a pointer to this object, so it has to outlive the server's listening.
  void Install(httplib::Server& server) {
    server.Post("/v1/chat/completions",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // Recorded before the answer is made, so a test that has its reply can already
                  // find the request in the file.
                  recorder_.Record(req);
                  Chat(req, res);
                });
    server.Get("/api/v1/account/balance",
               [this](const httplib::Request& req, httplib::Response& res) {
                 recorder_.Record(req);
                 Balance(res);
               });
    server.Get("/cli/login", [this](const httplib::Request& req, httplib::Response& res) {
      recorder_.Record(req);
      Login(req, res);
    });
    server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Addresses without a handler are recorded here. The 400 and 401 replies of the handlers
      // pass through as well, but those requests are already in the file.
      if (res.status == 404) recorder_.Record(req);
    });
  }

 private:
  // The checks run in a fixed order: delay, token, scripted reply, text from the file, generated
  // reply. A missing token therefore gives 401 even when another status is scripted.
  void Chat(const httplib::Request& req, httplib::Response& res) {
    // Takes the value before the increment, so the first request is number 0. Refused and failed
    // requests use up a number too.
    const int n = chats_.fetch_add(1);
    if (opt_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt_.delay_ms));
    // A missing header reads as an empty text, and "Bearer " alone is 7 characters long; both are
    // too short and get 401.
    if (req.get_header_value("Authorization").size() <= std::string("Bearer ").size()) {
      res.status = 401;
      res.set_content(R"({"error":{"message":"missing bearer token"}})", "application/json");
      return;
    }
    // With --fail-count 2, requests 0 and 1 are scripted and request 2 is answered normally.
    const bool scripted = opt_.fail_count < 0 || n < opt_.fail_count;
    // Status 200 without a body scripts nothing, so such requests go on to the normal replies.
    if (scripted && (opt_.status != 200 || opt_.body)) {
      res.status = opt_.status;
      res.set_content(opt_.body.value_or("upstream model failed"), "application/json");
      // Scripted failures carry no trace and cost nothing; a scripted 200 is treated like a real
      // reply.
      if (opt_.status == 200) AddTrace(res, n, false);
      return;
    }
    if (!replies_.empty()) {
      // A benchmark's long conversation: reading megabytes of history on
      // every request would make the stand-in the slow side.
      const bool pure = req.body.find(R"("pure_mode":true)") != std::string::npos;
      // The model is left empty because the request is not parsed on this path. With three texts,
      // request 4 gets the second one, as 4 % 3 = 1.
      Reply(res, n, "", replies_[static_cast<size_t>(n) % replies_.size()]);
      AddTrace(res, n, pure);
      return;
    }
    // Malformed JSON gives a discarded value instead of an exception and is answered with 400
    // below.
    Json request = Json::parse(req.body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      res.status = 400;
      res.set_content(R"({"error":{"message":"body is not JSON"}})", "application/json");
      return;
    }
    const bool pure = request.value("/vantler/pure_mode"_json_pointer, false);
    Reply(res, n, request.value("model", ""), ReplyText(request, n));
    AddTrace(res, n, pure);
  }

  static void Reply(httplib::Response& res, int n, const std::string& model,
                    const std::string& reply) {
    // The id counts from 1 while n counts from 0. The token figures are made up but add up: 12 +
    // 24 = 36 for request 0.
    Json body = {
        {"id", "chatcmpl-standin-" + std::to_string(n + 1)},
        {"object", "chat.completion"},
        {"model", model},
        {"choices", Json::array({{{"index", 0},
                                  {"message", {{"role", "assistant"}, {"content", reply}}},
                                  {"finish_reason", "stop"}}})},
        {"usage",
         {{"prompt_tokens", 12 + n}, {"completion_tokens", 24}, {"total_tokens", 36 + n}}}};
    res.status = 200;
    // ReplyText may cut a character in half; the replace handler turns the remains into a
    // replacement character instead of throwing.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  }

  static std::string ReplyText(const Json& request, int n) {
    std::string last;
    if (request.contains("messages") && request["messages"].is_array()) {
      for (const auto& m : request["messages"]) {
        // Each user message overwrites the one before, so the last one remains.
        if (m.is_object() && m.value("role", "") == "user") last = m.value("content", "");
      }
    }
    // The limit counts bytes: in Chinese text of three bytes a character, 200 bytes are 66
    // characters and two bytes of the next.
    if (last.size() > 200) last = last.substr(0, 200) + "…";
    return "收到: " + last + "\n这是本地网关替身的第 " + std::to_string(n + 1) + " 个回答。";
  }

  void AddTrace(httplib::Response& res, int n, bool pure) {
    // Without the headers nothing is added to the spending either, so the balance stays as it is.
    if (!opt_.trace_headers) return;
    const RouteChoice route = RouteFor(n);
    // A pure request overrides the strategy only; tier and model still follow the cycle.
    res.set_header("X-Route-Strategy", pure ? "pure" : route.strategy);
    res.set_header("X-Route-Tier", route.tier);
    res.set_header("X-Actual-Model", route.model);
    // In hundredths of a cent: request 0 costs 1200, request 1 costs 1200 + 3456 x 7 = 25392.
    // Since 7 and 11 share no factor, 11 successive requests get 11 different costs, at most
    // 35760.
    const long long cost = 1200 + 3456LL * ((n * 7) % 11);
    res.set_header("X-Cost-Cents", std::to_string(cost));
    // Stays within 240 to 1139; request 1 gives 413.
    res.set_header("X-Latency-Ms", std::to_string(240 + (n * 173) % 900));
    // Converts to whole cents and drops the rest, so 25392 adds 253.
    spent_cents_.fetch_add(cost / 100);
  }

  void Balance(httplib::Response& res) {
    if (opt_.balance_status != 200) {
      res.status = opt_.balance_status;
      res.set_content("balance service unavailable", "text/plain");
      return;
    }
    // Counts all chat requests, failed ones included. The value is not capped at the total of 100:
    // after 71 requests it is 101.
    const int used = 30 + chats_.load();
    Json body = {{"email", "demo@vantler.ai"},
                 {"balance_cents", 128800 - spent_cents_.load()},
                 {"plan", "pro"},
                 {"quota_used", used},
                 {"quota_total", 100},
                 {"quota_reset_at", "2027-01-01T00:00:00Z"}};
    res.set_content(body.dump(), "application/json");
  }

  // Only loopback callbacks are followed, so the page cannot be used to send
  // a browser elsewhere.
  static bool IsLoopbackCallback(const std::string& url) {
    // The prefix runs through the colon before the port, so a callback without a port, or one
    // using https, is refused.
    for (const char* prefix : {"http://localhost:", "http://127.0.0.1:", "http://[::1]:"}) {
      if (url.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  void Login(const httplib::Request& req, httplib::Response& res) {
    // A missing parameter reads as an empty text, which matches no prefix and gets 400.
    const std::string callback = req.get_param_value("callback");
    if (!IsLoopbackCallback(callback)) {
      res.status = 400;
      res.set_content("callback must be a loopback http address\n", "text/plain");
      return;
    }
    // The running number keeps tokens different when two logins fall within the same second.
    const int n = logins_.fetch_add(1) + 1;
    // A callback that already has a query must be extended with "&", as a second "?" would become
    // part of its last value.
    const char separator = callback.find('?') == std::string::npos ? '?' : '&';
    const std::string target = callback + separator + "token=demo-token-" +
                               std::to_string(std::time(nullptr)) + "-" + std::to_string(n) +
                               "&email=demo%40vantler.ai";
    res.set_redirect(target, 302);
  }

  // Must stay declared before recorder_: members are initialised in this order, and recorder_
  // reads its path from here.
  Options opt_;
  Recorder recorder_;
  // Filled before the server listens and only read afterwards, so it needs no lock.
  std::vector<std::string> replies_;
  std::atomic<int> chats_{0};
  std::atomic<int> logins_{0};
  // Whole cents, the unit of the balance it is subtracted from.
  std::atomic<long long> spent_cents_{0};
};

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseOptions(argc, argv);
  if (!options) {
    PrintUsage();
    return 2;
  }
  // Passes a copy, since the error messages below still read the paths and the port from options.
  Gateway gateway(*options);
  if (!gateway.RecorderOk()) {
    std::fprintf(stderr, "cannot open record file %s\n", options->record_path.c_str());
    return 1;
  }
  if (!gateway.LoadReplies()) {
    std::fprintf(stderr, "%s is not a JSON list of texts\n", options->replies_path.c_str());
    return 1;
  }
  // Declared after gateway, so it is destroyed first and its handlers do not outlast the object
  // they point to.
  httplib::Server server;
  gateway.Install(server);
  int port = options->port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    // Gives a failed bind the same value that bind_to_any_port returns on failure, so one check
    // covers both ways.
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", options->port);
    return 1;
  }
  // Printed only after binding, so a program that started this one can read the real port even
  // when it asked for 0.
  std::printf("%d\n", port);
  // Output to a pipe is buffered, and the next call blocks until the server stops; without the
  // flush the reader would wait for the port in vain.
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
