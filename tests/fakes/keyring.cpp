// Private Secret Service for tests; see keyring.hpp.
#include "fakes/keyring.hpp"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef VANTLER_SOURCE_DIR
#error "VANTLER_SOURCE_DIR must name the source tree"
#endif

namespace vantler::testing {

// Without a value the variable is removed for the lifetime of the object. Overrides of the same
// name must end in reverse order, since each one restores what it found.
EnvOverride::EnvOverride(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied at once, because the setenv or unsetenv below may invalidate the pointer. An unset
  // variable leaves `previous_` empty, which the destructor tells apart from one set to an empty
  // string.
  if (const char* old = ::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

EnvOverride::~EnvOverride() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Captures standard output only; a command that wants its errors included has to redirect them
// itself, as ScriptCommand does.
CommandResult RunShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n = 0;
  // Reads to the end before pclose, so a command with much output does not get stuck on a full
  // pipe.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  // A command that did not exit normally, for example one killed by a signal, gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// "'<source>/scripts/private-keyring' <verb> '<dir>' <extra> 2>&1". Built with
// append: g++ 12 warns wrongly (-Wrestrict) on some literal + string chains.
std::string ScriptCommand(const char* verb, const std::string& dir, const char* extra) {
  std::string command = "'";
  command.append(VANTLER_SOURCE_DIR).append("/scripts/private-keyring' ").append(verb);
  command.append(" '").append(dir).append("' ").append(extra).append(" 2>&1");
  return command;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantler-test.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, hence the mutable string. On failure
  // `path_` stays empty, which PrivateKeyring::Start checks.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::unique_ptr<PrivateKeyring> PrivateKeyring::Start(Provider provider, std::string* error) {
  std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring());
  if (keyring->dir().empty()) {
    *error = "cannot create a temporary folder";
    return nullptr;
  }
  CommandResult started =
      RunShell(ScriptCommand("start", keyring->dir(), provider == Provider::kNone ? "no" : "yes"));
  // Whatever happened, stop what may have been started.
  keyring->started_ = true;
  if (started.status != 0) {
    *error = "private-keyring start failed: " + started.output;
    return nullptr;
  }
  // The environment changes only after a successful start. From here on, child processes and new
  // bus connections of this process find the private bus.
  const std::string dir = keyring->dir();
  auto set = [&](const char* name, const std::string& value) {
    keyring->environment_.push_back(std::make_unique<EnvOverride>(name, value));
  };
  set("HOME", dir + "/home");
  set("XDG_DATA_HOME", dir + "/data");
  set("XDG_CONFIG_HOME", dir + "/config");
  set("XDG_RUNTIME_DIR", dir + "/run");
  set("DBUS_SESSION_BUS_ADDRESS", keyring->bus_address());
  return keyring;
}

namespace {

// The unique names (":1.N") on the bus of the environment.
std::vector<std::string> UniqueNames() {
  const CommandResult listed = RunShell(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.ListNames 2>/dev/null");
  std::vector<std::string> names;
  const std::string& text = listed.output;
  // Looks for a quote followed by a colon, which skips well-known names. In `string ":1.5"` the
  // quote is at 7 and the closing one at 12, so the four characters from 8 give ":1.5".
  for (size_t at = text.find("\":"); at != std::string::npos; at = text.find("\":", at + 1)) {
    const size_t end = text.find('"', at + 1);
    if (end != std::string::npos) names.push_back(text.substr(at + 1, end - at - 1));
  }
  return names;
}

}  // namespace

// The bus numbers its connections upwards, so the highest number tells how many there have been.
// The listing opens a connection too: readings of 5 and then 8 mean two others in between. Gives
// -1 if no name is found.
int PrivateKeyring::ConnectionsSoFar() {
  int newest = -1;
  for (const std::string& name : UniqueNames()) {
    if (name.starts_with(":1.")) newest = std::max(newest, std::atoi(name.c_str() + 3));
  }
  return newest;
}

int PrivateKeyring::ConnectionsOf(int pid) {
  int count = 0;
  for (const std::string& name : UniqueNames()) {
    const CommandResult owner = RunShell(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:" +
        name + " 2>/dev/null");
    // The newline ends the number, so that pid 12 does not match "uint32 123". A connection that
    // has gone by now yields no such line and is not counted.
    if (owner.output.find("uint32 " + std::to_string(pid) + "\n") != std::string::npos) ++count;
  }
  return count;
}

// Gives an empty string if the log does not exist.
std::string PrivateKeyring::log() const {
  std::ifstream in(dir() + "/keyring.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PrivateKeyring::~PrivateKeyring() {
  // False only if Start found no temporary folder; there is nothing to stop then. The script runs
  // while the environment still points at the private bus.
  if (started_) {
    RunShell(ScriptCommand("stop", dir(), ""));
  }
  // Restore the environment in reverse order of setting.
  while (!environment_.empty()) environment_.pop_back();
}

}  // namespace vantler::testing
