// Secret Service client over our own D-Bus connection (dbus/connection.hpp).
//
// A Client talks to the provider that owns org.freedesktop.secrets over one
// connection and one "plain" session, both opened at its first call: the
// provider's unique name, the collection and the session are learnt then,
// in one round trip behind the bus's greeting. The item lives in the
// "login" collection when the provider lists one, otherwise in the default
// collection reached through its alias. Every call unlocks what it uses and
// asks afresh; nothing the provider answers is kept but those three.
//
// Connections that connect, read and disconnect over and over are what some
// providers handle worst (one aborted on OpenSession from a new client under
// load), and each costs the bus an authentication and a Hello: hence one
// for the life of the process. What spoils it: the connection breaking (the
// bus went away, or a time limit ran out), or a reply that shows the
// session is no longer known (another connection answers for the
// provider's name, or the provider reports the session or object unknown).
// A call that met either on a connection opened before it is made once more
// on a fresh one; a call on a fresh connection is not, so a stuck bus costs
// a single set-up limit and nothing loops.
//
// Time: the connection's set-up (connect, authentication, Hello) is bounded
// by 5 s, each call by 25 s from when it is queued, and a whole store,
// look-up or delete by 60 s however a peer trickles, retry included. When
// the provider answers with a prompt, the prompt is shown (empty window id)
// and its Completed signal awaited without a limit, since a person may be
// typing a password; that wait does not count against the 60 s.
//
// What is wiped: the connection's read buffer and write queue as each
// message leaves them (the buffer is taken at its full size once, so it
// never grows away from a copy) and again when the connection is closed,
// and every message body, over its whole allocation, when freed. What is
// not: the secret passed to Store and the text Lookup returns (plain
// strings the caller owns), the copies an encoded call or the write queue
// leave behind when they grow, and whatever the caller makes of the token
// (the HTTP request's header, libcurl's copies). The process stays dumpable
// (no PR_SET_DUMPABLE): turning that off would also keep users from
// attaching a debugger to their own process.
//
// Calls whose arguments do not depend on each other's answers are sent
// together and awaited once: a look-up waits twice on the bus (three times
// on the first call). The provider still receives the calls one by one, in
// the order written here.
#include "auth/secret_service.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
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

struct Client::Link {
  std::unique_ptr<dbus::Connection> bus;
  std::string bus_address;  // as the environment named it when opened
  std::string provider;     // the unique name of the provider's connection
  std::string collection;
  std::string session;
  // A reply showed that the provider no longer knows the session.
  bool stale = false;

  bool spoiled() const { return stale || !bus->alive(); }
};

namespace {

using Clock = std::chrono::steady_clock;
using dbus::Connection;
using dbus::Message;
using dbus::MessageType;
using dbus::ValueReader;
using dbus::ValueWriter;
using Link = Client::Link;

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

// Errors by which a provider says that it does not know what a call names:
// after a restart, the session (or an item deleted since the search).
constexpr std::array<std::string_view, 4> kUnknownObjectErrors = {
    "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
    "org.freedesktop.Secret.Error.NoSession", "org.freedesktop.Secret.Error.NoSuchObject"};

// ---- method calls ----

// A call of `member` on the object `path`, by default the provider's.
Message NewCall(std::string path, const char* interface, const char* member,
                std::string signature = {}, ValueWriter body = {},
                const char* destination = kBusName) {
  Message call;
  call.destination = destination;
  call.path = std::move(path);
  call.interface = interface;
  call.member = member;
  call.signature = std::move(signature);
  call.body = std::move(body.bytes());
  return call;
}

Message DaemonCall(const char* member, const std::string& argument) {
  ValueWriter body;
  body.String(argument);
  return NewCall(kDaemonPath, kDaemonName, member, "s", std::move(body), kDaemonName);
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
    ValueReader r = reply.BodyReader();
    const std::string_view text = r.String();
    if (r.ok() && !text.empty()) return core::Error(Shown(text));
  }
  return core::Error(member + ": " + Shown(reply.error_name));
}

core::Error UnexpectedReply(const std::string& member) {
  return core::Error(member + ": unexpected reply");
}

// The answer to `serial`, once Await has seen it; an error reply is a
// failure. An answer from the provider that shows the session is no
// longer known marks the link stale.
core::Result<Message> Answer(Link& link, uint32_t serial, const std::string& member,
                             bool from_provider = true) {
  Message reply = link.bus->TakeReply(serial);
  if (from_provider && reply.sender != link.provider) {
    link.stale = true;
    if (reply.type != MessageType::kError) {
      return core::Fail(member + ": answered by another connection than the provider's");
    }
  }
  if (reply.type == MessageType::kError) {
    if (std::ranges::find(kUnknownObjectErrors, reply.error_name) != kUnknownObjectErrors.end()) {
      link.stale = true;
    }
    return core::Fail(ReplyFailure(reply, member));
  }
  return reply;
}

// One call, sent and awaited: for a step that needs the answer before it.
core::Result<Message> Call(Link& link, Message call) {
  const std::string member = call.member;
  const bool to_provider = call.destination == kBusName;
  const uint32_t serial = link.bus->Send(std::move(call));
  if (auto done = link.bus->Await({serial}); !done) return core::Fail(done.error());
  return Answer(link, serial, member, to_provider);
}

// The unique bus name of the provider, so that prompt signals are accepted
// from it alone and a restart shows.
core::Result<std::string> ReadOwner(core::Result<Message> reply) {
  if (!reply) return core::Fail(reply.error());
  ValueReader r = reply->BodyReader();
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
  ValueReader r = signal.BodyReader();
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

// A signal the prompt waits for: its match rule at the bus and its filter
// on our side, both taken back when the wait ends, since the connection
// outlives the prompt.
class SignalWatch {
 public:
  SignalWatch(Link& link, dbus::SignalMatch match, std::string rule)
      : link_(link), match_(std::move(match)), rule_(std::move(rule)) {}
  ~SignalWatch() {
    link_.bus->Unwatch(match_);
    if (added_ && link_.bus->alive()) (void)Call(link_, DaemonCall("RemoveMatch", rule_));
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  core::Status Add() {
    auto added = Call(link_, DaemonCall("AddMatch", rule_));
    if (!added) return core::Fail(core::Error("watch prompt: " + added.error().text()));
    added_ = true;
    link_.bus->Watch(match_);
    return {};
  }

 private:
  Link& link_;
  dbus::SignalMatch match_;
  std::string rule_;
  bool added_ = false;
};

// Shows the prompt and waits for its Completed signal. No time limit: the
// user may take as long as they like; the wait ends early only when the
// provider leaves the bus or the connection breaks.
core::Result<PromptOutcome> RunPrompt(Link& link, const std::string& prompt) {
  if (!dbus::IsObjectPath(prompt)) return core::Fail(UnexpectedReply("Unlock"));
  const std::string& provider = link.provider;
  SignalWatch completed(link, {provider, prompt, kPromptInterface, "Completed"},
                        "type='signal',sender='" + provider + "',path='" + prompt +
                            "',interface='" + kPromptInterface + "',member='Completed'");
  SignalWatch owner(link, {kDaemonName, kDaemonPath, kDaemonName, "NameOwnerChanged"},
                    std::string("type='signal',sender='") + kDaemonName + "',path='" + kDaemonPath +
                        "',interface='" + kDaemonName + "',member='NameOwnerChanged',arg0='" +
                        kBusName + "'");
  if (auto added = completed.Add(); !added) return core::Fail(added.error());
  if (auto added = owner.Add(); !added) return core::Fail(added.error());

  ValueWriter window;
  window.String("");
  if (auto shown = Call(link, NewCall(prompt, kPromptInterface, "Prompt", "s", std::move(window)));
      !shown) {
    return core::Fail(shown.error());
  }
  bool done = false;
  bool provider_gone = false;
  PromptOutcome outcome;
  const auto on_signal = [&](const Message& signal) {
    if (signal.sender == provider && signal.path == prompt &&
        signal.interface == kPromptInterface && signal.member == "Completed") {
      outcome = ReadCompleted(signal);
      done = true;
    } else if (signal.sender == kDaemonName && signal.member == "NameOwnerChanged" &&
               signal.signature == "sss") {
      ValueReader r = signal.BodyReader();
      if (r.String() == kBusName && r.ok()) provider_gone = true;
    }
  };
  if (auto waited = link.bus->WaitForSignals(on_signal, [&] { return done || provider_gone; });
      !waited) {
    return core::Fail(core::Error("wait for prompt: " + waited.error().text()));
  }
  if (!done) {
    link.stale = true;
    return core::Fail("secret service left the bus during the prompt");
  }
  return outcome;
}

// Runs a returned prompt, if any; a dismissed one is a failure.
core::Status FollowPrompt(Link& link, const std::string& prompt, const char* what) {
  if (prompt == kNoPrompt) return {};
  auto outcome = RunPrompt(link, prompt);
  if (!outcome) return core::Fail(outcome.error());
  if (outcome->dismissed) return core::Fail(std::string(what) + ": prompt dismissed");
  return {};
}

// ---- Secret Service calls ----

Message UnlockCall(const std::string& path) {
  ValueWriter body;
  const std::string paths[] = {path};
  body.ObjectPaths(paths);
  return NewCall(kServicePath, kServiceInterface, "Unlock", "ao", std::move(body));
}

enum class Unlocked { kAtOnce, kAfterPrompt };

// Reads Unlock's answer for one collection or item, following a prompt
// when the provider returned one.
core::Result<Unlocked> FinishUnlock(Link& link, core::Result<Message> reply,
                                    const std::string& path) {
  if (!reply) return core::Fail(reply.error());
  ValueReader r = reply->BodyReader();
  std::vector<std::string> unlocked = r.ObjectPaths();
  const std::string prompt(r.ObjectPath());
  if (reply->signature != "aoo" || !r.ok()) return core::Fail(UnexpectedReply("Unlock"));
  const bool prompted = prompt != kNoPrompt;
  if (prompted) {
    auto outcome = RunPrompt(link, prompt);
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

core::Status Unlock(Link& link, const std::string& path) {
  auto unlocked = FinishUnlock(link, Call(link, UnlockCall(path)), path);
  if (!unlocked) return core::Fail(unlocked.error());
  return {};
}

Message CollectionsCall() {
  ValueWriter body;
  body.String(kServiceInterface);
  body.String("Collections");
  return NewCall(kServicePath, "org.freedesktop.DBus.Properties", "Get", "ss", std::move(body));
}

// The collection that holds the item: "login" when the provider lists it.
core::Result<std::string> ChooseCollection(core::Result<Message> reply) {
  if (!reply) return core::Fail(reply.error());
  ValueReader r = reply->BodyReader();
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
  ValueWriter body;
  body.String("plain");
  body.Signature("s");
  body.String("");
  return NewCall(kServicePath, kServiceInterface, "OpenSession", "sv", std::move(body));
}

// The session that OpenSession's answer names.
core::Result<std::string> SessionPath(core::Result<Message> reply) {
  if (!reply) return core::Fail(reply.error());
  ValueReader r = reply->BodyReader();
  r.Skip("v");
  const std::string path(r.ObjectPath());
  if (reply->signature != "vo" || !r.ok()) return core::Fail(UnexpectedReply("OpenSession"));
  return path;
}

Message CloseCall(const std::string& session) {
  return NewCall(session, kSessionInterface, "Close");
}

// The item's properties (label and the two attributes), the secret and
// "replace".
Message CreateItemCall(const std::string& collection, const std::string& session,
                       std::string_view service, std::string_view account,
                       std::string_view secret) {
  const std::string label =
      "Password for '" + std::string(account) + "' on '" + std::string(service) + "'";
  const std::pair<std::string, std::string> attributes[] = {{"service", std::string(service)},
                                                            {"username", std::string(account)}};
  ValueWriter body;
  const ValueWriter::OpenArray properties = body.ArrayStart(8);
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

core::Status CreateItem(Link& link, std::string_view service, std::string_view account,
                        std::string_view secret) {
  auto reply = Call(link, CreateItemCall(link.collection, link.session, service, account, secret));
  if (!reply) return core::Fail(reply.error());
  ValueReader r = reply->BodyReader();
  r.ObjectPath();
  const std::string prompt(r.ObjectPath());
  if (reply->signature != "oo" || !r.ok()) return core::Fail(UnexpectedReply("CreateItem"));
  return FollowPrompt(link, prompt, "CreateItem");
}

// The two attributes that key the item.
struct Key {
  std::string service;
  std::string account;
};

Message SearchCall(const std::string& collection, const Key& key) {
  const std::pair<std::string, std::string> attributes[] = {{"service", key.service},
                                                            {"username", key.account}};
  ValueWriter body;
  body.StringPairs(attributes);
  return NewCall(collection, kCollectionInterface, "SearchItems", "a{ss}", std::move(body));
}

// The first item that SearchItems' answer names.
core::Result<std::string> FirstItem(core::Result<Message> reply) {
  if (!reply) return core::Fail(reply.error());
  ValueReader r = reply->BodyReader();
  std::vector<std::string> items = r.ObjectPaths();
  if (reply->signature != "ao" || !r.ok()) return core::Fail(UnexpectedReply("SearchItems"));
  if (items.empty()) return core::Fail("secret not found in keyring", core::ErrorKind::kNotFound);
  return items.front();
}

constexpr size_t kMaxSecretBytes = 64 * 1024;

Message GetSecretCall(const std::string& item, const std::string& session) {
  ValueWriter body;
  body.ObjectPath(session);
  return NewCall(item, kItemInterface, "GetSecret", "o", std::move(body));
}

// The secret's value from GetSecret's answer.
core::Result<std::string> ReadSecret(core::Result<Message> reply) {
  if (!reply) return core::Fail(reply.error());
  ValueReader r = reply->BodyReader();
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

// Sends `make_call()` together with an unlock of `path`, and reads its
// answer with `read`. When the unlock needed a prompt the call is made
// again, since the first answer may have met a locked object (a provider
// may not show what a locked collection holds). Both answers are taken
// before either is read, so none stays behind on the connection.
template <typename MakeCall, typename Read>
auto UnlockThen(Link& link, const std::string& path, const char* member, MakeCall make_call,
                Read read) -> decltype(read(std::declval<core::Result<Message>>())) {
  Connection& bus = *link.bus;
  const uint32_t unlock = bus.Send(UnlockCall(path));
  const uint32_t sent = bus.Send(make_call());
  if (auto done = bus.Await({unlock, sent}); !done) return core::Fail(done.error());
  auto unlock_reply = Answer(link, unlock, "Unlock");
  auto reply = Answer(link, sent, member);
  auto unlocked = FinishUnlock(link, std::move(unlock_reply), path);
  if (!unlocked) return core::Fail(unlocked.error());
  if (*unlocked == Unlocked::kAtOnce) return read(std::move(reply));
  return read(Call(link, make_call()));
}

// Unlocks the collection and finds the item in it.
core::Result<std::string> UnlockAndFind(Link& link, const Key& key) {
  return UnlockThen(
      link, link.collection, "SearchItems", [&] { return SearchCall(link.collection, key); },
      FirstItem);
}

// Unlocks the item and reads its secret.
core::Result<std::string> UnlockAndRead(Link& link, const std::string& item) {
  return UnlockThen(
      link, item, "GetSecret", [&] { return GetSecretCall(item, link.session); }, ReadSecret);
}

core::Status DeleteItem(Link& link, const std::string& item) {
  auto reply = Call(link, NewCall(item, kItemInterface, "Delete"));
  if (!reply) return core::Fail(reply.error());
  ValueReader r = reply->BodyReader();
  const std::string prompt(r.ObjectPath());
  if (reply->signature != "o" || !r.ok()) return core::Fail(UnexpectedReply("Delete"));
  return FollowPrompt(link, prompt, "Delete");
}

// Which session bus the environment names. A link opened for another is
// dropped: tests move between private buses; a program's environment stays.
std::string BusInEnvironment() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr) {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return std::string("runtime folder ") + (runtime != nullptr ? runtime : "");
}

}  // namespace

Client::Client(const Limits& limits) : limits_(limits) {}

Client::~Client() {
  std::lock_guard lock(mutex_);
  if (!link_ || link_->spoiled() || link_->session.empty()) return;
  link_->bus->SetDeadline({Clock::now() + limits_.bus.call, limits_.bus.call});
  (void)Call(*link_, CloseCall(link_->session));
}

// Connects and learns, in one round trip behind the bus's greeting, the
// provider's unique name, the collection to use and a fresh session.
core::Status Client::Open(const std::string& bus_address, const dbus::Deadline& deadline) {
  auto bus = Connection::OpenSessionBus(limits_.bus, deadline);
  if (!bus) return core::Fail(bus.error());
  auto link = std::make_unique<Link>();
  link->bus = std::move(*bus);
  link->bus_address = bus_address;
  Connection& connection = *link->bus;
  const uint32_t owner = connection.Send(DaemonCall("GetNameOwner", kBusName));
  const uint32_t collections = connection.Send(CollectionsCall());
  const uint32_t session = connection.Send(OpenSessionCall());
  if (auto done = connection.Await({owner, collections, session}); !done) {
    return core::Fail(done.error());
  }
  auto owner_reply = Answer(*link, owner, "GetNameOwner", false);
  auto provider = ReadOwner(std::move(owner_reply));
  if (!provider) return core::Fail(provider.error());
  link->provider = std::move(*provider);
  auto collections_reply = Answer(*link, collections, "Collections");
  auto session_reply = Answer(*link, session, "OpenSession");
  auto collection = ChooseCollection(std::move(collections_reply));
  if (!collection) return core::Fail(collection.error());
  auto session_path = SessionPath(std::move(session_reply));
  if (!session_path) return core::Fail(session_path.error());
  link->collection = std::move(*collection);
  link->session = std::move(*session_path);
  link_ = std::move(link);
  return {};
}

core::Status Client::Run(const std::function<core::Status(Link&)>& operation) {
  const dbus::Deadline whole{Clock::now() + limits_.whole, limits_.whole};
  {
    std::unique_lock lock(mutex_);
    if (!turn_free_.wait_until(lock, whole.at, [this] { return !in_turn_; })) {
      return core::Fail(core::Error("secret service: another call is still under way",
                                    core::ErrorKind::kTimeout, ETIMEDOUT));
    }
    in_turn_ = true;
  }
  core::Status done = RunInTurn(operation, whole);
  {
    std::lock_guard lock(mutex_);
    in_turn_ = false;
  }
  turn_free_.notify_one();
  return done;
}

core::Status Client::RunInTurn(const std::function<core::Status(Link&)>& operation,
                               const dbus::Deadline& whole) {
  const std::string bus_address = BusInEnvironment();
  if (link_ && (link_->bus_address != bus_address || link_->spoiled())) link_.reset();
  const bool reused = link_ != nullptr;
  if (!reused) {
    if (auto opened = Open(bus_address, whole); !opened) return opened;
  }
  link_->bus->SetDeadline(whole);
  auto done = operation(*link_);
  if (!link_->spoiled()) return done;
  const dbus::Deadline left = link_->bus->deadline();  // later by any prompt's wait
  link_.reset();
  if (done || !reused) return done;
  // The bus or the provider went away since the last call: once more, on a
  // fresh connection.
  if (auto opened = Open(bus_address, left); !opened) return opened;
  done = operation(*link_);
  if (link_->spoiled()) link_.reset();
  return done;
}

core::Status Client::Store(std::string_view service, std::string_view account,
                           std::string_view secret) {
  return Run([&](Link& link) -> core::Status {
    if (auto unlocked = Unlock(link, link.collection); !unlocked) return unlocked;
    return CreateItem(link, service, account, secret);
  });
}

core::Result<std::string> Client::Lookup(std::string_view service, std::string_view account) {
  std::string secret;
  auto done = Run([&](Link& link) -> core::Status {
    auto item = UnlockAndFind(link, Key{std::string(service), std::string(account)});
    if (!item) return core::Fail(item.error());
    auto read = UnlockAndRead(link, *item);
    if (!read) return core::Fail(read.error());
    secret = std::move(*read);
    return {};
  });
  if (!done) return core::Fail(done.error());
  return secret;
}

core::Status Client::Delete(std::string_view service, std::string_view account) {
  return Run([&](Link& link) -> core::Status {
    auto item = UnlockAndFind(link, Key{std::string(service), std::string(account)});
    if (!item) return core::Fail(item.error());
    return DeleteItem(link, *item);
  });
}

Client& Shared() {
  static Client* const shared = new Client();
  return *shared;
}

core::Status Store(std::string_view service, std::string_view account, std::string_view secret) {
  return Shared().Store(service, account, secret);
}

core::Result<std::string> Lookup(std::string_view service, std::string_view account) {
  return Shared().Lookup(service, account);
}

core::Status Delete(std::string_view service, std::string_view account) {
  return Shared().Delete(service, account);
}

}  // namespace vantler::auth::secret
