#pragma once
// Which names of incoming users are taken here: by a local session (checked first) or by a user
// another server already reports, with the two revisions the answer was read at. Each registry
// is read in one short hold; nothing changes.

#include <span>

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

[[nodiscard]] server_link::HookResult<server_link::CollisionPreview> preview_inbound_collisions(
    const InboundSyncServices& services, std::span<const server_link::IncomingUserRecord> users);

}  // namespace korvane::link_sync_inbound
