// Secret Service client over sd-bus (libsystemd's C API).
//
// Each public call opens a fresh session-bus connection, talks to the
// provider that owns org.freedesktop.secrets and closes everything before it
// returns. The item lives in the "login" collection when the provider lists
// one, otherwise in the default collection reached through its alias. Locked
// objects are unlocked first; when the provider answers with a prompt, the
// prompt is shown (empty window id) and its Completed signal awaited without
// a time limit, since a person may be typing a password. Secrets travel in
// "plain" sessions and the messages carrying them are marked sensitive so
// that the bus library wipes them when freed.
//
// Calls whose arguments do not depend on each other's answers are sent
// together and awaited once: a look-up, which the chat makes before its
// first frame, waits five times on the bus instead of nine. The
// provider still receives the calls one by one, in the order written here.
#include "auth/secret_service.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vantler::auth::secret {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* kDefaultAlias = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kContentType = "text/plain; charset=utf8";
constexpr const char* kNoPrompt = "/";

// ---- small owners for sd-bus objects ----

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

core::Error ReplyError(const char* member, int r) {
  return core::Error(std::string(member) + ": unexpected reply: " + core::SystemReason(-r));
}

core::Error SystemError(const std::string& what, int r) {
  return core::Error(what + ": " + core::SystemReason(-r), core::ErrorKind::kSystem, -r);
}

// Frees a NULL-terminated string array from sd_bus_message_read_strv.
std::vector<std::string> TakeStrv(char** strv) {
  std::vector<std::string> out;
  if (strv == nullptr) return out;
  for (char** p = strv; *p != nullptr; ++p) {
    out.emplace_back(*p);
    std::free(*p);
  }
  std::free(strv);
  return out;
}

core::Result<BusPtr> ConnectSessionBus() {
  sd_bus* raw = nullptr;
  const int r = sd_bus_open_user(&raw);
  if (r < 0) {
    std::string why = core::SystemReason(-r);
    if (r == -ENOMEDIUM) why = "no session bus address (DBUS_SESSION_BUS_ADDRESS is not set)";
    return core::Fail(
        core::Error("connect to the D-Bus session bus: " + why, core::ErrorKind::kSystem, -r));
  }
  return BusPtr(raw);
}

// ---- method calls ----

// A method of an object on the bus; the provider's unless said otherwise.
struct Method {
  std::string path;
  const char* interface;
  const char* member;
  const char* destination = kBusName;
};

// A method call on its way: sent at once, its answer collected by Await.
// The bus library keeps the call's address until the answer comes, so a
// PendingCall stays where it was made.
class PendingCall {
 public:
  PendingCall() = default;
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Sends the call with arguments as for sd_bus_message_append.
  template <class... Args>
  core::Status Start(sd_bus* bus, const Method& method, const char* types, Args... args) {
    member_ = method.member;
    sd_bus_slot* raw = nullptr;
    const int r =
        sd_bus_call_method_async(bus, &raw, method.destination, method.path.c_str(),
                                 method.interface, method.member, &OnReply, this, types, args...);
    slot_.reset(raw);
    if (r < 0) return core::Fail(SystemError(method.member, r));
    return {};
  }

  // Sends a call message the caller built (one marked sensitive, say).
  core::Status Start(sd_bus* bus, sd_bus_message* call, const char* member) {
    member_ = member;
    sd_bus_slot* raw = nullptr;
    const int r = sd_bus_call_async(bus, &raw, call, &OnReply, this, 0);
    slot_.reset(raw);
    if (r < 0) return core::Fail(SystemError(member, r));
    return {};
  }

  // The answer will carry a secret: wiped when freed, even unread.
  void ExpectSecret() { secret_ = true; }

  bool answered() const { return reply_ != nullptr; }

  // The answer, or the failure it reports: the provider's or the bus's
  // message when there is one.
  core::Result<sd_bus_message*> Reply() const {
    const sd_bus_error* error = sd_bus_message_get_error(reply_.get());
    if (error == nullptr) return reply_.get();
    if (error->message != nullptr && *error->message != '\0') return core::Fail(error->message);
    return core::Fail(SystemError(member_, -sd_bus_message_get_errno(reply_.get())));
  }

 private:
  static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* call = static_cast<PendingCall*>(userdata);
    if (call->secret_) sd_bus_message_sensitive(m);
    call->reply_.reset(sd_bus_message_ref(m));
    return 0;
  }

  const char* member_ = "";
  bool secret_ = false;
  SlotPtr slot_;
  MessagePtr reply_;
};

// Runs the bus until each of `calls` has its answer. A call the provider
// never answers still ends: the bus library answers it with a time-out
// error after its default time limit.
core::Status Await(sd_bus* bus, std::initializer_list<const PendingCall*> calls) {
  const auto all_answered = [&] {
    return std::ranges::all_of(calls, [](const PendingCall* call) { return call->answered(); });
  };
  while (!all_answered()) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return core::Fail(SystemError("D-Bus", r));
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) return core::Fail(SystemError("D-Bus", r));
  }
  return {};
}

// One call, sent and awaited.
template <class... Args>
core::Result<MessagePtr> Call(sd_bus* bus, const Method& method, const char* types, Args... args) {
  PendingCall call;
  if (auto sent = call.Start(bus, method, types, args...); !sent) return core::Fail(sent.error());
  if (auto done = Await(bus, {&call}); !done) return core::Fail(done.error());
  auto reply = call.Reply();
  if (!reply) return core::Fail(reply.error());
  return MessagePtr(sd_bus_message_ref(*reply));
}

// The unique bus name of the provider, so that prompt signals are accepted
// from it alone.
core::Result<std::string> ProviderName(sd_bus* bus) {
  auto reply = Call(
      bus,
      {"/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", "org.freedesktop.DBus"},
      "s", kBusName);
  if (!reply) return core::Fail(reply.error());
  const char* owner = nullptr;
  if (const int r = sd_bus_message_read(reply->get(), "s", &owner); r < 0) {
    return core::Fail(ReplyError("GetNameOwner", r));
  }
  return std::string(owner);
}

// ---- prompts ----

struct PromptOutcome {
  bool dismissed = true;
  std::vector<std::string> paths;  // object paths the prompt reports (unlocked or created)
};

struct PromptWait {
  bool done = false;
  bool provider_gone = false;
  PromptOutcome outcome;
};

int OnPromptCompleted(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* wait = static_cast<PromptWait*>(userdata);
  wait->done = true;
  int dismissed = 1;
  if (sd_bus_message_read(m, "b", &dismissed) < 0) return 0;
  wait->outcome.dismissed = dismissed != 0;
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT) return 0;
  if (std::strcmp(contents, "ao") == 0) {
    char** strv = nullptr;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "ao") >= 0 &&
        sd_bus_message_read_strv(m, &strv) >= 0) {
      wait->outcome.paths = TakeStrv(strv);
    }
  } else if (std::strcmp(contents, "o") == 0) {
    const char* path = nullptr;
    if (sd_bus_message_read(m, "v", "o", &path) >= 0) wait->outcome.paths.emplace_back(path);
  }
  return 0;
}

int OnOwnerChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
  static_cast<PromptWait*>(userdata)->provider_gone = true;
  return 0;
}

// Shows the prompt and waits for its Completed signal. No time limit: the
// user may take as long as they like; the wait ends early only when the
// provider leaves the bus or the connection breaks.
core::Result<PromptOutcome> RunPrompt(sd_bus* bus, const std::string& prompt) {
  auto provider = ProviderName(bus);
  if (!provider) return core::Fail(provider.error());

  PromptWait wait;
  sd_bus_slot* raw_slot = nullptr;
  int r = sd_bus_match_signal(bus, &raw_slot, provider->c_str(), prompt.c_str(), kPromptInterface,
                              "Completed", OnPromptCompleted, &wait);
  SlotPtr completed_slot(raw_slot);
  if (r < 0) return core::Fail(core::Error("watch prompt: " + core::SystemReason(-r)));
  const std::string owner_rule =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      std::string(kBusName) + "'";
  raw_slot = nullptr;
  r = sd_bus_add_match(bus, &raw_slot, owner_rule.c_str(), OnOwnerChanged, &wait);
  SlotPtr owner_slot(raw_slot);
  if (r < 0) return core::Fail(core::Error("watch prompt: " + core::SystemReason(-r)));

  if (auto shown = Call(bus, {prompt, kPromptInterface, "Prompt"}, "s", ""); !shown) {
    return core::Fail(shown.error());
  }
  while (!wait.done) {
    if (wait.provider_gone) return core::Fail("secret service left the bus during the prompt");
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return core::Fail(core::Error("wait for prompt: " + core::SystemReason(-r)));
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) {
      return core::Fail(core::Error("wait for prompt: " + core::SystemReason(-r)));
    }
  }
  return wait.outcome;
}

// Runs a returned prompt, if any; a dismissed one is a failure.
core::Status FollowPrompt(sd_bus* bus, const std::string& prompt, const char* what) {
  if (prompt == kNoPrompt) return {};
  auto outcome = RunPrompt(bus, prompt);
  if (!outcome) return core::Fail(outcome.error());
  if (outcome->dismissed) return core::Fail(std::string(what) + ": prompt dismissed");
  return {};
}

// ---- Secret Service calls ----

core::Status StartUnlock(sd_bus* bus, PendingCall& call, const std::string& path) {
  return call.Start(bus, {kServicePath, kServiceInterface, "Unlock"}, "ao", 1, path.c_str());
}

enum class Unlocked { kAtOnce, kAfterPrompt };

// Reads Unlock's answer for one collection or item, following a prompt
// when the provider returned one.
core::Result<Unlocked> FinishUnlock(sd_bus* bus, const PendingCall& call, const std::string& path) {
  auto reply = call.Reply();
  if (!reply) return core::Fail(reply.error());
  char** strv = nullptr;
  const char* prompt = nullptr;
  int r = sd_bus_message_read_strv(*reply, &strv);
  if (r < 0) return core::Fail(ReplyError("Unlock", r));
  std::vector<std::string> unlocked = TakeStrv(strv);
  if ((r = sd_bus_message_read(*reply, "o", &prompt)) < 0) {
    return core::Fail(ReplyError("Unlock", r));
  }
  const bool prompted = std::string(prompt) != kNoPrompt;
  if (prompted) {
    auto outcome = RunPrompt(bus, prompt);
    if (!outcome) return core::Fail(outcome.error());
    if (!outcome->dismissed) {
      unlocked.insert(unlocked.end(), outcome->paths.begin(), outcome->paths.end());
    }
  }
  // Through the alias the provider reports the real collection's path.
  const bool right_one = unlocked.size() == 1 && (path == kDefaultAlias || unlocked[0] == path);
  if (!right_one) return core::Fail("failed to unlock correct collection '" + path + "'");
  return prompted ? Unlocked::kAfterPrompt : Unlocked::kAtOnce;
}

core::Status Unlock(sd_bus* bus, const std::string& path) {
  PendingCall call;
  if (auto sent = StartUnlock(bus, call, path); !sent) return sent;
  if (auto done = Await(bus, {&call}); !done) return done;
  auto unlocked = FinishUnlock(bus, call, path);
  if (!unlocked) return core::Fail(unlocked.error());
  return {};
}

core::Status StartGetCollections(sd_bus* bus, PendingCall& call) {
  return call.Start(bus, {kServicePath, "org.freedesktop.DBus.Properties", "Get"}, "ss",
                    kServiceInterface, "Collections");
}

// The collection that holds the item: "login" when the provider lists it.
core::Result<std::string> ChooseCollection(const PendingCall& call) {
  auto reply = call.Reply();
  if (!reply) return core::Fail(reply.error());
  char** strv = nullptr;
  int r = sd_bus_message_enter_container(*reply, SD_BUS_TYPE_VARIANT, "ao");
  if (r >= 0) r = sd_bus_message_read_strv(*reply, &strv);
  if (r < 0) return core::Fail(ReplyError("Collections", r));
  for (const std::string& path : TakeStrv(strv)) {
    if (path == kLoginCollection) return path;
  }
  return std::string(kDefaultAlias);
}

core::Status StartOpenSession(sd_bus* bus, PendingCall& call) {
  return call.Start(bus, {kServicePath, kServiceInterface, "OpenSession"}, "sv", "plain", "s", "");
}

// A "plain" transfer session, closed when the owner goes out of scope.
class Session {
 public:
  // The session that OpenSession's answer names.
  static core::Result<std::unique_ptr<Session>> Opened(sd_bus* bus, const PendingCall& call) {
    auto reply = call.Reply();
    if (!reply) return core::Fail(reply.error());
    const char* path = nullptr;
    int r = sd_bus_message_skip(*reply, "v");
    if (r >= 0) r = sd_bus_message_read(*reply, "o", &path);
    if (r < 0) return core::Fail(ReplyError("OpenSession", r));
    return std::unique_ptr<Session>(new Session(bus, path));
  }
  ~Session() { (void)Call(bus_, {path_, kSessionInterface, "Close"}, ""); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  const std::string& path() const { return path_; }

 private:
  Session(sd_bus* bus, std::string path) : bus_(bus), path_(std::move(path)) {}
  sd_bus* bus_;
  std::string path_;
};

// Appends the item properties: its label and its two attributes.
int AppendItemProperties(sd_bus_message* m, const std::string& label, std::string_view service,
                         std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r >= 0) {
    r = sd_bus_message_append(m, "{sv}", "org.freedesktop.Secret.Item.Label", "s", label.c_str());
  }
  if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "org.freedesktop.Secret.Item.Attributes");
  if (r >= 0) {
    r = sd_bus_message_append(m, "v", "a{ss}", 2, "service", service_text.c_str(), "username",
                              account_text.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Appends the secret struct (session, parameters, value, content type).
int AppendSecret(sd_bus_message* m, const std::string& session, std::string_view value) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "oayays");
  if (r >= 0) r = sd_bus_message_append(m, "o", session.c_str());
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', "", 0);
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
  if (r >= 0) r = sd_bus_message_append(m, "s", kContentType);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

core::Status CreateItem(sd_bus* bus, const std::string& collection, const std::string& session,
                        std::string_view service, std::string_view account,
                        std::string_view secret) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kBusName, collection.c_str(),
                                         kCollectionInterface, "CreateItem");
  MessagePtr message(raw);
  if (r < 0) return core::Fail(core::Error("CreateItem: " + core::SystemReason(-r)));
  sd_bus_message_sensitive(message.get());
  const std::string label =
      "Password for '" + std::string(account) + "' on '" + std::string(service) + "'";
  if ((r = AppendItemProperties(message.get(), label, service, account)) < 0 ||
      (r = AppendSecret(message.get(), session, secret)) < 0 ||
      (r = sd_bus_message_append(message.get(), "b", 1)) < 0) {
    return core::Fail(core::Error("CreateItem: " + core::SystemReason(-r)));
  }
  PendingCall call;
  if (auto sent = call.Start(bus, message.get(), "CreateItem"); !sent) return sent;
  if (auto done = Await(bus, {&call}); !done) return done;
  auto reply = call.Reply();
  if (!reply) return core::Fail(reply.error());
  const char* item = nullptr;
  const char* prompt = nullptr;
  if ((r = sd_bus_message_read(*reply, "oo", &item, &prompt)) < 0) {
    return core::Fail(ReplyError("CreateItem", r));
  }
  return FollowPrompt(bus, prompt, "CreateItem");
}

// The two attributes that key the item.
struct Key {
  std::string service;
  std::string account;
};

core::Status StartSearch(sd_bus* bus, PendingCall& call, const std::string& collection,
                         const Key& key) {
  return call.Start(bus, {collection, kCollectionInterface, "SearchItems"}, "a{ss}", 2, "service",
                    key.service.c_str(), "username", key.account.c_str());
}

// The first item that SearchItems' answer names.
core::Result<std::string> FirstItem(const PendingCall& call) {
  auto reply = call.Reply();
  if (!reply) return core::Fail(reply.error());
  char** strv = nullptr;
  if (const int r = sd_bus_message_read_strv(*reply, &strv); r < 0) {
    return core::Fail(ReplyError("SearchItems", r));
  }
  std::vector<std::string> items = TakeStrv(strv);
  if (items.empty()) return core::Fail("secret not found in keyring", core::ErrorKind::kNotFound);
  return items.front();
}

// Unlocks the collection and finds the item in it. The search goes out with
// the unlock; when the unlock needed a prompt it is asked again, since a
// provider may not show what a locked collection holds.
core::Result<std::string> UnlockAndFind(sd_bus* bus, const std::string& collection,
                                        const Key& key) {
  PendingCall unlock;
  PendingCall search;
  if (auto sent = StartUnlock(bus, unlock, collection); !sent) return core::Fail(sent.error());
  if (auto sent = StartSearch(bus, search, collection, key); !sent) {
    return core::Fail(sent.error());
  }
  if (auto done = Await(bus, {&unlock, &search}); !done) return core::Fail(done.error());
  auto unlocked = FinishUnlock(bus, unlock, collection);
  if (!unlocked) return core::Fail(unlocked.error());
  if (*unlocked == Unlocked::kAtOnce) return FirstItem(search);

  PendingCall again;
  if (auto sent = StartSearch(bus, again, collection, key); !sent) {
    return core::Fail(sent.error());
  }
  if (auto done = Await(bus, {&again}); !done) return core::Fail(done.error());
  return FirstItem(again);
}

constexpr size_t kMaxSecretBytes = 64 * 1024;

core::Status StartGetSecret(sd_bus* bus, PendingCall& call, const std::string& item,
                            const std::string& session) {
  call.ExpectSecret();
  return call.Start(bus, {item, kItemInterface, "GetSecret"}, "o", session.c_str());
}

// The secret's value from GetSecret's answer.
core::Result<std::string> ReadSecret(const PendingCall& call) {
  auto reply = call.Reply();
  if (!reply) return core::Fail(reply.error());
  const char* session_path = nullptr;
  const void* parameters = nullptr;
  const void* value = nullptr;
  size_t parameters_size = 0;
  size_t value_size = 0;
  int r = 0;
  if ((r = sd_bus_message_enter_container(*reply, SD_BUS_TYPE_STRUCT, "oayays")) < 0 ||
      (r = sd_bus_message_read(*reply, "o", &session_path)) < 0 ||
      (r = sd_bus_message_read_array(*reply, 'y', &parameters, &parameters_size)) < 0 ||
      (r = sd_bus_message_read_array(*reply, 'y', &value, &value_size)) < 0) {
    return core::Fail(ReplyError("GetSecret", r));
  }
  if (value_size == 0) return std::string();
  // A token is a few kilobytes; a huge item (planted or corrupt) is refused
  // rather than copied on every call.
  if (value_size > kMaxSecretBytes) {
    return core::Fail("GetSecret: the stored secret is larger than 64 KB");
  }
  return std::string(static_cast<const char*>(value), value_size);
}

// Unlocks the item and reads its secret. The read goes out with the unlock;
// when the unlock needed a prompt it is asked again, since the first one
// may have met a locked item.
core::Result<std::string> UnlockAndRead(sd_bus* bus, const std::string& item,
                                        const std::string& session) {
  PendingCall unlock;
  PendingCall read;
  if (auto sent = StartUnlock(bus, unlock, item); !sent) return core::Fail(sent.error());
  if (auto sent = StartGetSecret(bus, read, item, session); !sent) {
    return core::Fail(sent.error());
  }
  if (auto done = Await(bus, {&unlock, &read}); !done) return core::Fail(done.error());
  auto unlocked = FinishUnlock(bus, unlock, item);
  if (!unlocked) return core::Fail(unlocked.error());
  if (*unlocked == Unlocked::kAtOnce) return ReadSecret(read);

  PendingCall again;
  if (auto sent = StartGetSecret(bus, again, item, session); !sent) {
    return core::Fail(sent.error());
  }
  if (auto done = Await(bus, {&again}); !done) return core::Fail(done.error());
  return ReadSecret(again);
}

core::Status DeleteItem(sd_bus* bus, const std::string& item) {
  auto reply = Call(bus, {item, kItemInterface, "Delete"}, "");
  if (!reply) return core::Fail(reply.error());
  const char* prompt = nullptr;
  if (const int r = sd_bus_message_read(reply->get(), "o", &prompt); r < 0) {
    return core::Fail(ReplyError("Delete", r));
  }
  return FollowPrompt(bus, prompt, "Delete");
}

// A connection with the item's collection chosen and, when asked for, a
// transfer session open: the common start of every operation. The calls go
// out together, right behind the bus's own greeting.
struct Opened {
  BusPtr bus;
  std::string collection;
  std::unique_ptr<Session> session;  // declared after `bus`: closed before it
};

enum class WithSession { kNo, kYes };

core::Result<Opened> OpenStore(WithSession with_session) {
  auto bus = ConnectSessionBus();
  if (!bus) return core::Fail(bus.error());
  Opened opened;
  opened.bus = std::move(*bus);
  sd_bus* raw = opened.bus.get();
  PendingCall collections;
  PendingCall session;
  if (auto sent = StartGetCollections(raw, collections); !sent) return core::Fail(sent.error());
  if (with_session == WithSession::kYes) {
    if (auto sent = StartOpenSession(raw, session); !sent) return core::Fail(sent.error());
  }
  const auto done = with_session == WithSession::kYes ? Await(raw, {&collections, &session})
                                                      : Await(raw, {&collections});
  if (!done) return core::Fail(done.error());
  if (with_session == WithSession::kYes) {
    auto opened_session = Session::Opened(raw, session);
    if (!opened_session) return core::Fail(opened_session.error());
    opened.session = std::move(*opened_session);
  }
  auto collection = ChooseCollection(collections);
  if (!collection) return core::Fail(collection.error());
  opened.collection = std::move(*collection);
  return opened;
}

}  // namespace

core::Status Store(std::string_view service, std::string_view account, std::string_view secret) {
  auto opened = OpenStore(WithSession::kYes);
  if (!opened) return core::Fail(opened.error());
  sd_bus* bus = opened->bus.get();
  if (auto unlocked = Unlock(bus, opened->collection); !unlocked) return unlocked;
  return CreateItem(bus, opened->collection, opened->session->path(), service, account, secret);
}

core::Result<std::string> Lookup(std::string_view service, std::string_view account) {
  auto opened = OpenStore(WithSession::kYes);
  if (!opened) return core::Fail(opened.error());
  sd_bus* bus = opened->bus.get();
  auto item =
      UnlockAndFind(bus, opened->collection, Key{std::string(service), std::string(account)});
  if (!item) return core::Fail(item.error());
  return UnlockAndRead(bus, *item, opened->session->path());
}

core::Status Delete(std::string_view service, std::string_view account) {
  auto opened = OpenStore(WithSession::kNo);
  if (!opened) return core::Fail(opened.error());
  sd_bus* bus = opened->bus.get();
  auto item =
      UnlockAndFind(bus, opened->collection, Key{std::string(service), std::string(account)});
  if (!item) return core::Fail(item.error());
  return DeleteItem(bus, *item);
}

}  // namespace vantler::auth::secret
