#pragma once
// The local sessions whose names a linked server's users claim, removed in one step: the
// registry prepares the removal under its locks, the account totals of the removed users are
// written back, and completing the batch takes the sessions out and ends each, told why; their
// departures are then told as logouts would. One synchronous block on the calling
// (blocking-pool) thread; no await in between.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "links/persistence/link_sync_replace.hpp"
#include "links/sync/inbound/inbound_sync_services.hpp"
#include "links/sync/link_sync_hook.hpp"

namespace korvane::link_sync_inbound {

// The removed users' totals in the form the link-sync store write takes.
[[nodiscard]] std::vector<server_link_persistence::AccountTransferTotals> transfer_totals_of(
    const session_registry::CollisionRemovalBatch& batch);

// Every session the batch ends is told why before its connection closes: its name is online on
// a linked server (the words a login of a name held elsewhere is refused with).
void tell_ended_sessions_why(const InboundSyncServices& services, session_registry::CollisionRemovalBatch& batch);

// Ends every local session of the names, each told why; how many sessions it ended. "local-session-cleanup"
// when the registry cannot prepare the removal (another cleanup runs), "local-session-lookup"
// when it cannot be read. A failed write-back of the totals is logged and the sessions still end.
[[nodiscard]] server_link::HookResult<std::size_t> end_local_sessions(const InboundSyncServices& services,
                                                                      std::span<const std::string> names);

// A local user whose sessions a collision ends, as its departure is told: its name, its link
// speed and whether it was cloaked.
struct EndedLocalUser {
  std::string nickname;
  std::uint8_t speed = 0;
  bool quiet = false;
};

// The users whose primary sessions hold the names, read before the sessions end; a name without
// one is left out. "local-session-lookup" when the registry cannot be read.
[[nodiscard]] server_link::HookResult<std::vector<EndedLocalUser>> local_users_of(
    const InboundSyncServices& services, std::span<const std::string> names);

// Each ended user's departure told to the announcer, as its logout would tell its hot-list
// watchers and the guild's peers: ending sessions by collision emits no logout of its own. Called
// once the hook's locks are released.
void announce_ended_local_users(const InboundSyncServices& services, const std::vector<EndedLocalUser>& users);

}  // namespace korvane::link_sync_inbound
