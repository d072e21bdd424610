#pragma once
// One user a link announced, applied after checking it against the caller's preview of that
// one record. A name held by local sessions ends them and adds nobody; a name another server
// already reports removes that user and adds nobody; otherwise the user joins the directory
// and its channels. Blocking: runs under the user-ownership lock on the blocking pool; notices,
// hot-list watchers and the guild are told after the lock is released.

#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

[[nodiscard]] server_link::HookResult<server_link::UserSyncOutcome> apply_inbound_user(
    const InboundSyncServices& services, const server_link::CollisionPreview& preview,
    server_link::LinkSessionRef link, server_link::IncomingUserRecord record);

}  // namespace korvane::link_sync_inbound
