// A scriptable Secret Service on the session bus, for the protocol paths
// that a real gnome-keyring on a headless machine cannot show: a provider
// without a "login" collection (the default alias is used), unlock prompts
// that the user accepts, an unlock that reports the wrong object, and a
// forged prompt signal from another connection. It records every call so
// that tests can check what the client asked for, and which sessions it
// left open. Start it on a private bus (PrivateKeyring with kNone).
#pragma once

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
  size_t open_sessions() const;

  struct State;  // shared with the bus thread

 private:
  FakeSecretService() = default;
  std::shared_ptr<State> state_;
};

}  // namespace vantler::testing
