#pragma once
// What the registry asks the share store about: shared-file counts per session and which of a
// user's sessions hold a file. Installed once at start-up; called with no registry lock held,
// on the caller's thread (it may block on the share database for one read).

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "state/session_registry/session_id.hpp"

namespace korvane::session_registry {

class ShareCountProvider {
 public:
  virtual ~ShareCountProvider() = default;
  // Keys sorted by id then generation, without duplicates. Keys it does not know are missing
  // from the map; none when the read failed (the provider logs that itself).
  virtual std::optional<std::map<SessionHandle, std::uint64_t>> read_share_counts(
      const std::vector<SessionHandle>& keys) = 0;
  // The share keys of the owner's sessions holding a share with that file name; none on failure.
  virtual std::optional<std::vector<SessionHandle>> read_share_holders(std::string_view owner_name_key,
                                                                       std::string_view file_name) = 0;
};

}  // namespace korvane::session_registry
