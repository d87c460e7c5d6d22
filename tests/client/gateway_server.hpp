// A gateway stand-in for the client tests: a cpp-httplib server on a free
// loopback port that records every request (method, path, headers, body)
// and answers with what the test asks for. A test can hold replies back
// until it releases them, for the time-limit and cancellation cases.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace vantler::client::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's values in the order received.
  std::vector<std::string> Values(const std::string& lower_name) const {
    std::vector<std::string> values;
    auto [first, last] = headers.equal_range(lower_name);
    for (auto it = first; it != last; ++it) values.push_back(it->second);
    return values;
  }
  // The header names, each once per occurrence.
  std::multiset<std::string> Names() const {
    std::multiset<std::string> names;
    for (const auto& [name, value] : headers) names.insert(name);
    return names;
  }
};

class GatewayServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  GatewayServer() {
    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        handler = handler_;
      }
      if (handler) handler(request, response);
    };
    // One request per connection: a kept-alive connection would hold the
    // server's stop() for its 5 s idle limit.
    server_.set_keep_alive_max_count(1);
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only works on a running server.
    if (!vantler::testing::WaitUntil([&] { return server_.is_running(); })) {
      ADD_FAILURE() << "gateway stand-in did not start";
    }
  }

  ~GatewayServer() {
    Release();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void Answer(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Answers every request with `status`, `body` and the extra headers.
  void AnswerWith(int status, std::string body, std::string content_type = "application/json",
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    Answer([=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      for (const auto& [name, value] : headers) response.set_header(name, value);
      response.set_content(body, content_type);
    });
  }

  // Blocks the calling handler until Release() or `limit`.
  void HoldUntilReleased(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    released_cv_.wait_for(lock, limit, [this] { return released_; });
  }

  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Record(const httplib::Request& request) {
    RecordedRequest recorded{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // cpp-httplib adds the peer's and its own address as pseudo headers.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
          lower == "local_port") {
        continue;
      }
      recorded.headers.emplace(lower, value);
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace vantler::client::testing
