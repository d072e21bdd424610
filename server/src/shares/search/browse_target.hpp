#pragma once
// The user a browse reads and that user's file list: the browsed user's presence and live
// sessions from the session registry, and every session's visible files read one after the other.
// A cloaked user is not seen by requesters below Moderator, so a browse of one is answered as a
// browse of a user who is not online.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "state/session_registry/snapshots.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/search/browse_readers.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}  // namespace korvane::session_registry

namespace korvane::shares {

struct BrowseTarget {
  session_registry::PresenceView view;
  // The user's live sessions in registry order; the view's own session when the registry lists none.
  std::vector<session_registry::SessionHandle> sessions;
};

// None when the user is not online, is cloaked and the requester is below Moderator, or the
// registry cannot answer. Takes the registry's lock only for its lookups, but the presence's share
// count is read from the share store: run it on the blocking pool.
std::optional<BrowseTarget> resolve_browse_target(const session_registry::SessionRegistry& registry,
                                                  std::string_view name_key, std::uint8_t requester_level);

// Hands the visible files of each session to `visit`, in the order given, until it returns
// false; the first failing read ends it with its error. Blocks: run it on the blocking pool.
[[nodiscard]] std::expected<void, ShareError> visit_browse_list(
    const ShareRepository& repository, std::span<const session_registry::SessionHandle> sessions,
    const BrowseRowVisit& visit);

}  // namespace korvane::shares
