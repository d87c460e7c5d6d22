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
#include "auth/secret_service.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
};

// A failed bus call: the provider's or the bus's message when there is one.
core::Error CallError(const char* member, int r, const BusError& e) {
  if (sd_bus_error_is_set(&e.error) && e.error.message != nullptr && *e.error.message != '\0') {
    return core::Error(e.error.message);
  }
  return core::Error(std::string(member) + ": " + core::SystemReason(-r), core::ErrorKind::kSystem,
                     -r);
}

core::Error ReplyError(const char* member, int r) {
  return core::Error(std::string(member) + ": unexpected reply: " + core::SystemReason(-r));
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

// The unique bus name of the provider, so that prompt signals are accepted
// from it alone.
core::Result<std::string> ProviderName(sd_bus* bus) {
  BusError e;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetNameOwner", &e.error, &raw, "s", kBusName);
  MessagePtr reply(raw);
  if (r < 0) return core::Fail(CallError("GetNameOwner", r, e));
  const char* owner = nullptr;
  if ((r = sd_bus_message_read(reply.get(), "s", &owner)) < 0) {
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

  BusError e;
  sd_bus_message* raw_reply = nullptr;
  r = sd_bus_call_method(bus, kBusName, prompt.c_str(), kPromptInterface, "Prompt", &e.error,
                         &raw_reply, "s", "");
  MessagePtr reply(raw_reply);
  if (r < 0) return core::Fail(CallError("Prompt", r, e));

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

// Unlocks one collection or item, following a prompt when the provider
// returns one.
core::Status Unlock(sd_bus* bus, const std::string& path) {
  BusError e;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus, kBusName, kServicePath, kServiceInterface, "Unlock", &e.error,
                             &raw, "ao", 1, path.c_str());
  MessagePtr reply(raw);
  if (r < 0) return core::Fail(CallError("Unlock", r, e));
  char** strv = nullptr;
  const char* prompt = nullptr;
  if ((r = sd_bus_message_read_strv(reply.get(), &strv)) < 0) {
    return core::Fail(ReplyError("Unlock", r));
  }
  std::vector<std::string> unlocked = TakeStrv(strv);
  if ((r = sd_bus_message_read(reply.get(), "o", &prompt)) < 0) {
    return core::Fail(ReplyError("Unlock", r));
  }
  if (std::string(prompt) != kNoPrompt) {
    auto outcome = RunPrompt(bus, prompt);
    if (!outcome) return core::Fail(outcome.error());
    if (!outcome->dismissed) {
      unlocked.insert(unlocked.end(), outcome->paths.begin(), outcome->paths.end());
    }
  }
  // Through the alias the provider reports the real collection's path.
  const bool right_one = unlocked.size() == 1 && (path == kDefaultAlias || unlocked[0] == path);
  if (!right_one) return core::Fail("failed to unlock correct collection '" + path + "'");
  return {};
}

// The collection that holds the item: "login" when the provider lists it.
core::Result<std::string> ChooseCollection(sd_bus* bus) {
  BusError e;
  char** strv = nullptr;
  const int r = sd_bus_get_property_strv(bus, kBusName, kServicePath, kServiceInterface,
                                         "Collections", &e.error, &strv);
  if (r < 0) return core::Fail(CallError("Collections", r, e));
  for (const std::string& path : TakeStrv(strv)) {
    if (path == kLoginCollection) return path;
  }
  return std::string(kDefaultAlias);
}

// A "plain" transfer session, closed when the owner goes out of scope.
class Session {
 public:
  static core::Result<std::unique_ptr<Session>> Open(sd_bus* bus) {
    BusError e;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, kBusName, kServicePath, kServiceInterface, "OpenSession",
                               &e.error, &raw, "sv", "plain", "s", "");
    MessagePtr reply(raw);
    if (r < 0) return core::Fail(CallError("OpenSession", r, e));
    const char* path = nullptr;
    if ((r = sd_bus_message_skip(reply.get(), "v")) < 0 ||
        (r = sd_bus_message_read(reply.get(), "o", &path)) < 0) {
      return core::Fail(ReplyError("OpenSession", r));
    }
    return std::unique_ptr<Session>(new Session(bus, path));
  }
  ~Session() {
    sd_bus_call_method(bus_, kBusName, path_.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                       "");
  }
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
  MessagePtr call(raw);
  if (r < 0) return core::Fail(core::Error("CreateItem: " + core::SystemReason(-r)));
  sd_bus_message_sensitive(call.get());
  const std::string label =
      "Password for '" + std::string(account) + "' on '" + std::string(service) + "'";
  if ((r = AppendItemProperties(call.get(), label, service, account)) < 0 ||
      (r = AppendSecret(call.get(), session, secret)) < 0 ||
      (r = sd_bus_message_append(call.get(), "b", 1)) < 0) {
    return core::Fail(core::Error("CreateItem: " + core::SystemReason(-r)));
  }
  BusError e;
  raw = nullptr;
  r = sd_bus_call(bus, call.get(), 0, &e.error, &raw);
  MessagePtr reply(raw);
  if (r < 0) return core::Fail(CallError("CreateItem", r, e));
  const char* item = nullptr;
  const char* prompt = nullptr;
  if ((r = sd_bus_message_read(reply.get(), "oo", &item, &prompt)) < 0) {
    return core::Fail(ReplyError("CreateItem", r));
  }
  return FollowPrompt(bus, prompt, "CreateItem");
}

// The first item of the collection with the two attributes.
core::Result<std::string> FindItem(sd_bus* bus, const std::string& collection,
                                   std::string_view service, std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  BusError e;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus, kBusName, collection.c_str(), kCollectionInterface, "SearchItems",
                             &e.error, &raw, "a{ss}", 2, "service", service_text.c_str(),
                             "username", account_text.c_str());
  MessagePtr reply(raw);
  if (r < 0) return core::Fail(CallError("SearchItems", r, e));
  char** strv = nullptr;
  if ((r = sd_bus_message_read_strv(reply.get(), &strv)) < 0) {
    return core::Fail(ReplyError("SearchItems", r));
  }
  std::vector<std::string> items = TakeStrv(strv);
  if (items.empty()) return core::Fail("secret not found in keyring", core::ErrorKind::kNotFound);
  return items.front();
}

constexpr size_t kMaxSecretBytes = 64 * 1024;

core::Result<std::string> GetSecret(sd_bus* bus, const std::string& item,
                                    const std::string& session) {
  BusError e;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus, kBusName, item.c_str(), kItemInterface, "GetSecret", &e.error,
                             &raw, "o", session.c_str());
  MessagePtr reply(raw);
  if (r < 0) return core::Fail(CallError("GetSecret", r, e));
  sd_bus_message_sensitive(reply.get());
  const char* session_path = nullptr;
  const void* parameters = nullptr;
  const void* value = nullptr;
  size_t parameters_size = 0;
  size_t value_size = 0;
  if ((r = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_STRUCT, "oayays")) < 0 ||
      (r = sd_bus_message_read(reply.get(), "o", &session_path)) < 0 ||
      (r = sd_bus_message_read_array(reply.get(), 'y', &parameters, &parameters_size)) < 0 ||
      (r = sd_bus_message_read_array(reply.get(), 'y', &value, &value_size)) < 0) {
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

core::Status DeleteItem(sd_bus* bus, const std::string& item) {
  BusError e;
  sd_bus_message* raw = nullptr;
  int r =
      sd_bus_call_method(bus, kBusName, item.c_str(), kItemInterface, "Delete", &e.error, &raw, "");
  MessagePtr reply(raw);
  if (r < 0) return core::Fail(CallError("Delete", r, e));
  const char* prompt = nullptr;
  if ((r = sd_bus_message_read(reply.get(), "o", &prompt)) < 0) {
    return core::Fail(ReplyError("Delete", r));
  }
  return FollowPrompt(bus, prompt, "Delete");
}

// Connects and picks the collection: the common start of every operation.
struct Opened {
  BusPtr bus;
  std::string collection;
};

core::Result<Opened> OpenStore() {
  auto bus = ConnectSessionBus();
  if (!bus) return core::Fail(bus.error());
  auto collection = ChooseCollection(bus->get());
  if (!collection) return core::Fail(collection.error());
  return Opened{std::move(*bus), std::move(*collection)};
}

}  // namespace

core::Status Store(std::string_view service, std::string_view account, std::string_view secret) {
  auto opened = OpenStore();
  if (!opened) return core::Fail(opened.error());
  sd_bus* bus = opened->bus.get();
  auto session = Session::Open(bus);
  if (!session) return core::Fail(session.error());
  if (auto unlocked = Unlock(bus, opened->collection); !unlocked) return unlocked;
  return CreateItem(bus, opened->collection, (*session)->path(), service, account, secret);
}

core::Result<std::string> Lookup(std::string_view service, std::string_view account) {
  auto opened = OpenStore();
  if (!opened) return core::Fail(opened.error());
  sd_bus* bus = opened->bus.get();
  if (auto unlocked = Unlock(bus, opened->collection); !unlocked) {
    return core::Fail(unlocked.error());
  }
  auto item = FindItem(bus, opened->collection, service, account);
  if (!item) return core::Fail(item.error());
  auto session = Session::Open(bus);
  if (!session) return core::Fail(session.error());
  if (auto unlocked = Unlock(bus, *item); !unlocked) return core::Fail(unlocked.error());
  return GetSecret(bus, *item, (*session)->path());
}

core::Status Delete(std::string_view service, std::string_view account) {
  auto opened = OpenStore();
  if (!opened) return core::Fail(opened.error());
  sd_bus* bus = opened->bus.get();
  if (auto unlocked = Unlock(bus, opened->collection); !unlocked) return unlocked;
  auto item = FindItem(bus, opened->collection, service, account);
  if (!item) return core::Fail(item.error());
  return DeleteItem(bus, *item);
}

}  // namespace vantler::auth::secret
