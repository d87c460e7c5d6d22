#include "session/session_id.hpp"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include "core/fs.hpp"

namespace vantler::session::detail {

std::string DrawSessionID() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return "sess_" + std::string(text, 8);
}

std::string UnusedSessionID(const std::string& dir, const std::function<std::string()>& draw) {
  // With 32 random bits a clash is rare; the bound only guards a broken
  // random source.
  constexpr int kMaxDraws = 1000;
  std::string id = draw();
  for (int drawn = 1; drawn < kMaxDraws; ++drawn) {
    struct stat st {};
    if (::lstat(core::JoinPath({dir, id + ".json"}).c_str(), &st) != 0) break;
    id = draw();
  }
  return id;
}

}  // namespace vantler::session::detail
