// The configuration file's bytes and the record, both ways, without touching
// the file system: DecodeConfig reads YAML onto the defaults with the strict
// type rules of the file, EncodeConfig writes the fixed block layout.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace vantler::config {

// Decodes `yaml` onto DefaultConfig(). The error text is the reader's own
// ("yaml: line 3: ..." or "yaml: unmarshal errors:\n  line 8: ..."), without
// any prefix.
core::Result<Config> DecodeConfig(std::string_view yaml);

// The file's bytes for `cfg`, token included if set (callers clear it).
std::string EncodeConfig(const Config& cfg);

}  // namespace vantler::config
