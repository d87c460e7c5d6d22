// The session record, its background saver and its file.
//
// Saving: AddMessage only appends and, when no save of this session is
// queued yet, hands the session to the saver thread. The saver takes the
// newest state when it starts a save, so messages added while a save waits
// or runs are written by the next one: a burst of messages costs a few
// writes, and the last write holds the latest state. One saver thread serves
// every session of the process, so saves of one session never overlap.
#include "session/session.hpp"

#include <pthread.h>
#include <sched.h>

#include <deque>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/fs.hpp"
#include "json/writer.hpp"
#include "session/instant.hpp"
#include "session/session_id.hpp"

namespace vantler::session {

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// A save hands the file its text in pieces of about this size, so a long
// conversation's file is never in memory whole.
constexpr size_t kSavePiece = 64 * 1024;

constexpr std::string_view kMemoryPromptHead =
    "你是一个 AI 编码助手。以下是当前项目的背景信息(来自 VANTLER.md):\n\n";
constexpr std::string_view kMemoryPromptTail = "\n\n请基于上述上下文回答用户的问题。";

// "sess_" and the first eight hex digits of a random (version 4) UUID drawn
// from the system's cryptographic source.
TimePoint SystemNow() { return std::chrono::system_clock::now(); }

// Without a home directory the sessions live under the working directory's
// ".vantler", a place that others may share: folders there that belong to
// someone else are refused.
core::Status RefuseForeignFolder(const std::string& dir) {
  if (!core::HomeDir().empty()) return {};
  if (auto top = core::RefuseForeign(".vantler"); !top) return top;
  return core::RefuseForeign(dir);
}

}  // namespace

// The process's saver thread and its queue of sessions with a save to run.
// Created on first use and never destroyed: its thread is detached, and a
// save still running when the process ends is abandoned (the chat waits with
// WaitForSaves before it quits).
class SaveWorker {
 public:
  static SaveWorker& Instance() {
    static SaveWorker* const worker = new SaveWorker();
    return *worker;
  }

  void Enqueue(std::shared_ptr<Session> session) {
    if (TryQueue(session)) {
      ready_.notify_one();
      return;
    }
    // No thread could be started: save on the caller's thread rather than
    // not at all.
    session->RunQueuedSave();
  }

 private:
  // Takes the session into the queue, starting the thread on first use.
  bool TryQueue(std::shared_ptr<Session>& session) {
    std::lock_guard lock(mu_);
    if (!started_) started_ = Start();
    if (!started_) return false;
    queue_.push_back(std::move(session));
    return true;
  }

  bool Start() {
    try {
      std::thread([this] { Run(); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  [[noreturn]] void Run() {
    // Background work: a batch thread does not preempt the thread that wakes
    // it, so queuing a save costs the chat's thread next to nothing.
    const sched_param batch{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    for (;;) {
      std::shared_ptr<Session> session;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        session = std::move(queue_.front());
        queue_.pop_front();
      }
      session->RunQueuedSave();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Session>> queue_;
  bool started_ = false;
};

std::shared_ptr<Session> Session::New(const config::Config& cfg, Clock clock) {
  if (!clock) clock = SystemNow;
  return std::shared_ptr<Session>(new Session(cfg, std::move(clock)));
}

Session::Session(const config::Config& cfg, Clock clock)
    : clock_(std::move(clock)),
      id_(detail::UnusedSessionID(sessionDir())),
      model_(cfg.Defaults.Model),
      created_at_(clock_()),
      updated_at_(clock_()) {}

Session::~Session() = default;

void Session::AddMessage(std::string role, core::SharedText content) {
  bool enqueue = false;
  {
    std::lock_guard lock(mu_);
    messages_.push_back(Stored{std::move(role), std::move(content), clock_()});
    updated_at_ = clock_();
    enqueue = !save_queued_;
    save_queued_ = true;
  }
  if (enqueue) SaveWorker::Instance().Enqueue(shared_from_this());
}

std::vector<client::ChatMessage> Session::AsAPIMessages() const {
  const std::string memory = loadProjectMemory();
  std::vector<const Stored*> stored;
  {
    std::lock_guard lock(mu_);
    stored.reserve(messages_.size());
    for (const Stored& message : messages_) stored.push_back(&message);
  }
  std::vector<client::ChatMessage> out;
  out.reserve(stored.size() + 1);
  if (!memory.empty()) {
    std::string prompt;
    prompt.reserve(kMemoryPromptHead.size() + memory.size() + kMemoryPromptTail.size());
    prompt.append(kMemoryPromptHead).append(memory).append(kMemoryPromptTail);
    out.push_back(client::ChatMessage{"system", std::move(prompt)});
  }
  for (const Stored* message : stored) {
    if (message->Role != "system") out.push_back({message->Role, message->Content});
  }
  return out;
}

core::Status Session::Save() {
  std::lock_guard save_lock(save_mu_);
  const std::string dir = sessionDir();
  if (auto refused = RefuseForeignFolder(dir); !refused) return refused;
  if (auto made = core::MakeDirs(dir, kDirMode); !made) return made;
  TimePoint updated_at;
  {
    std::lock_guard lock(mu_);
    for (size_t i = saved_view_.size(); i < messages_.size(); ++i) {
      saved_view_.push_back(&messages_[i]);
    }
    updated_at = updated_at_;
  }
  const std::string path = core::JoinPath({dir, id_ + ".json"});
  // A link planted at the file name is replaced, never written through.
  const auto encode = [&](const core::ByteSink& write) { return Encode(updated_at, write); };
  if (auto written = core::WriteFileFrom(path, encode, kFileMode, core::Links::kReplace);
      !written) {
    return written;
  }
  std::lock_guard lock(mu_);
  ++writes_done_;
  return {};
}

void Session::RunQueuedSave() {
  {
    std::lock_guard lock(mu_);
    save_queued_ = false;
    save_running_ = true;
  }
  (void)Save();  // a failed background save is dropped; the file keeps its last state
  {
    std::lock_guard lock(mu_);
    save_running_ = false;
  }
  saves_idle_.notify_all();
}

bool Session::WaitForSaves(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return saves_idle_.wait_for(lock, limit, [&] { return !save_queued_ && !save_running_; });
}

core::Status Session::Encode(TimePoint updated_at, const core::ByteSink& write) const {
  std::string out;
  out.reserve(kSavePiece + kSavePiece / 4);
  core::Status written;
  // Hands over what the writer has made once it is a piece's worth.
  const auto flush = [&](size_t at_least) {
    if (out.size() < at_least) return;
    written = write(out);
    out.clear();
  };
  std::string instant_text;
  const auto instant = [&](json::Writer& writer, TimePoint t) {
    instant_text.clear();
    detail::AppendRFC3339Nano(instant_text, t);
    writer.String(instant_text);
  };
  json::Writer writer(out, 2);
  writer.BeginObject();
  writer.Key("id");
  writer.String(id_);
  if (!project_.empty()) {
    writer.Key("project");
    writer.String(project_);
  }
  writer.Key("model");
  writer.String(model_);
  writer.Key("messages");
  writer.BeginArray();
  for (const Stored* message : saved_view_) {
    writer.BeginObject();
    writer.Key("role");
    writer.String(message->Role);
    writer.Key("content");
    writer.String(message->Content);
    writer.Key("timestamp");
    instant(writer, message->Timestamp);
    writer.EndObject();
    flush(kSavePiece);
    if (!written) return written;  // the save has failed: encode no further
  }
  writer.EndArray();
  writer.Key("created_at");
  instant(writer, created_at_);
  writer.Key("updated_at");
  instant(writer, updated_at);
  writer.EndObject();
  flush(1);
  return written;
}

TimePoint Session::UpdatedAt() const {
  std::lock_guard lock(mu_);
  return updated_at_;
}

std::vector<Message> Session::Messages() const {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  out.reserve(messages_.size());
  for (const Stored& message : messages_) {
    out.push_back({message.Role, message.Content.str(), message.Timestamp});
  }
  return out;
}

std::string Session::FilePath() const { return core::JoinPath({sessionDir(), id_ + ".json"}); }

uint64_t Session::WritesDone() const {
  std::lock_guard lock(mu_);
  return writes_done_;
}

std::string sessionDir() { return core::JoinPath({core::HomeDir(), ".vantler", "sessions"}); }

}  // namespace vantler::session
