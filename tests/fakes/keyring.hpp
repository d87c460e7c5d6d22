// Test support for code that talks to the Secret Service: a private D-Bus
// session bus with its own gnome-keyring (started and stopped by
// scripts/private-keyring, by pid), and scoped environment overrides. While a
// PrivateKeyring lives, HOME, the XDG folders and DBUS_SESSION_BUS_ADDRESS
// point into its temporary folder, so the user's own bus and keyring are
// never reached.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantler::testing {

// Sets (or, with nullopt, unsets) an environment variable and puts the old
// value back when it goes out of scope.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::optional<std::string>& value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

struct CommandResult {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string output;
};

// Runs a fixed command line of the test through /bin/sh and captures its
// standard output.
CommandResult RunShell(const std::string& command);

// A temporary folder that is removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class PrivateKeyring {
 public:
  enum class Provider { kGnomeKeyring, kNone };

  // Starts the bus (and, unless kNone, the keyring) and points the
  // environment at them. On failure gives nullptr and the reason in *error.
  static std::unique_ptr<PrivateKeyring> Start(Provider provider, std::string* error);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  const std::string& dir() const { return dir_.path(); }
  std::string home() const { return dir_.path() + "/home"; }
  std::string bus_address() const { return "unix:path=" + dir_.path() + "/run/bus"; }
  // What the keyring daemon wrote, for failure messages.
  std::string log() const;

  // How many connections the bus has accepted so far, counted by the
  // number in the newest unique name: that of the connection that asks,
  // which is one more. -1 when the bus cannot be asked.
  static int ConnectionsSoFar();
  // How many connections the process `pid` holds on the bus now.
  static int ConnectionsOf(int pid);

 private:
  PrivateKeyring() = default;
  TempDir dir_;
  bool started_ = false;
  std::vector<std::unique_ptr<EnvOverride>> environment_;
};

}  // namespace vantler::testing
