#include "links/sync/inbound/inbound_collisions.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvane::link_sync_inbound {

using server_link::CollidingName;
using server_link::CollisionKind;
namespace hook_error = server_link::hook_error;

server_link::HookResult<server_link::CollisionPreview> preview_inbound_collisions(
    const InboundSyncServices& services, std::span<const server_link::IncomingUserRecord> users) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, remote_user_directory::ServerId>> candidates;
  names.reserve(users.size());
  candidates.reserve(users.size());
  for (const auto& record : users) {
    names.push_back(record.user.name);
    candidates.emplace_back(record.user.name, record.user.link_id);
  }
  auto local = services.registry->name_presence_states(names);
  if (!local) return std::unexpected(hook_error::kLocalSessionLookup);
  auto remote = services.directory->preview_remote_name_collisions(candidates);
  if (!remote) return std::unexpected(hook_error::kSyncProjection);

  server_link::CollisionPreview preview{local->first, remote->revision, {}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (local->second[i] == session_registry::NamePresence::Committed) {
      preview.collisions.push_back(CollidingName{names[i], CollisionKind::LocalSession});
    } else if (local->second[i] == session_registry::NamePresence::ReservedOnly) {
      preview.collisions.push_back(CollidingName{names[i], CollisionKind::LocalLogin});
    } else if (remote->collides[i]) {
      preview.collisions.push_back(CollidingName{names[i], CollisionKind::RemoteUser});
    }
  }
  return preview;
}

}  // namespace korvane::link_sync_inbound
