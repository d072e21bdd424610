#pragma once
// The local sessions whose names a linked server's users claim, removed in one step: the
// registry prepares the removal under its locks, the account totals of the removed users are
// written back, and completing the batch takes the sessions out and tells each to stop. One
// synchronous block on the calling (blocking-pool) thread; no await in between.

#include <cstddef>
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

// Ends every local session of the names; how many sessions it ended. "local-session-cleanup"
// when the registry cannot prepare the removal (another cleanup runs), "local-session-lookup"
// when it cannot be read. A failed write-back of the totals is logged and the sessions still end.
[[nodiscard]] server_link::HookResult<std::size_t> end_local_sessions(const InboundSyncServices& services,
                                                                      std::span<const std::string> names);

}  // namespace korvane::link_sync_inbound
