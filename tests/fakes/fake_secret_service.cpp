// Scriptable Secret Service; see fake_secret_service.hpp. One sd-bus
// connection owns org.freedesktop.secrets and answers every object below
// /org/freedesktop/secrets from a thread of its own; a second connection
// sends the forged prompt signals.
#include "fakes/fake_secret_service.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace vantler::testing {

namespace {

constexpr const char* kRoot = "/org/freedesktop/secrets";
constexpr const char* kDefaultAlias = "/org/freedesktop/secrets/aliases/default";

// sd-bus answers a positive number for a match, zero for none and a negative errno on failure, so
// a failure counts as no match here.
bool Is(sd_bus_message* m, const char* interface, const char* member) {
  return sd_bus_message_is_method_call(m, interface, member) > 0;
}

}  // namespace

// Shared by the bus thread and the threads that call the public methods. The mutex guards the
// containers and `counter`; the delays and flags are atomics and need no lock. `bus` and its slots
// are set up before the thread starts and released after it is joined, so they have no lock
// either.
struct FakeSecretService::State {
  Options options;
  sd_bus* bus = nullptr;
  sd_bus* forger = nullptr;
  sd_bus_slot* slot = nullptr;
  sd_bus_slot* departures = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<std::chrono::milliseconds::rep> next_delay_ms{0};
  std::atomic<std::chrono::milliseconds::rep> delay_ms{0};
  std::atomic<bool> forget_sessions{false};

  mutable std::mutex mutex;
  std::vector<Item> items;
  std::vector<std::string> calls;
  std::map<std::string, std::string> sessions;  // path -> the unique name that opened it
  std::vector<std::string> clients;
  std::map<std::string, std::vector<std::string>> prompts;  // prompt -> objects
  // Numbers sessions, prompts and items from one sequence, for example s1, p2, i3. Restart does
  // not reset it, so a path handed out before a restart cannot come back for a new object.
  int counter = 0;

  // Leave joins the thread first, because Prompt sends through `forger` on that thread. `forger`
  // is closed only here and so survives a Restart.
  ~State() {
    Leave();
    sd_bus_flush_close_unref(forger);
  }

  bool Serve(std::string* error);
  // `every` is stored before `first`. The other way round, an answer that took `first` between the
  // two stores would put the old steady delay back for the answer after it.
  void SlowDown(std::chrono::milliseconds first, std::chrono::milliseconds every) {
    delay_ms = every.count();
    next_delay_ms = first.count();
  }
  // The join comes before the slots and the bus are released, since the thread uses them until it
  // ends. Each unref returns null, which makes a second Leave harmless, and `stop` goes back to
  // false so that Serve can start a new thread.
  void Leave() {
    stop = true;
    if (thread.joinable()) thread.join();
    stop = false;
    slot = sd_bus_slot_unref(slot);
    departures = sd_bus_slot_unref(departures);
    bus = sd_bus_flush_close_unref(bus);
  }

  // Takes the mutex itself, and std::mutex is not recursive, so handlers must call this before
  // they lock.
  void Record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }

  // Maps the default alias to the first configured collection and leaves other paths alone.
  // Looking up the alias needs at least one entry in `options.collections`.
  std::string Resolve(const std::string& path) const {
    return path == kDefaultAlias ? options.collections.front() : path;
  }

  // Takes no lock: the caller must hold the mutex.
  bool SessionOpen(const std::string& path) const { return sessions.contains(path); }

  int Handle(sd_bus_message* m, sd_bus_error* error);
  int OpenSession(sd_bus_message* m, sd_bus_error* error);
  int Unlock(sd_bus_message* m);
  int Prompt(sd_bus_message* m);
  int CreateItem(sd_bus_message* m, sd_bus_error* error);
  int SearchItems(sd_bus_message* m);
  int GetSecret(sd_bus_message* m, sd_bus_error* error);
};

// Runs on the bus thread for the calls at or below kRoot. The result follows the sd-bus rule:
// positive means answered, zero means not handled here, and a negative errno makes sd-bus send an
// error reply.
int FakeSecretService::State::Handle(sd_bus_message* m, sd_bus_error* error) {
  // Takes the pending delay and leaves the steady one for the next call. With first 500 and every
  // 20, the waits are 500, 20, 20 and so on. The sleep blocks the bus thread, so queued calls wait
  // as well, and so does Leave.
  std::this_thread::sleep_for(std::chrono::milliseconds(next_delay_ms.exchange(delay_ms)));
  const std::string path = sd_bus_message_get_path(m);
  // Noted before the member is looked at, so a connection counts as a client even if its call is
  // not handled below.
  if (const char* sender = sd_bus_message_get_sender(m); sender != nullptr) {
    std::lock_guard lock(mutex);
    if (std::ranges::find(clients, sender) == clients.end()) clients.emplace_back(sender);
  }
  // The arguments are not read: a Get on the root is answered with the collections whatever
  // property it names.
  if (Is(m, "org.freedesktop.DBus.Properties", "Get") && path == kRoot) {
    Record("Get Collections");
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    // The reply is a variant that holds an array of object paths. The containers must be closed
    // from the inside out, and with no collections the array is simply empty.
    sd_bus_message_open_container(reply, 'v', "ao");
    sd_bus_message_open_container(reply, 'a', "o");
    for (const auto& c : options.collections) sd_bus_message_append(reply, "o", c.c_str());
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    // The reply has already been sent, so this must not return 0, or sd-bus would go on looking
    // for a handler.
    return r < 0 ? r : 1;
  }
  if (Is(m, "org.freedesktop.Secret.Service", "OpenSession")) return OpenSession(m, error);
  if (Is(m, "org.freedesktop.Secret.Service", "Unlock")) return Unlock(m);
  if (Is(m, "org.freedesktop.Secret.Prompt", "Prompt")) return Prompt(m);
  if (Is(m, "org.freedesktop.Secret.Collection", "CreateItem")) return CreateItem(m, error);
  if (Is(m, "org.freedesktop.Secret.Collection", "SearchItems")) return SearchItems(m);
  if (Is(m, "org.freedesktop.Secret.Item", "GetSecret")) return GetSecret(m, error);
  // Succeeds for an unknown path too. The "/" in the reply means that no prompt is needed.
  if (Is(m, "org.freedesktop.Secret.Item", "Delete")) {
    Record("Delete " + path);
    std::lock_guard lock(mutex);
    std::erase_if(items, [&](const Item& item) { return item.path == path; });
    return sd_bus_reply_method_return(m, "o", "/");
  }
  if (Is(m, "org.freedesktop.Secret.Session", "Close")) {
    Record("Close " + path);
    std::lock_guard lock(mutex);
    sessions.erase(path);
    return sd_bus_reply_method_return(m, "");
  }
  // Leaves the call to sd-bus, which answers with its own error for an unknown method or object.
  return 0;
}

int FakeSecretService::State::OpenSession(sd_bus_message* m, sd_bus_error* error) {
  const char* algorithm = nullptr;
  if (sd_bus_message_read(m, "s", &algorithm) < 0) return -EINVAL;
  // Recorded before the algorithm is checked, so a refused attempt shows up in calls() too. A
  // client that tries another algorithm and then falls back to "plain" leaves two entries.
  Record(std::string("OpenSession ") + algorithm);
  if (std::strcmp(algorithm, "plain") != 0) {
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.NotSupported", "algorithm");
  }
  std::string session;
  {
    std::lock_guard lock(mutex);
    session = std::string(kRoot) + "/session/s" + std::to_string(++counter);
    // The sender's unique name is kept so that OnOwnerChanged can drop the session when that
    // connection goes away.
    const char* sender = sd_bus_message_get_sender(m);
    sessions[session] = sender != nullptr ? sender : "";
  }
  return sd_bus_reply_method_return(m, "vo", "s", "", session.c_str());
}

int FakeSecretService::State::Unlock(sd_bus_message* m) {
  char** strv = nullptr;
  // sd-bus allocates the array and each string in it, and the caller owns them: the loop frees the
  // strings, the call after it the array.
  if (sd_bus_message_read_strv(m, &strv) < 0) return -EINVAL;
  std::vector<std::string> asked;
  for (char** p = strv; p != nullptr && *p != nullptr; ++p) {
    // The resolved path is kept for the answer, while the path as the client sent it is recorded.
    // A test can thus tell whether the client used the alias.
    asked.push_back(Resolve(*p));
    Record(std::string("Unlock ") + *p);
    free(*p);
  }
  free(strv);
  switch (options.unlock) {
    case UnlockMode::kUnlocked:
      // Reports the first requested object only, under its resolved path: a request for the
      // default alias is answered with /org/freedesktop/secrets/collection/main under the default
      // options.
      return sd_bus_reply_method_return(m, "aoo", 1, asked.front().c_str(), "/");
    case UnlockMode::kWrongObject:
      return sd_bus_reply_method_return(m, "aoo", 1,
                                        (std::string(kRoot) + "/collection/other").c_str(), "/");
    case UnlockMode::kPromptAccepted:
    case UnlockMode::kPromptDismissed:
      break;
  }
  std::string prompt;
  {
    std::lock_guard lock(mutex);
    prompt = std::string(kRoot) + "/prompt/p" + std::to_string(++counter);
    // Remembers what the prompt is for, so that Prompt can name it on completion. The reply below
    // lists no unlocked object and gives the prompt path instead.
    prompts[prompt] = asked;
  }
  return sd_bus_reply_method_return(m, "aoo", 0, prompt.c_str());
}

// Answers the method call first and reports the outcome afterwards in a Completed signal on the
// prompt's own path.
int FakeSecretService::State::Prompt(sd_bus_message* m) {
  const std::string path = sd_bus_message_get_path(m);
  const char* window = nullptr;
  if (sd_bus_message_read(m, "s", &window) < 0) return -EINVAL;
  Record("Prompt " + path + " window='" + window + "'");
  std::vector<std::string> objects;
  {
    std::lock_guard lock(mutex);
    // Copied, so that the lock is released before anything is sent. A path that Unlock did not
    // hand out yields an empty list, and "/" is then used as the object.
    objects = prompts[path];
  }
  int r = sd_bus_reply_method_return(m, "");
  if (r < 0) return r;
  const char* object = objects.empty() ? "/" : objects.front().c_str();
  // The forged signal has the same path, interface and member as the real one; only the sender
  // differs. The flush pushes it out before the real one is emitted, because the two connections
  // share no queue that would keep them in order.
  if (options.forged_completion) {
    sd_bus_emit_signal(forger, path.c_str(), "org.freedesktop.Secret.Prompt", "Completed", "bv", 0,
                       "ao", 1, object);
    sd_bus_flush(forger);
  }
  // The leading boolean says whether the prompt was dismissed: 0 comes with the unlocked object, 1
  // with an empty array. With kPromptDismissed and a forged completion, the two signals contradict
  // each other.
  if (options.unlock == UnlockMode::kPromptAccepted) {
    r = sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.Secret.Prompt", "Completed", "bv", 0,
                           "ao", 1, object);
  } else {
    r = sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.Secret.Prompt", "Completed", "bv", 1,
                           "ao", 0);
  }
  return r < 0 ? r : 1;
}

// Reads the body in its wire order: the properties, the secret struct, then the replace flag.
// sd-bus reads sequentially, so each container has to be left before the next part can be read.
int FakeSecretService::State::CreateItem(sd_bus_message* m, sd_bus_error* error) {
  Item item;
  item.collection = Resolve(sd_bus_message_get_path(m));
  Record(std::string("CreateItem ") + sd_bus_message_get_path(m));
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -EINVAL;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const std::string name = key;
    if (name == "org.freedesktop.Secret.Item.Label") {
      const char* label = nullptr;
      sd_bus_message_read(m, "v", "s", &label);
      item.label = label;
    } else if (name == "org.freedesktop.Secret.Item.Attributes") {
      sd_bus_message_enter_container(m, 'v', "a{ss}");
      sd_bus_message_enter_container(m, 'a', "{ss}");
      const char* k = nullptr;
      const char* v = nullptr;
      while (sd_bus_message_read(m, "{ss}", &k, &v) > 0) item.attributes[k] = v;
      sd_bus_message_exit_container(m);
      sd_bus_message_exit_container(m);
    } else {
      // An unexpected property becomes a marker attribute, which a test comparing the stored
      // attributes will notice. Its value must still be skipped, or the dictionary entry could not
      // be left.
      item.attributes["<property " + name + ">"] = "";
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  const char* session = nullptr;
  const void* parameters = nullptr;
  const void* value = nullptr;
  size_t parameters_size = 0;
  size_t value_size = 0;
  const char* content_type = nullptr;
  int replace = 0;
  if (sd_bus_message_enter_container(m, 'r', "oayays") < 0 ||
      sd_bus_message_read(m, "o", &session) < 0 ||
      sd_bus_message_read_array(m, 'y', &parameters, &parameters_size) < 0 ||
      sd_bus_message_read_array(m, 'y', &value, &value_size) < 0 ||
      sd_bus_message_read(m, "s", &content_type) < 0 || sd_bus_message_exit_container(m) < 0 ||
      sd_bus_message_read(m, "b", &replace) < 0) {
    return -EINVAL;
  }
  // The read calls return pointers into the message, so the bytes are copied. The explicit length
  // keeps secrets that contain zero bytes whole.
  item.secret.assign(static_cast<const char*>(value), value_size);
  item.content_type = content_type;
  std::lock_guard lock(mutex);
  // A secret is accepted only with an open session, empty parameters and the replace flag set. The
  // three refusals share one error, so the client cannot tell them apart.
  if (!SessionOpen(session) || parameters_size != 0 || !replace) {
    return sd_bus_error_set(error, "org.freedesktop.Secret.Error.NoSession", "bad secret or flags");
  }
  // Replacing needs equal attributes, not just a subset as in SearchItems: a new {a=1} removes an
  // old {a=1} but leaves {a=1, b=2}. The label plays no part.
  std::erase_if(items, [&](const Item& old) {
    return old.collection == item.collection && old.attributes == item.attributes;
  });
  // A replacement gets a new path as well, so GetSecret on the old one then fails with
  // NoSuchObject.
  item.path = item.collection + "/i" + std::to_string(++counter);
  items.push_back(item);
  return sd_bus_reply_method_return(m, "oo", item.path.c_str(), "/");
}

// Finds the items of one collection that carry each wanted pair; further attributes on an item do
// not matter. An empty query matches the whole collection.
int FakeSecretService::State::SearchItems(sd_bus_message* m) {
  const std::string collection = Resolve(sd_bus_message_get_path(m));
  Record(std::string("SearchItems ") + sd_bus_message_get_path(m));
  std::map<std::string, std::string> wanted;
  const char* k = nullptr;
  const char* v = nullptr;
  if (sd_bus_message_enter_container(m, 'a', "{ss}") < 0) return -EINVAL;
  while (sd_bus_message_read(m, "{ss}", &k, &v) > 0) wanted[k] = v;
  sd_bus_message* reply = nullptr;
  sd_bus_message_new_method_return(m, &reply);
  sd_bus_message_open_container(reply, 'a', "o");
  {
    std::lock_guard lock(mutex);
    for (const Item& item : items) {
      bool match = item.collection == collection;
      for (const auto& [key, value] : wanted) {
        auto it = item.attributes.find(key);
        match = match && it != item.attributes.end() && it->second == value;
      }
      if (match) sd_bus_message_append(reply, "o", item.path.c_str());
    }
  }
  sd_bus_message_close_container(reply);
  const int r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

int FakeSecretService::State::GetSecret(sd_bus_message* m, sd_bus_error* error) {
  const std::string path = sd_bus_message_get_path(m);
  const char* session = nullptr;
  if (sd_bus_message_read(m, "o", &session) < 0) return -EINVAL;
  Record("GetSecret " + path + " " + session);
  std::lock_guard lock(mutex);
  // The session is checked before the item, so a call with a bad session for a missing item gets
  // NoSession.
  if (forget_sessions || !SessionOpen(session)) {
    return sd_bus_error_set(error, "org.freedesktop.Secret.Error.NoSession", "no session");
  }
  for (const Item& item : items) {
    if (item.path != path) continue;
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_open_container(reply, 'r', "oayays");
    sd_bus_message_append(reply, "o", session);
    // The parameters are empty, as only "plain" sessions can be opened, and the value is sent as
    // stored.
    sd_bus_message_append_array(reply, 'y', "", 0);
    sd_bus_message_append_array(reply, 'y', item.secret.data(), item.secret.size());
    sd_bus_message_append(reply, "s", item.content_type.c_str());
    sd_bus_message_close_container(reply);
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
  }
  return sd_bus_error_set(error, "org.freedesktop.Secret.Error.NoSuchObject", "no such item");
}

namespace {

// `userdata` is the plain pointer that Serve registered. It stays valid because ~State joins the
// thread before the object goes.
int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  return static_cast<FakeSecretService::State*>(userdata)->Handle(m, error);
}

// A client that leaves the bus loses its sessions, as with a real provider.
int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // An empty new owner means that the name is gone. Only unique names, which start with ':', are
  // of interest, as sessions are stored under those: (":1.7", ":1.7", "") drops the sessions of
  // :1.7.
  if (name[0] != ':' || new_owner[0] != '\0') return 0;
  auto* state = static_cast<FakeSecretService::State*>(userdata);
  std::lock_guard lock(state->mutex);
  std::erase_if(state->sessions, [&](const auto& session) { return session.second == name; });
  return 0;
}

}  // namespace

// Connects, takes the name and answers from a thread of its own.
bool FakeSecretService::State::Serve(std::string* error) {
  // Opens a new connection rather than sharing the default one. On a failure here or below, what
  // is already open stays in the members for Leave to release.
  if (int r = sd_bus_open_user(&bus); r < 0) {
    *error = std::string("connect: ") + std::strerror(-r);
    return false;
  }
  if (int r = sd_bus_add_fallback(bus, &slot, kRoot, OnMessage, this); r < 0) {
    *error = std::string("add fallback: ") + std::strerror(-r);
    return false;
  }
  // Without flags the request neither queues nor replaces, so it fails if another connection owns
  // the name.
  if (int r = sd_bus_request_name(bus, "org.freedesktop.secrets", 0); r < 0) {
    *error = std::string("request name: ") + std::strerror(-r);
    return false;
  }
  if (int r = sd_bus_match_signal(bus, &departures, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameOwnerChanged", OnOwnerChanged, this);
      r < 0) {
    *error = std::string("watch departures: ") + std::strerror(-r);
    return false;
  }
  // Started last, so that the setup calls above have the connection to themselves.
  thread = std::thread([this] {
    while (!stop) {
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0) break;
      // More may be queued, so process again before waiting.
      if (r > 0) continue;
      // The timeout is in microseconds: an idle thread looks at `stop` again after at most about
      // 20 ms, which bounds how long Leave waits for it.
      sd_bus_wait(bus, 20'000);
    }
  });
  return true;
}

std::unique_ptr<FakeSecretService> FakeSecretService::Start(const Options& options,
                                                            std::string* error) {
  auto state = std::make_shared<State>();
  state->options = options;
  state->SlowDown(options.first_delay, options.delay);
  if (int r = sd_bus_open_user(&state->forger); r < 0) {
    *error = std::string("connect: ") + std::strerror(-r);
    return nullptr;
  }
  // On failure the last reference to the state goes here, and ~State closes whatever was opened.
  if (!state->Serve(error)) return nullptr;
  std::unique_ptr<FakeSecretService> fake(new FakeSecretService());
  fake->state_ = std::move(state);
  return fake;
}

// Releases the state, whose destructor joins the bus thread and closes both connections.
FakeSecretService::~FakeSecretService() = default;

// Returns a copy made under the lock, as the bus thread may change the list at any moment. The
// other getters work the same way.
std::vector<FakeSecretService::Item> FakeSecretService::items() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

std::vector<std::string> FakeSecretService::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

size_t FakeSecretService::open_sessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

std::vector<std::string> FakeSecretService::clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->clients;
}

// The recorded calls and clients, the delays and the ForgetSessions flag survive along with the
// items. The sessions must be cleared by hand, since departures go unseen while the fake is off
// the bus. After a failure it stays off the bus, and Restart may be tried again.
bool FakeSecretService::Restart(std::string* error) {
  state_->Leave();
  {
    std::lock_guard lock(state_->mutex);
    state_->sessions.clear();
    state_->prompts.clear();
  }
  return state_->Serve(error);
}

}  // namespace vantler::testing

namespace vantler::testing {

// Nothing resets the flag, not even Restart. The sessions stay in the map, so open_sessions()
// still counts them and CreateItem still accepts them.
void FakeSecretService::ForgetSessions() { state_->forget_sessions = true; }

void FakeSecretService::SlowDown(std::chrono::milliseconds first, std::chrono::milliseconds every) {
  state_->SlowDown(first, every);
}

}  // namespace vantler::testing
