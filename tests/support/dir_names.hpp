// The names in a folder, sorted: what tests compare when a write must leave
// exactly the expected files behind (no temporary ones).
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vantler::testing {

inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vantler::testing
