// One conversation of the chat screen and its file. A Session holds the
// identifier, the model, the messages in order and two timestamps; every
// AddMessage queues a save of the whole file, ~/.vantler/sessions/<id>.json,
// on a background saver. Saves of one session run one at a time and coalesce,
// so a burst of messages costs few writes and the file always ends with the
// latest state. AsAPIMessages turns the session into the message list of a
// chat request, with the project memory (the nearest VANTLER.md above the
// working directory) as its system message.
//
// Thread safety: AddMessage, AsAPIMessages, Save and the accessors may be
// called from any thread. AddMessage never encodes or writes on the caller's
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/records.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/shared_text.hpp"

namespace vantler::session {

using TimePoint = std::chrono::system_clock::time_point;

// Where a session reads the time from; tests pass a fixed sequence.
using Clock = std::function<TimePoint()>;

// One stored message of a session.
struct Message {
  std::string Role;
  std::string Content;
  TimePoint Timestamp;
  bool operator==(const Message&) const = default;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // A new session for `cfg`: a fresh "sess_xxxxxxxx" identifier, the
  // configured default model, no messages. Writes no file. `clock` defaults
  // to the system clock.
  static std::shared_ptr<Session> New(const config::Config& cfg, Clock clock = {});

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Appends a message stamped with the current time, moves UpdatedAt and
  // queues a background save whose failure is dropped. The session keeps
  // `content` itself, not a copy: the screen that shows it may share it.
  void AddMessage(std::string role, core::SharedText content);

  // The messages of a chat request: the project memory as a "system" message
  // when there is one, then every stored message whose role is not exactly
  // "system". The memory file is read anew on every call.
  std::vector<client::ChatMessage> AsAPIMessages() const;

  // Writes the whole session to its file now, creating the directory (0700)
  // and the file (0600) when missing. Returns the first failure.
  core::Status Save();

  // Blocks until no background save of this session is queued or running,
  // or until `limit` has passed. Returns true when all saves finished.
  bool WaitForSaves(std::chrono::milliseconds limit);

  const std::string& ID() const { return id_; }
  const std::string& Project() const { return project_; }
  const std::string& Model() const { return model_; }
  TimePoint CreatedAt() const { return created_at_; }
  TimePoint UpdatedAt() const;
  std::vector<Message> Messages() const;

  // sessionDir() + "/" + ID() + ".json".
  std::string FilePath() const;

  // How many times a save has written the file (successful writes only).
  uint64_t WritesDone() const;

 private:
  Session(const config::Config& cfg, Clock clock);

  // Runs on the saver: one queued save, then marks the queue entry done.
  void RunQueuedSave();

  // The session as the file's indented JSON, from the messages this save
  // has seen, handed to `write` in pieces of about kSavePiece bytes; the
  // first failed write ends it. Called with save_mu_ held.
  core::Status Encode(TimePoint updated_at, const core::ByteSink& write) const;

  friend class SaveWorker;

  // A message as the session keeps it.
  struct Stored {
    std::string Role;
    core::SharedText Content;
    TimePoint Timestamp;
  };

  const Clock clock_;
  const std::string id_;
  const std::string project_;
  const std::string model_;
  const TimePoint created_at_;

  // The field lock. Messages are never changed once appended, and a deque
  // keeps their addresses, so readers may copy them after dropping the lock.
  mutable std::mutex mu_;
  std::deque<Stored> messages_;
  TimePoint updated_at_;
  bool save_queued_ = false;   // an entry for this session waits on the saver
  bool save_running_ = false;  // the saver is running this session's save
  uint64_t writes_done_ = 0;
  std::condition_variable saves_idle_;

  // The save lock, taken before the field lock. It keeps saves of one
  // session apart and guards the saver's view of the messages.
  std::mutex save_mu_;
  std::vector<const Stored*> saved_view_;
};

// The RFC 3339 text of `t` in the local zone, to the nanosecond: fraction
// digits with trailing zeros dropped (no point when zero), "Z" for a zero
// offset, else "+hh:mm" / "-hh:mm".
std::string FormatRFC3339Nano(TimePoint t);

// The project memory: the text of the first readable VANTLER.md in the
// working directory or one of its ancestors (ten directories at most, the
// root last), or empty text when there is none.
std::string loadProjectMemory();

// HOME + "/.vantler/sessions", or ".vantler/sessions" when HOME is unset or
// empty.
std::string sessionDir();

}  // namespace vantler::session
