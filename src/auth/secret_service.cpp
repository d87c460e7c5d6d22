// Secret Service client over our own D-Bus connection (dbus/connection.hpp).
//
// Each public call opens a fresh session-bus connection, talks to the
// provider that owns org.freedesktop.secrets and closes everything before it
// returns. The item lives in the "login" collection when the provider lists
// one, otherwise in the default collection reached through its alias. Locked
// objects are unlocked first; when the provider answers with a prompt, the
// prompt is shown (empty window id) and its Completed signal awaited without
// a time limit, since a person may be typing a password. Every other call
// is bounded by the connection's limits (dbus/connection.hpp): a bus that
// stalls costs at most 5 s, after which the connection is dropped without
// a Close waited for on it.
//
// Secrets travel in "plain" sessions. What is wiped: the connection's read
// buffer (taken at its full size once, so it never grows away from a copy),
// its write queue and every message body, each over its whole allocation,
// when freed. What is not: the secret passed to Store and the text Lookup
// returns (plain strings the caller owns), the copies an encoded call or
// the write queue leave behind when they grow, and whatever the caller
// makes of the token (the HTTP request's header, libcurl's copies).
// The process stays dumpable (no PR_SET_DUMPABLE): turning that off would
// also keep users from attaching a debugger to their own process.
//
// Calls whose arguments do not depend on each other's answers are sent
// together and awaited once: a look-up, which the chat makes before its
// first frame, waits four times on the bus instead of nine. The provider
// still receives the calls one by one, in the order written here.
#include "auth/secret_service.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbus/connection.hpp"
#include "dbus/message.hpp"
#include "dbus/names.hpp"
#include "dbus/values.hpp"
#include "text/visible.hpp"

namespace vantler::auth::secret {

namespace {

using dbus::Connection;
using dbus::Message;
using dbus::MessageType;
using dbus::Reader;
using dbus::Writer;

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* kDefaultAlias = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kDaemonName = "org.freedesktop.DBus";
constexpr const char* kDaemonPath = "/org/freedesktop/DBus";
constexpr const char* kContentType = "text/plain; charset=utf8";
constexpr const char* kNoPrompt = "/";

// ---- method calls ----

// A call of `member` on the object `path`, by default the provider's.
Message NewCall(std::string path, const char* interface, const char* member,
                std::string signature = {}, Writer body = {}, const char* destination = kBusName) {
  Message call;
  call.destination = destination;
  call.path = std::move(path);
  call.interface = interface;
  call.member = member;
  call.signature = std::move(signature);
  call.body = std::move(body.bytes());
  return call;
}

// Text from the provider or the bus, safe to show on a terminal.
std::string Shown(std::string_view peer_text) {
  std::string shown;
  text::AppendVisible(shown, peer_text, {.keep_newline = false, .tab_blanks = -1});
  return shown;
}

// A failed call: the provider's or the bus's message when there is one.
core::Error ReplyFailure(const Message& reply, const std::string& member) {
  if (reply.signature.starts_with('s')) {
    Reader r = reply.BodyReader();
    const std::string_view text = r.String();
    if (r.ok() && !text.empty()) return core::Error(Shown(text));
  }
  return core::Error(member + ": " + Shown(reply.error_name));
}

core::Error UnexpectedReply(const std::string& member) {
  return core::Error(member + ": unexpected reply");
}

// The answer to `serial`, once Await has seen it; an error reply is a
// failure.
core::Result<Message> Answer(Connection& bus, uint32_t serial, const std::string& member) {
  Message reply = bus.TakeReply(serial);
  if (reply.type == MessageType::kError) return core::Fail(ReplyFailure(reply, member));
  return reply;
}

// One call, sent and awaited: for a step that needs the answer before it.
core::Result<Message> Call(Connection& bus, Message call) {
  const std::string member = call.member;
  const uint32_t serial = bus.Send(std::move(call));
  if (auto done = bus.Await({serial}); !done) return core::Fail(done.error());
  return Answer(bus, serial, member);
}

// The unique bus name of the provider, so that prompt signals are accepted
// from it alone.
core::Result<std::string> ProviderName(Connection& bus) {
  Writer body;
  body.String(kBusName);
  auto reply = Call(
      bus, NewCall(kDaemonPath, kDaemonName, "GetNameOwner", "s", std::move(body), kDaemonName));
  if (!reply) return core::Fail(reply.error());
  Reader r = reply->BodyReader();
  const std::string owner(r.String());
  if (reply->signature != "s" || !r.ok() || !owner.starts_with(':') || !dbus::IsBusName(owner)) {
    return core::Fail(UnexpectedReply("GetNameOwner"));
  }
  return owner;
}

// ---- prompts ----

struct PromptOutcome {
  bool dismissed = true;
  std::vector<std::string> paths;  // object paths the prompt reports (unlocked or created)
};

// The Completed signal's arguments: dismissed, then the result as a
// variant holding one path or an array of them.
PromptOutcome ReadCompleted(const Message& signal) {
  PromptOutcome outcome;
  if (signal.signature != "bv") return outcome;
  Reader r = signal.BodyReader();
  const bool dismissed = r.Bool();
  const std::string_view type = r.Signature();
  std::vector<std::string> paths;
  if (type == "ao") {
    paths = r.ObjectPaths();
  } else if (type == "o") {
    paths.emplace_back(r.ObjectPath());
  }
  if (!r.ok()) return outcome;
  outcome.dismissed = dismissed;
  outcome.paths = std::move(paths);
  return outcome;
}

core::Status AddMatch(Connection& bus, const std::string& rule) {
  Writer body;
  body.String(rule);
  auto added =
      Call(bus, NewCall(kDaemonPath, kDaemonName, "AddMatch", "s", std::move(body), kDaemonName));
  if (!added) return core::Fail(core::Error("watch prompt: " + added.error().text()));
  return {};
}

// Shows the prompt and waits for its Completed signal. No time limit: the
// user may take as long as they like; the wait ends early only when the
// provider leaves the bus or the connection breaks.
core::Result<PromptOutcome> RunPrompt(Connection& bus, const std::string& prompt) {
  if (!dbus::IsObjectPath(prompt)) return core::Fail(UnexpectedReply("Unlock"));
  auto provider = ProviderName(bus);
  if (!provider) return core::Fail(provider.error());
  const std::string completed_rule = "type='signal',sender='" + *provider + "',path='" + prompt +
                                     "',interface='" + kPromptInterface + "',member='Completed'";
  const std::string owner_rule = std::string("type='signal',sender='") + kDaemonName + "',path='" +
                                 kDaemonPath + "',interface='" + kDaemonName +
                                 "',member='NameOwnerChanged',arg0='" + kBusName + "'";
  if (auto added = AddMatch(bus, completed_rule); !added) return core::Fail(added.error());
  if (auto added = AddMatch(bus, owner_rule); !added) return core::Fail(added.error());
  bus.Watch({*provider, prompt, kPromptInterface, "Completed"});
  bus.Watch({kDaemonName, kDaemonPath, kDaemonName, "NameOwnerChanged"});

  Writer window;
  window.String("");
  if (auto shown = Call(bus, NewCall(prompt, kPromptInterface, "Prompt", "s", std::move(window)));
      !shown) {
    return core::Fail(shown.error());
  }
  bool done = false;
  bool provider_gone = false;
  PromptOutcome outcome;
  const auto on_signal = [&](const Message& signal) {
    if (signal.sender == *provider && signal.path == prompt &&
        signal.interface == kPromptInterface && signal.member == "Completed") {
      outcome = ReadCompleted(signal);
      done = true;
    } else if (signal.sender == kDaemonName && signal.member == "NameOwnerChanged" &&
               signal.signature == "sss") {
      Reader r = signal.BodyReader();
      if (r.String() == kBusName && r.ok()) provider_gone = true;
    }
  };
  if (auto waited = bus.WaitForSignals(on_signal, [&] { return done || provider_gone; }); !waited) {
    return core::Fail(core::Error("wait for prompt: " + waited.error().text()));
  }
  if (!done) return core::Fail("secret service left the bus during the prompt");
  return outcome;
}

// Runs a returned prompt, if any; a dismissed one is a failure.
core::Status FollowPrompt(Connection& bus, const std::string& prompt, const char* what) {
  if (prompt == kNoPrompt) return {};
  auto outcome = RunPrompt(bus, prompt);
  if (!outcome) return core::Fail(outcome.error());
  if (outcome->dismissed) return core::Fail(std::string(what) + ": prompt dismissed");
  return {};
}

// ---- Secret Service calls ----

Message UnlockCall(const std::string& path) {
  Writer body;
  const std::string paths[] = {path};
  body.ObjectPaths(paths);
  return NewCall(kServicePath, kServiceInterface, "Unlock", "ao", std::move(body));
}

enum class Unlocked { kAtOnce, kAfterPrompt };

// Reads Unlock's answer for one collection or item, following a prompt
// when the provider returned one.
core::Result<Unlocked> FinishUnlock(Connection& bus, core::Result<Message> reply,
                                    const std::string& path) {
  if (!reply) return core::Fail(reply.error());
  Reader r = reply->BodyReader();
  std::vector<std::string> unlocked = r.ObjectPaths();
  const std::string prompt(r.ObjectPath());
  if (reply->signature != "aoo" || !r.ok()) return core::Fail(UnexpectedReply("Unlock"));
  const bool prompted = prompt != kNoPrompt;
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

core::Status Unlock(Connection& bus, const std::string& path) {
  auto unlocked = FinishUnlock(bus, Call(bus, UnlockCall(path)), path);
  if (!unlocked) return core::Fail(unlocked.error());
  return {};
}

Message CollectionsCall() {
  Writer body;
  body.String(kServiceInterface);
  body.String("Collections");
  return NewCall(kServicePath, "org.freedesktop.DBus.Properties", "Get", "ss", std::move(body));
}

// The collection that holds the item: "login" when the provider lists it.
core::Result<std::string> ChooseCollection(core::Result<Message> reply) {
  if (!reply) return core::Fail(reply.error());
  Reader r = reply->BodyReader();
  const std::string_view type = r.Signature();
  std::vector<std::string> collections = r.ObjectPaths();
  if (reply->signature != "v" || type != "ao" || !r.ok()) {
    return core::Fail(UnexpectedReply("Collections"));
  }
  for (const std::string& path : collections) {
    if (path == kLoginCollection) return path;
  }
  return std::string(kDefaultAlias);
}

Message OpenSessionCall() {
  Writer body;
  body.String("plain");
  body.Signature("s");
  body.String("");
  return NewCall(kServicePath, kServiceInterface, "OpenSession", "sv", std::move(body));
}

// A "plain" transfer session, closed when the owner goes out of scope.
class Session {
 public:
  // The session that OpenSession's answer names.
  static core::Result<std::unique_ptr<Session>> Opened(Connection& bus,
                                                       core::Result<Message> reply) {
    if (!reply) return core::Fail(reply.error());
    Reader r = reply->BodyReader();
    r.Skip("v");
    const std::string path(r.ObjectPath());
    if (reply->signature != "vo" || !r.ok()) return core::Fail(UnexpectedReply("OpenSession"));
    return std::unique_ptr<Session>(new Session(bus, path));
  }
  ~Session() {
    if (!closing_ && bus_.alive()) (void)Call(bus_, CloseCall());
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  const std::string& path() const { return path_; }

  // Sends the close now, to go out with other calls; the caller awaits it.
  uint32_t SendClose() {
    closing_ = true;
    return bus_.Send(CloseCall());
  }

 private:
  Session(Connection& bus, std::string path) : bus_(bus), path_(std::move(path)) {}
  Message CloseCall() const { return NewCall(path_, kSessionInterface, "Close"); }
  Connection& bus_;
  std::string path_;
  bool closing_ = false;
};

// The item's properties (label and the two attributes), the secret and
// "replace".
Message CreateItemCall(const std::string& collection, const std::string& session,
                       std::string_view service, std::string_view account,
                       std::string_view secret) {
  const std::string label =
      "Password for '" + std::string(account) + "' on '" + std::string(service) + "'";
  const std::pair<std::string, std::string> attributes[] = {{"service", std::string(service)},
                                                            {"username", std::string(account)}};
  Writer body;
  const Writer::OpenArray properties = body.ArrayStart(8);
  body.StructStart();
  body.String("org.freedesktop.Secret.Item.Label");
  body.Signature("s");
  body.String(label);
  body.StructStart();
  body.String("org.freedesktop.Secret.Item.Attributes");
  body.Signature("a{ss}");
  body.StringPairs(attributes);
  body.ArrayClose(properties);
  body.StructStart();
  body.ObjectPath(session);
  body.Bytes("");
  body.Bytes(secret);
  body.String(kContentType);
  body.Bool(true);
  return NewCall(collection, kCollectionInterface, "CreateItem", "a{sv}(oayays)b", std::move(body));
}

core::Status CreateItem(Connection& bus, const std::string& collection, const std::string& session,
                        std::string_view service, std::string_view account,
                        std::string_view secret) {
  auto reply = Call(bus, CreateItemCall(collection, session, service, account, secret));
  if (!reply) return core::Fail(reply.error());
  Reader r = reply->BodyReader();
  r.ObjectPath();
  const std::string prompt(r.ObjectPath());
  if (reply->signature != "oo" || !r.ok()) return core::Fail(UnexpectedReply("CreateItem"));
  return FollowPrompt(bus, prompt, "CreateItem");
}

// The two attributes that key the item.
struct Key {
  std::string service;
  std::string account;
};

Message SearchCall(const std::string& collection, const Key& key) {
  const std::pair<std::string, std::string> attributes[] = {{"service", key.service},
                                                            {"username", key.account}};
  Writer body;
  body.StringPairs(attributes);
  return NewCall(collection, kCollectionInterface, "SearchItems", "a{ss}", std::move(body));
}

// The first item that SearchItems' answer names.
core::Result<std::string> FirstItem(core::Result<Message> reply) {
  if (!reply) return core::Fail(reply.error());
  Reader r = reply->BodyReader();
  std::vector<std::string> items = r.ObjectPaths();
  if (reply->signature != "ao" || !r.ok()) return core::Fail(UnexpectedReply("SearchItems"));
  if (items.empty()) return core::Fail("secret not found in keyring", core::ErrorKind::kNotFound);
  return items.front();
}

// Unlocks the collection and finds the item in it. The search goes out with
// the unlock; when the unlock needed a prompt it is asked again, since a
// provider may not show what a locked collection holds.
core::Result<std::string> UnlockAndFind(Connection& bus, const std::string& collection,
                                        const Key& key) {
  const uint32_t unlock = bus.Send(UnlockCall(collection));
  const uint32_t search = bus.Send(SearchCall(collection, key));
  if (auto done = bus.Await({unlock, search}); !done) return core::Fail(done.error());
  auto unlocked = FinishUnlock(bus, Answer(bus, unlock, "Unlock"), collection);
  if (!unlocked) return core::Fail(unlocked.error());
  if (*unlocked == Unlocked::kAtOnce) return FirstItem(Answer(bus, search, "SearchItems"));
  return FirstItem(Call(bus, SearchCall(collection, key)));
}

constexpr size_t kMaxSecretBytes = 64 * 1024;

Message GetSecretCall(const std::string& item, const std::string& session) {
  Writer body;
  body.ObjectPath(session);
  return NewCall(item, kItemInterface, "GetSecret", "o", std::move(body));
}

// The secret's value from GetSecret's answer.
core::Result<std::string> ReadSecret(core::Result<Message> reply) {
  if (!reply) return core::Fail(reply.error());
  Reader r = reply->BodyReader();
  r.StructStart();
  r.ObjectPath();
  r.Bytes();  // parameters
  const std::string_view value = r.Bytes();
  r.String();  // content type
  if (reply->signature != "(oayays)" || !r.ok()) return core::Fail(UnexpectedReply("GetSecret"));
  // A token is a few kilobytes; a huge item (planted or corrupt) is refused
  // rather than copied on every call.
  if (value.size() > kMaxSecretBytes) {
    return core::Fail("GetSecret: the stored secret is larger than 64 KB");
  }
  return std::string(value);
}

// Unlocks the item and reads its secret. The read and the session's close go
// out with the unlock; when the unlock needed a prompt the read is asked
// again, in a session of its own, since the first one may have met a locked
// item.
core::Result<std::string> UnlockAndRead(Connection& bus, const std::string& item,
                                        Session& session) {
  const uint32_t unlock = bus.Send(UnlockCall(item));
  const uint32_t read = bus.Send(GetSecretCall(item, session.path()));
  const uint32_t close = session.SendClose();
  if (auto done = bus.Await({unlock, read, close}); !done) return core::Fail(done.error());
  auto unlocked = FinishUnlock(bus, Answer(bus, unlock, "Unlock"), item);
  if (!unlocked) return core::Fail(unlocked.error());
  if (*unlocked == Unlocked::kAtOnce) return ReadSecret(Answer(bus, read, "GetSecret"));
  auto fresh = Session::Opened(bus, Call(bus, OpenSessionCall()));
  if (!fresh) return core::Fail(fresh.error());
  return ReadSecret(Call(bus, GetSecretCall(item, (*fresh)->path())));
}

core::Status DeleteItem(Connection& bus, const std::string& item) {
  auto reply = Call(bus, NewCall(item, kItemInterface, "Delete"));
  if (!reply) return core::Fail(reply.error());
  Reader r = reply->BodyReader();
  const std::string prompt(r.ObjectPath());
  if (reply->signature != "o" || !r.ok()) return core::Fail(UnexpectedReply("Delete"));
  return FollowPrompt(bus, prompt, "Delete");
}

// A connection with the item's collection chosen and, when asked for, a
// transfer session open: the common start of every operation. The calls go
// out together, right behind the bus's own greeting.
struct Opened {
  std::unique_ptr<Connection> bus;
  std::string collection;
  std::unique_ptr<Session> session;  // declared after `bus`: closed before it
};

enum class WithSession { kNo, kYes };

core::Result<Opened> OpenStore(WithSession with_session) {
  auto bus = Connection::OpenSessionBus();
  if (!bus) return core::Fail(bus.error());
  Opened opened;
  opened.bus = std::move(*bus);
  Connection& connection = *opened.bus;
  const uint32_t collections = connection.Send(CollectionsCall());
  if (with_session == WithSession::kNo) {
    if (auto done = connection.Await({collections}); !done) return core::Fail(done.error());
  } else {
    const uint32_t session = connection.Send(OpenSessionCall());
    if (auto done = connection.Await({collections, session}); !done) {
      return core::Fail(done.error());
    }
    auto opened_session = Session::Opened(connection, Answer(connection, session, "OpenSession"));
    if (!opened_session) return core::Fail(opened_session.error());
    opened.session = std::move(*opened_session);
  }
  auto collection = ChooseCollection(Answer(connection, collections, "Collections"));
  if (!collection) return core::Fail(collection.error());
  opened.collection = std::move(*collection);
  return opened;
}

}  // namespace

core::Status Store(std::string_view service, std::string_view account, std::string_view secret) {
  auto opened = OpenStore(WithSession::kYes);
  if (!opened) return core::Fail(opened.error());
  Connection& bus = *opened->bus;
  if (auto unlocked = Unlock(bus, opened->collection); !unlocked) return unlocked;
  return CreateItem(bus, opened->collection, opened->session->path(), service, account, secret);
}

core::Result<std::string> Lookup(std::string_view service, std::string_view account) {
  auto opened = OpenStore(WithSession::kYes);
  if (!opened) return core::Fail(opened.error());
  Connection& bus = *opened->bus;
  auto item =
      UnlockAndFind(bus, opened->collection, Key{std::string(service), std::string(account)});
  if (!item) return core::Fail(item.error());
  return UnlockAndRead(bus, *item, *opened->session);
}

core::Status Delete(std::string_view service, std::string_view account) {
  auto opened = OpenStore(WithSession::kNo);
  if (!opened) return core::Fail(opened.error());
  Connection& bus = *opened->bus;
  auto item =
      UnlockAndFind(bus, opened->collection, Key{std::string(service), std::string(account)});
  if (!item) return core::Fail(item.error());
  return DeleteItem(bus, *item);
}

}  // namespace vantler::auth::secret
