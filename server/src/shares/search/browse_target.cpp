#include "shares/search/browse_target.hpp"

#include <utility>

#include "state/session_registry/session_registry.hpp"

namespace korvane::shares {

std::optional<BrowseTarget> resolve_browse_target(const session_registry::SessionRegistry& registry,
                                                  std::string_view name_key, std::uint8_t requester_level) {
  auto view = registry.presence_view_of_user(name_key);
  if (!view || !*view) return std::nullopt;
  if ((*view)->cloaked && requester_level < session_registry::kLevelModerator) return std::nullopt;
  BrowseTarget target{std::move(**view), {}};
  if (auto live = registry.live_session_ids_of_user(name_key)) {
    for (const auto& [handle, mark] : *live) target.sessions.push_back(handle);
  }
  if (target.sessions.empty()) target.sessions.push_back(target.view.share_key);
  return target;
}

std::expected<void, ShareError> visit_browse_list(const ShareRepository& repository,
                                                  std::span<const session_registry::SessionHandle> sessions,
                                                  const BrowseRowVisit& visit) {
  bool going = true;
  const BrowseRowVisit until_stopped = [&](const BrowseRowView& row) { return going = visit(row); };
  for (const auto& session : sessions) {
    if (auto visited = visit_session_shares(repository, session, until_stopped); !visited) return visited;
    if (!going) break;
  }
  return {};
}

}  // namespace korvane::shares
