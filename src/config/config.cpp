// Where the configuration file lives, its first-use creation, loading and
// saving. The bytes themselves are handled by DecodeConfig/EncodeConfig.
#include "config/config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "config/codec.hpp"
#include "core/fs.hpp"

namespace vantler::config {

Config DefaultConfig() {
  Config cfg;
  cfg.Auth.BaseURL = kDefaultBaseURL;
  cfg.Defaults.Model = kDefaultModel;
  cfg.Defaults.Theme = "dark";
  cfg.Defaults.Language = "zh-CN";
  return cfg;
}

std::string Path() { return core::JoinPath({core::HomeDir(), ".vantler", "config.yaml"}); }

namespace {

// A hand-edited configuration is a few kilobytes; anything past this is not
// one (a device, a runaway file) and is refused rather than read.
constexpr size_t kMaxConfigBytes = 4 << 20;

// Without a home directory the folder is the working directory's ".vantler",
// a place that others may share: one that belongs to someone else is refused.
core::Status RefuseForeignFolder(const std::string& path) {
  if (!core::HomeDir().empty()) return {};
  const size_t slash = path.find_last_of('/');
  if (auto dir = core::RefuseForeign(path.substr(0, slash)); !dir) return dir;
  return core::RefuseForeign(path);
}

// First use: the directory with its missing parents (0700), then the
// defaults written out. The defaults are given even when that write fails.
core::Result<Loaded> CreateWithDefaults(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (auto made = core::MakeDirs(path.substr(0, slash), 0700); !made) {
    return core::Fail(made.error());
  }
  Loaded loaded{.config = DefaultConfig(), .save_warning = std::nullopt};
  if (auto saved = Save(loaded.config); !saved) loaded.save_warning = saved.error();
  return loaded;
}

}  // namespace

core::Result<Loaded> Load() {
  const std::string path = Path();
  if (auto foreign = RefuseForeignFolder(path); !foreign) {
    return core::Fail(core::Error::Wrap("读取配置", foreign.error()));
  }
  // Absent also when something other than a directory stands in the
  // directory's place: creating the directory then reports that.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return CreateWithDefaults(path);
  }

  auto bytes = core::ReadRegularFile(path, {.max_bytes = kMaxConfigBytes, .own_or_root = false});
  if (!bytes) return core::Fail(core::Error::Wrap("读取配置", bytes.error()));
  auto cfg = DecodeConfig(*bytes);
  if (!cfg) return core::Fail(core::Error::Wrap("解析配置", cfg.error()));
  return Loaded{.config = std::move(*cfg), .save_warning = std::nullopt};
}

core::Status Save(const Config& cfg) {
  Config copy = cfg;
  copy.Auth.Token.clear();
  const std::string path = Path();
  if (auto foreign = RefuseForeignFolder(path); !foreign) return foreign;
  return core::WriteFile(path, EncodeConfig(copy), 0600);
}

}  // namespace vantler::config
