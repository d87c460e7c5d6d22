// A scriptable Secret Service on the session bus, for the protocol paths
// that a real gnome-keyring on a headless machine cannot show: a provider
// without a "login" collection (the default alias is used), unlock prompts
// that the user accepts, an unlock that reports the wrong object, a forged
// prompt signal from another connection, a slow provider and one that
// restarts. It records every call and the connections that made them, so
// that tests can check what the client asked for, over how many
// connections, and which sessions it left open. Start it on a private bus
// (PrivateKeyring with kNone).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantler::testing {

class FakeSecretService {
 public:
  enum class UnlockMode {
    kUnlocked,         // Unlock reports the object unlocked at once
    kPromptAccepted,   // a prompt, completed with the objects unlocked
    kPromptDismissed,  // a prompt, dismissed
    kWrongObject,      // Unlock reports another object
  };
  struct Options {
    std::vector<std::string> collections = {"/org/freedesktop/secrets/collection/main"};
    UnlockMode unlock = UnlockMode::kUnlocked;
    // Before the real Completed signal, another bus connection sends a
    // Completed that reports success.
    bool forged_completion = false;
    // Each answer waits `delay` first, and the very first one `first_delay`
    // instead: a provider being started, or on a loaded machine.
    std::chrono::milliseconds first_delay{0};
    std::chrono::milliseconds delay{0};
  };
  struct Item {
    std::string path;
    std::string collection;
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret;
    std::string content_type;
  };

  static std::unique_ptr<FakeSecretService> Start(const Options& options, std::string* error);
  ~FakeSecretService();
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

  std::vector<Item> items() const;
  // "Member path [argument]" for every call, in order.
  std::vector<std::string> calls() const;
  // Sessions neither closed nor dropped with their client's departure.
  size_t open_sessions() const;
  // The unique bus names of the connections that called, in order of their
  // first call.
  std::vector<std::string> clients() const;

  // Leaves the bus and takes the name again on a new connection, as a
  // restarted provider does: the items stay, the sessions are forgotten.
  bool Restart(std::string* error);
  // From now on GetSecret refuses every session as unknown, as a provider
  // that lost them would.
  void ForgetSessions();

  // From now on the next answer waits `first`, and every later one `every`.
  void SlowDown(std::chrono::milliseconds first, std::chrono::milliseconds every);

  struct State;  // shared with the bus thread

 private:
  FakeSecretService() = default;
  std::shared_ptr<State> state_;
};

}  // namespace vantler::testing
