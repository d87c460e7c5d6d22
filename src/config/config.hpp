// The user configuration, ~/.vantler/config.yaml: the record, its defaults,
// loading (creating the file with the defaults on first use) and saving in
// the fixed layout. The access token is never written by Save.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace vantler::config {

// The service's API base URL: no path, no trailing slash.
inline constexpr const char* kDefaultBaseURL = "https://api.vantler.ai";
inline constexpr const char* kDefaultModel = "claude-opus-4-7";

// A YAML value of any kind, kept as read so that a hook's matcher is written
// back with the same types (a number stays a number, a quoted "1" a text).
struct YamlValue {
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kSequence, kMapping };
  Kind kind = Kind::kNull;
  std::string scalar;            // the scalar's text for kBool, kInt, kFloat, kString
  std::vector<YamlValue> items;  // kSequence
  std::vector<std::pair<std::string, YamlValue>> members;  // kMapping, keys sorted
  bool operator==(const YamlValue&) const = default;
};

struct AuthConfig {
  std::string Token;  // accepted when read, never written
  std::string BaseURL;
  std::string UserEmail;
  bool operator==(const AuthConfig&) const = default;
};

struct DefaultsConfig {
  std::string Model;
  std::string Theme;
  std::string Language;
  bool operator==(const DefaultsConfig&) const = default;
};

struct RoutingConfig {
  bool PureMode = false;
  bool PreferSpeed = false;
  bool operator==(const RoutingConfig&) const = default;
};

struct Hook {
  std::string Name;
  std::string Event;
  std::map<std::string, YamlValue> Matcher;
  std::string Command;
  bool operator==(const Hook&) const = default;
};

struct MCPServer {
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
  std::vector<std::string> Env;
  bool operator==(const MCPServer&) const = default;
};

struct MCPConfig {
  std::vector<MCPServer> Servers;
  bool operator==(const MCPConfig&) const = default;
};

struct Config {
  AuthConfig Auth;
  DefaultsConfig Defaults;
  RoutingConfig Routing;
  std::vector<Hook> Hooks;
  MCPConfig MCP;
  bool operator==(const Config&) const = default;
};

// The record that a first use writes.
Config DefaultConfig();

// A loaded record. On first use the defaults are given even when writing
// them out failed; that failure rides along as a warning.
struct Loaded {
  Config config;
  std::optional<core::Error> save_warning;
};

// ~/.vantler/config.yaml, or .vantler/config.yaml when HOME is unset or empty.
std::string Path();

core::Result<Loaded> Load();

// Writes the whole file in place (0600 when created), without the token.
core::Status Save(const Config& cfg);

}  // namespace vantler::config
